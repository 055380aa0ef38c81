// The desktop notifications as the program sends them: over a session bus of the test's own to a
// notification service that the test registers there, from the notifier alone and from the window
// after a reading over loopback.
#include <signal.h>

#include <cstdio>
#include <string>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QSystemTrayIcon>
#include <QTest>

#include "support/http_client.h"
#include "ui/desktop_notifier.h"
#include "ui/tray_status.h"
#include "ui_fixture.h"
#include "ui/qt_environment.h"

using namespace aerolyn;
using namespace aerolyn::testing;

namespace {

// A dbus-daemon of the test's own, its address in the environment before Qt first looks for it.
class PrivateSessionBus {
public:
    PrivateSessionBus() {
        // With --fork the daemon detaches, so the command ends and pclose returns while the bus
        // keeps running. The address is read first and the process id second, one line each;
        // swapping the two reads would mix them up.
        FILE* out = ::popen("dbus-daemon --session --fork --print-address=1 --print-pid=1", "r");
        if (out == nullptr) return;
        char line[512];
        if (std::fgets(line, sizeof line, out) != nullptr) address_ = trimmed(line);
        if (std::fgets(line, sizeof line, out) != nullptr) pid_ = std::atoi(line);
        ::pclose(out);
        // The final 1 overwrites the address of a desktop session already in the environment.
        // Without an address the variable stays as it was, and initTestCase stops the run.
        if (!address_.empty()) ::setenv("DBUS_SESSION_BUS_ADDRESS", address_.c_str(), 1);
    }
    ~PrivateSessionBus() {
        // The check matters: kill with -1, the value left when no id was read, signals every
        // process the user may signal, and 0, which atoi gives for text without a number, the
        // test's own process group.
        if (pid_ > 0) ::kill(pid_, SIGTERM);
    }
    // A copy's destructor would end the daemon while the other object still relies on it.
    PrivateSessionBus(const PrivateSessionBus&) = delete;
    PrivateSessionBus& operator=(const PrivateSessionBus&) = delete;
    const std::string& address() const { return address_; }

private:
    static std::string trimmed(std::string s) {
        while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
        return s;
    }
    std::string address_;
    int pid_ = -1;
};

PrivateSessionBus* g_bus = nullptr;

struct Call {
    QString app;
    uint replaces;
    QString summary, body;
    QVariantMap hints;
};

}  // namespace

// The notification service's one method that the program calls.
class FakeNotifications : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    std::vector<Call> calls;

public slots:
    // Qt derives the D-Bus signature from the parameter types, so the ignored parameters have to
    // stay for a caller's message to match.
    uint Notify(const QString& app, uint replaces, const QString& /*icon*/, const QString& summary, const QString& body,
                const QStringList& /*actions*/, const QVariantMap& hints, int /*timeout*/) {
        calls.push_back({app, replaces, summary, body, hints});
        // The size is taken after the push: the first call since init() gets id 41, the second 42.
        return 40 + static_cast<uint>(calls.size());
    }
};

class NotifierTest : public QObject {
    Q_OBJECT

    FakeNotifications service;
    // Invalid until initTestCase assigns it. Its own named connection makes the service a separate
    // peer from sessionBus(), so messages really cross the bus.
    QDBusConnection serviceBus{QString()};

private slots:
    void initTestCase() {
        QVERIFY2(g_bus != nullptr && !g_bus->address().empty(), "dbus-daemon did not start");
        serviceBus = QDBusConnection::connectToBus(QString::fromStdString(g_bus->address()), QStringLiteral("service"));
        QVERIFY(serviceBus.isConnected());
        // The object is registered before the name, so whoever finds the name also finds something
        // to answer there.
        QVERIFY(serviceBus.registerObject(QStringLiteral("/org/freedesktop/Notifications"), &service,
                                          QDBusConnection::ExportAllSlots));
        QVERIFY(serviceBus.registerService(QStringLiteral("org.freedesktop.Notifications")));
        QVERIFY(QDBusConnection::sessionBus().isConnected());
    }
    void init() { service.calls.clear(); }

    void each_notification_replaces_the_one_before() {
        ui::DesktopNotifier notifier(nullptr);
        notifier.notify("High", "CO2 is high");
        QTRY_COMPARE(service.calls.size(), std::size_t(1));
        QCOMPARE(service.calls[0].app, QString("Aerolyn"));
        QCOMPARE(service.calls[0].replaces, 0u);
        QCOMPARE(service.calls[0].summary, QString("High"));
        QCOMPARE(service.calls[0].body, QString("CO2 is high"));
        // The id comes with the service's reply, after the call itself. Waiting for it here lets
        // the second notification name 41 as the one to replace.
        QTRY_COMPARE(notifier.lastId(), 41u);

        notifier.notify("Better", "CO2 is down");
        QTRY_COMPARE(service.calls.size(), std::size_t(2));
        QCOMPARE(service.calls[1].replaces, 41u);
    }

    void the_window_notifies_through_the_service_when_co2_rises() {
        QGuiApplication::setDesktopFileName(QStringLiteral("org.aerolyn.Aerolyn"));
        ProgramFolder folder;
        folder.writeSettings({"Port=0", "Auto=1", "DeviceID=co2_sensor"});
        TestWindow t(folder);
        QVERIFY(t.engine->server.active());
        // Port=0 lets the system choose, hence bound_port(). The reading of 1510 lies above the
        // alert level of 1400, which these settings leave at its default.
        QVERIFY(http_get(t.engine->server.bound_port(), "/?id=co2_sensor&leftaxis=1510&rightaxis=45&rssi=-60").answered);
        QTRY_COMPARE(service.calls.size(), std::size_t(1));
        QCOMPARE(service.calls[0].summary, QString("Time to air the room"));
        QCOMPARE(service.calls[0].body, QString("CO2 has reached 1510 ppm (the alert is at 1400 ppm)."));
        QCOMPARE(service.calls[0].hints.value("desktop-entry").toString(), QString("org.aerolyn.Aerolyn"));
        QVERIFY(t.boxes().empty());
    }

    // The tray's own message is not covered by the tooltip; the tooltip comes back after it, or
    // the newer one the tray got meanwhile stays.
    void the_trays_message_shows_without_its_tooltip() {
        QSystemTrayIcon tray;
        tray.setToolTip("Aerolyn\nCO2 1510 ppm");
        ui::showTrayBalloon(tray, "Time to air the room", "CO2 has reached 1510 ppm.");
        QVERIFY(tray.toolTip().isEmpty());
        QTRY_COMPARE_WITH_TIMEOUT(tray.toolTip(), QString("Aerolyn\nCO2 1510 ppm"), ui::TrayBalloonMs + 5000);

        ui::showTrayBalloon(tray, "Time to air the room", "CO2 has reached 1510 ppm.");
        tray.setToolTip("Aerolyn\nCO2 1600 ppm");
        // A plain wait, since the newer tooltip is already in place: a retrying compare would pass
        // at once and miss a late restore of the old text.
        QTest::qWait(ui::TrayBalloonMs + 500);
        QCOMPARE(tray.toolTip(), QString("Aerolyn\nCO2 1600 ppm"));
    }

    // Nobody serves notifications (and there is no tray): the reading goes on as ever.
    void without_a_service_nothing_fails() {
        // The name is not registered again, so this test has to stay last; Qt Test runs the slots
        // in the order of their declaration.
        QVERIFY(serviceBus.unregisterService(QStringLiteral("org.freedesktop.Notifications")));
        ProgramFolder folder;
        folder.writeSettings({"Port=0", "Auto=1", "DeviceID=co2_sensor"});
        TestWindow t(folder);
        QVERIFY(http_get(t.engine->server.bound_port(), "/?id=co2_sensor&leftaxis=1600&rightaxis=45&rssi=-60").answered);
        // Once the tray has the value, the reading has been handled, so the empty lists below mean
        // something.
        QTRY_COMPARE(t.window.trayStatus()->value(), std::optional<float>(1600.0f));
        QVERIFY(t.boxes().empty());
        QVERIFY(service.calls.empty());
    }
};

// The bus comes first so that its address is set before Qt looks for it, and, as locals are
// destroyed in reverse, it outlives the application and the test.
int main(int argc, char** argv) {
    PrivateSessionBus bus;
    g_bus = &bus;
    aerolyn::ui::prepareQtEnvironment();
    QApplication app(argc, argv);
    NotifierTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "notifier_test.moc"
