// Closing the window: the settings saved from the controls, an unwritable settings file keeping the
// window open, SIGTERM and SIGHUP as close requests, and the server stopped with the window.
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <sstream>

#include <xcb/xcb.h>

#include <QDir>
#include <QProcess>
#include <QRegularExpression>
#include <QTest>

#include "settings/settings_store.h"
#include "install/process.h"
#include "support/held_port.h"
#include "support/http_client.h"
#include "ui/close_signals.h"
#include "ui_fixture.h"
#include "ui_test_main.h"

using namespace aerolyn;
using namespace aerolyn::testing;
using aerolyn::ui::CloseSignals;
using aerolyn::ui::TForm1;

namespace {

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) {
        if (!l.empty() && l.back() == '\r') l.pop_back();
        out.push_back(l);
    }
    return out;
}

// A saved file: the section line and one line per setting.
std::size_t savedLines() { return 1 + aerolyn::settings_table().size(); }

void typeInto(QWidget* field, const QString& text) {
    auto* edit = qobject_cast<QLineEdit*>(field);
    if (edit == nullptr) edit = field->findChild<QLineEdit*>();
    edit->selectAll();
    QTest::keyClick(edit, Qt::Key_Delete);
    // Key by key as a keyboard sends them, letters beyond ASCII too.
    for (QChar c : text) QTest::sendKeyEvent(QTest::Click, edit, Qt::Key_unknown, QString(c), Qt::NoModifier);
}

// Whether a window with this title is mapped on the X display: another process's windows are no
// widgets of ours, so the display is asked. Xvfb runs no window manager, so they are the root's
// children.
bool windowOnScreen(const QByteArray& title) {
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    bool found = false;
    if (xcb_connection_has_error(c) == 0) {
        const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
        if (xcb_query_tree_reply_t* tree = xcb_query_tree_reply(c, xcb_query_tree(c, root), nullptr)) {
            const xcb_window_t* windows = xcb_query_tree_children(tree);
            for (int i = 0; i < xcb_query_tree_children_length(tree) && !found; ++i) {
                xcb_get_window_attributes_reply_t* attributes =
                    xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, windows[i]), nullptr);
                const bool viewable = attributes != nullptr && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
                std::free(attributes);
                if (!viewable) continue;
                xcb_get_property_reply_t* name = xcb_get_property_reply(
                    c, xcb_get_property(c, 0, windows[i], XCB_ATOM_WM_NAME, XCB_GET_PROPERTY_TYPE_ANY, 0, 256), nullptr);
                if (name != nullptr)
                    found = QByteArray(static_cast<const char*>(xcb_get_property_value(name)),
                                       xcb_get_property_value_length(name)) == title;
                std::free(name);
            }
            std::free(tree);
        }
    }
    xcb_disconnect(c);
    return found;
}

// Waits for the window by the wall clock: QTRY's count of its steps has been seen to reach 20 s
// within two while the child starts.
bool windowShownWithin(const QByteArray& title, std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!windowOnScreen(title)) {
        if (std::chrono::steady_clock::now() >= until) return false;
        QTest::qWait(50);
    }
    return true;
}

}  // namespace

class CloseTest : public QObject {
    Q_OBJECT

private slots:
    void close_saves_every_setting_from_the_controls() {
        ProgramFolder folder;
        CapturedBoxes captured;
        {
            auto engine = folder.makeEngine();
            TForm1 w(*engine);
            w.show();
            QVERIFY(QTest::qWaitForWindowExposed(&w));
            auto& ui = w.controls();
            typeInto(ui.edServerPort, "abc");
            ui.cbServer->setChecked(true);
            typeInto(ui.edDeviceID, "kitchen");
            typeInto(ui.spTrimDays, "30");
            ui.DateTimePicker1->setTime(QTime(6, 45, 0));
            ui.cbTrimData->setChecked(true);
            typeInto(ui.edTitle, "Office air");
            typeInto(ui.spDays, "12a");  // no whole number: saved as the minimum
            QVERIFY(w.close());
        }
        QVERIFY(captured.boxes.empty());
        const std::vector<std::string> expected = {
            "[CO2 Sensor]",    "Port=abc",       "Auto=1",
            "DeviceID=kitchen", "StartMinimized=0", "TrimDays=30",
            "TrimTime=06:45:00", "TrimData=1",     "Chart Title=Office air",
            "Left Axis=CO2 (ppm)", "Right Axis=Humidity %", "Days=1",
            "AlertPPM=1400",   "Alert=1",        "Room Name=",
            "MQTT Host=",        "MQTT Port=1883", "MQTT Topic=aerolyn",
            "MQTT User=",        "MQTT Password=", "MQTT Password File=",
            "MQTT TLS=0",        "MQTT CA File=",   "MQTT Discovery Prefix=homeassistant",
            "MQTT Device Name=", "MQTT Page Address=", "MQTT Install ID="};
        QCOMPARE(lines(settingsText(folder)), expected);

        // And the next start reads them back into the controls.
        auto engine = folder.makeEngine();
        TForm1 again(*engine);
        QCOMPARE(again.controls().edServerPort->text(), QString("abc"));
        QCOMPARE(again.controls().edDeviceID->text(), QString("kitchen"));
        QCOMPARE(again.controls().DateTimePicker1->time(), QTime(6, 45, 0));
        QCOMPARE(again.controls().spDays->fieldText(), QString("1"));
        // The automatic start failed on the port text "abc" and said so.
        QCOMPARE(captured.boxes.size(), std::size_t(1));
        QCOMPARE(captured.boxes[0].text, QString("'abc' is not a valid integer value.") + QString::fromStdString("\n(the \"Port\" setting in " + folder.settingsFile().string() + ")"));
    }

    // A bad trim time stops the first eleven keys there; the keys after them are loaded on their
    // own (MQTT publishes once the server is started), and the close writes them back as they
    // were, never their defaults.
    void a_bad_trim_time_keeps_the_later_keys_through_load_close_and_save() {
        TempDir brokerDir;
        const HeldPort held = HeldPort::reserved(INADDR_LOOPBACK);  // mosquitto listens with SO_REUSEADDR
        const std::string brokerPort = std::to_string(held.port());
        write_bytes(brokerDir / "mosquitto.conf",
                    "listener " + brokerPort + " 127.0.0.1\npersistence false\nuser root\nallow_anonymous true\n");
        RunningProgram broker({"mosquitto", "-c", (brokerDir / "mosquitto.conf").string()});
        QVERIFY2(broker.wait_for(std::regex("mosquitto version [^ ]+ running"), std::chrono::seconds(30)),
                 broker.output().c_str());
        RunningProgram online({"mosquitto_sub", "-h", "127.0.0.1", "-p", brokerPort, "-v", "-t", "office/availability"});

        ProgramFolder folder;
        const std::vector<std::string> later = {"AlertPPM=900",        "Alert=0",
                                                "MQTT Host=127.0.0.1", "MQTT Port=" + brokerPort,
                                                "MQTT Topic=office",   "MQTT User=",
                                                "MQTT Password=",      "MQTT Password File=",
                                                "MQTT TLS=0",          "MQTT CA File=",
                                                "MQTT Discovery Prefix=ha-office", "MQTT Device Name=Office air",
                                                "MQTT Page Address=http://office.local:8841/",
                                                "MQTT Install ID=0123456789abcdef"};
        std::vector<std::string> written = {"Port=0", "DeviceID=dev7", "TrimTime=25:00", "Chart Title=Mine", "Days=9"};
        written.insert(written.end(), later.begin(), later.end());
        folder.writeSettings(written);
        {
            TestWindow t(folder);
            QCOMPARE(t.boxes().size(), std::size_t(1));
            QCOMPARE(t.boxes()[0].text, QString("'25:00' is not a valid time.") + QString::fromStdString("\n(the \"TrimTime\" setting in " + folder.settingsFile().string() + ")"));
            QCOMPARE(t.controls().edTitle->text(), QString("CO2 Concentration (ppm)"));
            const SettingsStore& s = t.engine->state.settings;
            QCOMPARE(s.alert_ppm(), 900);
            QVERIFY(!s.alert());
            QCOMPARE(s.mqtt_host(), std::string("127.0.0.1"));
            QCOMPARE(s.mqtt_topic(), std::string("office"));
            // The start-up stopped before the server; publishing starts with it.
            QVERIFY(!t.engine->server.active());
            QTest::mouseClick(t.controls().btnServer, Qt::LeftButton);
            QVERIFY(t.engine->server.active());
            QVERIFY2(online.wait_for(std::regex("office/availability online"), std::chrono::seconds(30)),
                     online.output().c_str());
            QVERIFY(t.window.close());
        }
        const std::vector<std::string> saved = lines(settingsText(folder));
        QCOMPARE(saved.size(), savedLines());
        const auto has = [&saved](const std::string& line) { return std::find(saved.begin(), saved.end(), line) != saved.end(); };
        QVERIFY(has("TrimTime=17:35:20"));  // the picker's design time
        for (const std::string& line : later) QVERIFY2(has(line), line.c_str());
    }

    // A single-byte settings file stays single-byte when a title is edited in the window; a text
    // with a letter it cannot hold makes the file UTF-8, and the window says so.
    void a_single_byte_title_edited_in_the_window_stays_single_byte() {
        ProgramFolder folder;
        folder.writeSettings({"Chart Title=Luftqualit\xe4t", "Left Axis=CO2 (ppm)"});
        {
            TestWindow t(folder);
            auto& ui = t.controls();
            QCOMPARE(ui.edTitle->text(), QString::fromUtf8("Luftqualit\u00e4t"));
            typeInto(ui.edTitle, QString::fromUtf8("Luftqualit\u00e4t im B\u00fcro"));
            QVERIFY(t.window.close());
            QVERIFY(t.boxes().empty());
        }
        std::string saved = settingsText(folder);
        QVERIFY2(saved.find("\r\nChart Title=Luftqualit\xe4t im B\xfcro\r\n") != std::string::npos, saved.c_str());
        {
            TestWindow t(folder);
            auto& ui = t.controls();
            QCOMPARE(ui.edTitle->text(), QString::fromUtf8("Luftqualit\u00e4t im B\u00fcro"));
            typeInto(ui.edLeftTitle, QString::fromUtf8("CO\u2082 (ppm)"));
            QCOMPARE(ui.NoticePanel->text(), QString::fromUtf8("The settings file will be saved as UTF-8: \"CO\u2082\" "
                                                                 "has letters its single-byte text cannot hold"));
            QVERIFY(t.window.close());
        }
        saved = settingsText(folder);
        QVERIFY2(saved.find("\r\nChart Title=Luftqualit\xc3\xa4t im B\xc3\xbcro\r\n") != std::string::npos, saved.c_str());
        QVERIFY2(saved.find("\r\nLeft Axis=CO\xe2\x82\x82 (ppm)\r\n") != std::string::npos, saved.c_str());
    }

    // A settings file from a single-byte code page: shown readably, saved back byte for byte.
    void a_single_byte_title_survives_a_start_and_a_close() {
        ProgramFolder folder;
        folder.writeSettings({"Chart Title=Temperatur \xB0" "C", "Left Axis=CO\xE2\x82\x82"});
        TestWindow t(folder);
        QCOMPARE(t.controls().edTitle->text(), QString::fromUtf8("Temperatur \u00B0C"));
        QCOMPARE(t.controls().edLeftTitle->text(), QString::fromUtf8("CO\u2082"));
        QVERIFY(t.window.close());
        const std::string saved = settingsText(folder);
        QVERIFY(saved.find("Chart Title=Temperatur \xB0" "C\r\n") != std::string::npos);
        QVERIFY(saved.find("Left Axis=CO\xE2\x82\x82\r\n") != std::string::npos);
        QVERIFY(t.boxes().empty());
    }

    void an_unwritable_settings_file_keeps_the_window_open() {
        ProgramFolder folder;
        TestWindow t(folder);
        QVERIFY(t.show());
        std::filesystem::create_directories(folder.settingsFile());  // in the way of the file

        for (int attempt = 1; attempt <= 2; ++attempt) {
            QVERIFY(!t.window.close());
            QVERIFY(t.window.isVisible());
            QCOMPARE(t.boxes().size(), std::size_t(attempt));
            QCOMPARE(t.boxes().back().title, QString("aerolyn"));
            QCOMPARE(t.boxes().back().icon, QMessageBox::Critical);
            QCOMPARE(t.boxes().back().text,
                     QString::fromStdString("Unable to write to " + folder.settingsFile().string() + "."));
        }
        QVERIFY(std::filesystem::is_directory(folder.settingsFile()));

        std::filesystem::remove(folder.settingsFile());
        QVERIFY(t.window.close());
        QCOMPARE(lines(settingsText(folder)).size(), savedLines());
    }

    void termination_signals_are_close_requests() {
        ProgramFolder folder;
        TestWindow t(folder);
        CloseSignals signals_;
        connect(&signals_, &CloseSignals::closeRequested, &t.window, [&t] { t.window.close(); });
        QVERIFY(t.show());

        // Refused while the file cannot be written: the process lives on with the window open.
        std::filesystem::create_directories(folder.settingsFile());
        ::kill(::getpid(), SIGHUP);
        QTRY_COMPARE(t.boxes().size(), std::size_t(1));
        QVERIFY(t.window.isVisible());

        std::filesystem::remove(folder.settingsFile());
        ::kill(::getpid(), SIGTERM);
        QTRY_VERIFY(!t.window.isVisible());
        QCOMPARE(lines(settingsText(folder)).size(), savedLines());
    }

    // The real program: a termination signal saves the settings and ends it, also while an error
    // box of the start-up is open.
    void the_program_saves_and_ends_on_sigterm_data() {
        QTest::addColumn<bool>("boxOpen");
        QTest::addColumn<QByteArray>("shownTitle");
        QTest::newRow("running") << false << QByteArray("Aerolyn");         // the window
        QTest::newRow("error box open") << true << QByteArray("aerolyn");  // the start-up's box
    }
    void the_program_saves_and_ends_on_sigterm() {
        QFETCH(bool, boxOpen);
        QFETCH(QByteArray, shownTitle);
        ProgramFolder folder;
        std::filesystem::copy_file(std::filesystem::path(AEROLYN_APP_DIR) / "aerolyn", folder.programFile());
        if (boxOpen) write_bytes(folder.dataFile(), "");  // the first chart build fails
        QProcess program;
        program.setWorkingDirectory(QDir::tempPath());
        program.start(QString::fromStdString(folder.programFile().string()), {});
        QVERIFY(program.waitForStarted(10000));
        // On screen, so its close signals are wired and an event loop runs.
        QVERIFY(windowShownWithin(shownTitle, std::chrono::seconds(20)));
        QCOMPARE(program.state(), QProcess::Running);
        QVERIFY(!std::filesystem::exists(folder.settingsFile()));

        ::kill(static_cast<pid_t>(program.processId()), SIGTERM);
        QVERIFY(program.waitForFinished(20000));
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        QCOMPARE(program.exitCode(), 0);
        QCOMPARE(lines(settingsText(folder)).size(), savedLines());
    }

    // The browser engine's talk reaches the terminal only when asked for.
    void the_console_carries_the_engines_talk_only_when_verbose() {
        ProgramFolder folder;
        std::filesystem::copy_file(std::filesystem::path(AEROLYN_APP_DIR) / "aerolyn", folder.programFile());
        folder.writeReadings({120, 60});  // the start-up loads the page into the view
        const QRegularExpression talk("qt\\.webengine|Sandboxing disabled|XDG_RUNTIME_DIR|^js: ",
                                      QRegularExpression::MultilineOption);
        const auto run = [&](bool verbose, QByteArray& out) {
            QProcess program;
            program.setProcessChannelMode(QProcess::MergedChannels);
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.remove("AEROLYN_VERBOSE");
            env.remove("XDG_RUNTIME_DIR");
            env.remove("QT_LOGGING_RULES");
            if (verbose) env.insert("AEROLYN_VERBOSE", "1");
            program.setProcessEnvironment(env);
            program.start(QString::fromStdString(folder.programFile().string()), {});
            QVERIFY(program.waitForStarted(10000));
            QVERIFY(windowShownWithin("Aerolyn", std::chrono::seconds(20)));
            if (verbose)
                QTRY_VERIFY_WITH_TIMEOUT((out += program.readAll(), talk.match(QString::fromUtf8(out)).hasMatch()), 20000);
            ::kill(static_cast<pid_t>(program.processId()), SIGTERM);
            QVERIFY(program.waitForFinished(20000));
            out += program.readAll();
        };
        QByteArray verboseOut, quietOut;
        run(true, verboseOut);
        QVERIFY2(talk.match(QString::fromUtf8(verboseOut)).hasMatch(), verboseOut.constData());
        run(false, quietOut);
        QVERIFY2(!talk.match(QString::fromUtf8(quietOut)).hasMatch(), quietOut.constData());
    }

    void destroying_the_window_stops_the_server() {
        ProgramFolder folder;
        folder.writeSettings({"Port=0", "Auto=1"});
        CapturedBoxes captured;
        auto engine = folder.makeEngine();
        auto w = std::make_unique<TForm1>(*engine);
        QVERIFY(engine->server.active());
        const int port = engine->server.bound_port();
        QCOMPARE(http_get(port, "/nothing-here").status, 404);

        w.reset();
        QVERIFY(!engine->server.active());
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, connect_loopback(port));
        QVERIFY(captured.boxes.empty());
    }
};

AEROLYN_UI_TEST_MAIN(CloseTest)
#include "close_test.moc"
