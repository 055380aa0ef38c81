// The tray icon and the CO2 alert, fed by readings over loopback: the value and its band's colour,
// the tooltip, a click that brings the window back, and one notification per rise above the alert
// level and one on the way back down.
#include <QSignalSpy>
#include <QSystemTrayIcon>
#include <QTest>

#include "support/http_client.h"
#include "ui/tray_status.h"
#include "ui_fixture.h"
#include "ui_test_main.h"

using namespace aerolyn;
using namespace aerolyn::testing;
using aerolyn::ui::Co2Alert;
using aerolyn::ui::Co2Band;

namespace {

// Drives the tray icon and the alert from end to end: a reading goes to the window's own server
// over HTTP, the event loop carries it to the tray, and the checks read the tray's value, colour,
// picture and tooltip and the recorded notifications. TrayWindow bundles the folder, the window
// and the notes for this, while the table slots and the last slot call co2Band, trayText and
// Co2Alert directly. The clock is fixed at this moment, so a reading that arrives is shown as "at
// 09:41:07" however long the test takes.
const LocalDateTime readingTime{2026, 3, 2, 9, 41, 7, 0};

struct Note {
    QString summary, body;
};

// A window listening on a free port for co2_sensor, its clock fixed, its notifications recorded.
struct TrayWindow {
    // The extra settings are appended to the three base lines. The notifier is installed after the
    // window is built, so a notification raised during the start-up would not be recorded. It
    // captures this, so the object must stay at its address.
    explicit TrayWindow(const std::vector<std::string>& extraSettings = {}) {
        std::vector<std::string> lines = {"Port=0", "Auto=1", "DeviceID=co2_sensor"};
        lines.insert(lines.end(), extraSettings.begin(), extraSettings.end());
        folder.writeSettings(lines);
        t = std::make_unique<TestWindow>(folder, [](Engine& e) { e.state.clock = [] { return readingTime; }; });
        t->window.setNotifier([this](const QString& s, const QString& b) { notes.push_back({s, b}); });
    }
    // Sends a reading and waits until the tray shows it.
    bool send(int co2) {
        // False means either that the server gave no answer or that the tray did not show the
        // value within ten seconds.
        const HttpAnswer a = http_get(t->engine->server.bound_port(),
                                      "/?id=co2_sensor&leftaxis=" + std::to_string(co2) + "&rightaxis=45.3&rssi=-60");
        if (!a.answered) return false;
        ui::TrayStatus* tray = t->window.trayStatus();
        // The wait runs the event loop, which the window needs to take in the reading. An empty
        // value never equals a number, so the first reading is really waited for. Sending the same
        // value twice in a row would return at once, so callers should change it between calls.
        return QTest::qWaitFor([&] { return tray->value() == static_cast<float>(co2); }, 10000);
    }
    // Declared before the window, so it is destroyed after it and the files outlast their user.
    ProgramFolder folder;
    std::unique_ptr<TestWindow> t;
    std::vector<Note> notes;
};

}  // namespace

class TrayTest : public QObject {
    Q_OBJECT

private slots:
    // Qt Test runs the slot of the same name without _data once per row. Both edges belong to the
    // upper band: 800 is fair and 1400 is poor.
    void bands_have_the_pages_edges_data() {
        QTest::addColumn<float>("ppm");
        QTest::addColumn<int>("band");
        QTest::newRow("outdoor air") << 420.0f << int(Co2Band::good);
        QTest::newRow("just below fair") << 799.9f << int(Co2Band::good);
        QTest::newRow("fair from 800") << 800.0f << int(Co2Band::fair);
        QTest::newRow("just below poor") << 1399.0f << int(Co2Band::fair);
        QTest::newRow("poor from 1400") << 1400.0f << int(Co2Band::poor);
        QTest::newRow("very poor") << 5000.0f << int(Co2Band::poor);
    }
    void bands_have_the_pages_edges() {
        QFETCH(float, ppm);
        QFETCH(int, band);
        QCOMPARE(int(aerolyn::ui::co2Band(ppm)), band);
    }

    // At 16 and 22 pixels the text is the value in hundreds, rounded: 1450 gives 14.5 and so 15,
    // 449 gives 4, 9949 gives 99, and 12500 would be 125, which is shown as 99+. At 32 and 64 the
    // value is written out, but 12500 becomes 12k, with the thousands cut and not rounded up.
    void the_small_icons_show_hundreds_and_the_large_the_value_data() {
        QTest::addColumn<float>("ppm");
        QTest::addColumn<int>("size");
        QTest::addColumn<QString>("text");
        QTest::newRow("812 at 64") << 812.0f << 64 << "812";
        QTest::newRow("1450 at 32") << 1450.0f << 32 << "1450";
        QTest::newRow("12500 at 64") << 12500.0f << 64 << "12k";
        QTest::newRow("812 at 16") << 812.0f << 16 << "8";
        QTest::newRow("1450 at 22") << 1450.0f << 22 << "15";
        QTest::newRow("449 at 16") << 449.0f << 16 << "4";
        QTest::newRow("9949 at 22") << 9949.0f << 22 << "99";
        QTest::newRow("12500 at 16") << 12500.0f << 16 << "99+";
    }
    void the_small_icons_show_hundreds_and_the_large_the_value() {
        QFETCH(float, ppm);
        QFETCH(int, size);
        QFETCH(QString, text);
        QCOMPARE(ui::trayText(ppm, size), text);
    }

    void the_icon_has_a_picture_of_its_own_at_each_tray_size() {
        TrayWindow w({"Left Axis=CO2 (ppm)"});
        ui::TrayStatus* tray = w.t->window.trayStatus();
        QVERIFY(w.send(1450));
        const QIcon icon = tray->icon();
        for (int size : ui::TrayIconSizes) QVERIFY2(icon.availableSizes().contains(QSize(size, size)), qPrintable(QString::number(size)));
        // Two digits fill the small square far more than four would.
        const auto inked = [](const QImage& p) {
            int white = 0;
            for (int y = 0; y < p.height(); ++y)
                for (int x = 0; x < p.width(); ++x) white += p.pixelColor(x, y).lightness() > 230;
            return double(white) / (p.width() * p.height());
        };
        const QImage small = icon.pixmap(16, 16).toImage();
        // The large picture, with all four digits of 1450, shrunk to 16 pixels. If the icon merely
        // scaled it down, the two shares would be about equal and the check would fail.
        const QImage scaled = tray->picture().scaled(16, 16, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        QVERIFY2(inked(small) > inked(scaled), qPrintable(QString("%1 vs %2").arg(inked(small)).arg(inked(scaled))));
    }

    void a_reading_shows_its_value_colour_and_time_in_the_tray() {
        TrayWindow w({"Left Axis=CO2 (ppm)"});
        ui::TrayStatus* tray = w.t->window.trayStatus();
        // No data file and no reading yet, so the value is empty rather than zero.
        QVERIFY(!tray->value());
        const QImage before = tray->picture();

        // One reading from each band: 650 is below 800, 1000 lies between the edges, and 1450 is
        // above 1400.
        const struct {
            int co2;
            QColor colour;
        } steps[] = {{650, QColor(46, 160, 67)}, {1000, QColor(230, 170, 0)}, {1450, QColor(215, 58, 73)}};
        QImage last = before;
        for (const auto& step : steps) {
            QVERIFY(w.send(step.co2));
            QCOMPARE(tray->colour(), step.colour);
            const QImage picture = tray->picture();
            // The square's edge in the band's colour, and the value drawn across it.
            QCOMPARE(picture.pixelColor(picture.width() / 2, 1), step.colour);
            // Compared with the previous picture, and in the first round with the one from before
            // any reading.
            QVERIFY(picture != last);
            last = picture;
            // The CO2 label comes from the Left Axis setting above, while the humidity label was
            // not set here. The time is that of the fixed clock.
            QCOMPARE(tray->toolTip(), QStringLiteral("Aerolyn\nCO2 (ppm): %1\nHumidity % : 45.3\nat 09:41:07").arg(step.co2));
            // The system icon can be null, so its tooltip is compared only when there is one.
            if (QSystemTrayIcon* icon = tray->systemTrayIcon()) QCOMPARE(icon->toolTip(), tray->toolTip());
        }
        QVERIFY(w.t->boxes().empty());
    }

    // At start the tray shows the data file's last reading; past the page's quiet time it turns
    // grey and says since when, and the next reading gives it its band's colour again.
    void the_tray_starts_from_the_data_file_and_turns_grey_when_readings_stop() {
        ProgramFolder folder;
        folder.writeSettings({"Port=0", "Auto=1", "DeviceID=co2_sensor"});
        // One minute before the clock's time, so the last reading is from 09:40:07.
        const std::int64_t last = unix_stamp(readingTime) - 60;
        write_bytes(folder.dataFile(), std::to_string(last - 120) + ";700;44.5;-60\r\n" + std::to_string(last - 60) +
                                           ";710;44.5;-60\r\n" + std::to_string(last) + ";1450;45.0;-61\r\n");
        // The clock reads this variable by reference, so changing it moves the window's time. It
        // has to be declared before the window to outlive it.
        LocalDateTime now = readingTime;
        TestWindow t(folder, [&now](Engine& e) { e.state.clock = [&now] { return now; }; });
        ui::TrayStatus* tray = t.window.trayStatus();
        QCOMPARE(tray->value(), std::optional<float>(1450.0f));
        QVERIFY(!tray->stale());
        QCOMPARE(tray->colour(), QColor(215, 58, 73));
        // A value taken from the file is shown without the axis labels and the humidity that a
        // live reading brings.
        QCOMPARE(tray->toolTip(), QString("Aerolyn\nCO2 1450 ppm\nat 09:40:07"));
        // The usual gap is a minute, so five minutes without a reading is the quiet time.
        now.minute += 4;  // 09:45:07, five minutes after the last reading
        // Calls the timer's handler directly instead of waiting for it to fire. Exactly 300
        // seconds have passed, and that still counts as fresh.
        t.window.tmrDailyTimerTimer();
        QVERIFY(!tray->stale());
        // 09:46:07 is 360 seconds after the last reading, past the limit. Only the colour and the
        // tooltip's last line change; the value stays.
        now.minute += 1;
        t.window.tmrDailyTimerTimer();
        QVERIFY(tray->stale());
        QCOMPARE(tray->colour(), QColor(128, 128, 128));
        QCOMPARE(tray->value(), std::optional<float>(1450.0f));
        QCOMPARE(tray->toolTip(), QString("Aerolyn\nCO2 1450 ppm\nat 09:40:07\nNo reading since 09:40"));
        // The labels keep their start captions until a reading comes.
        QCOMPARE(t.controls().Label3->text(), QString("Left Axis Value"));

        QVERIFY(http_get(t.engine->server.bound_port(), "/?id=co2_sensor&leftaxis=650&rightaxis=45.3&rssi=-60").answered);
        QTRY_COMPARE(tray->value(), std::optional<float>(650.0f));
        QVERIFY(!tray->stale());
        QCOMPARE(tray->colour(), QColor(46, 160, 67));
    }

    void a_click_on_the_tray_brings_the_window_back() {
        TrayWindow w;
        QVERIFY(w.t->show());
        w.t->window.showMinimized();
        QTRY_VERIFY(w.t->window.isMinimized());
        // Emits the signal a click leads to, so the test doesn't depend on a real tray being
        // there. The window system may apply state changes late, hence the waiting checks on both
        // sides.
        emit w.t->window.trayStatus()->showWindowRequested();
        QTRY_VERIFY(!w.t->window.isMinimized());
        QVERIFY(w.t->window.isVisible());
    }

    void one_notification_per_rise_and_one_on_the_way_down() {
        TrayWindow w;
        // No AlertPPM is set, so the level is 1400, and the alert ends only at 1300 or below. 1450
        // raises it and 1600 adds nothing; 1380 and 1310 are still above 1300, and 1300 ends it.
        // Then 1420 raises it again, 1399 is silent and 1200 ends it: four notifications in ten
        // readings.
        const struct {
            int co2;
            const char* summary;  // the notification it brings, if any
        } steps[] = {
            {900, nullptr},
            {1450, "Time to air the room"},
            {1600, nullptr},
            {1380, nullptr},  // below the level, but not by the margin
            {1310, nullptr},
            {1300, "The air is better again"},
            {1420, "Time to air the room"},
            {1399, nullptr},
            {1200, "The air is better again"},
            {1250, nullptr},
        };
        std::size_t expected = 0;
        for (const auto& step : steps) {
            QVERIFY(w.send(step.co2));
            if (step.summary) {
                ++expected;
                // send waits only for the tray, so the notification must be recorded by the time
                // the tray shows the value.
                QCOMPARE(w.notes.size(), expected);
                QCOMPARE(w.notes.back().summary, QString::fromLatin1(step.summary));
            }
            // Checked after the silent steps too, so a surplus notification fails at the reading
            // that caused it.
            QCOMPARE(w.notes.size(), expected);
        }
        QCOMPARE(w.notes[0].body, QString("CO2 has reached 1450 ppm (the alert is at 1400 ppm)."));
        QCOMPARE(w.notes[1].body, QString("CO2 is back down to 1300 ppm."));
    }

    void the_alert_keys_set_the_level_or_silence_it() {
        TrayWindow lower({"AlertPPM=1000"});
        // The level itself counts as reached: 999 is silent and 1000 notifies.
        QVERIFY(lower.send(999));
        QVERIFY(lower.notes.empty());
        QVERIFY(lower.send(1000));
        QCOMPARE(lower.notes.size(), std::size_t(1));
        QCOMPARE(lower.notes[0].body, QString("CO2 has reached 1000 ppm (the alert is at 1000 ppm)."));

        TrayWindow off({"Alert=0"});
        // With the alert on, these two readings would bring one notification up and one down.
        QVERIFY(off.send(2000));
        QVERIFY(off.send(500));
        QVERIFY(off.notes.empty());
        QCOMPARE(off.t->window.trayStatus()->colour(), QColor(46, 160, 67));  // the tray still follows
    }

    void alert_level_with_its_margin() {
        // The level is passed with each call, and the object remembers whether the alert is on.
        // That is why 1300.1 changes nothing while it is high, 1300.0 ends it, and 100 afterwards
        // reports no second fall.
        Co2Alert alert;
        QCOMPARE(alert.update(1399.9f, 1400), Co2Alert::Change::none);
        QCOMPARE(alert.update(1400.0f, 1400), Co2Alert::Change::rose);
        QCOMPARE(alert.update(1300.1f, 1400), Co2Alert::Change::none);
        QVERIFY(alert.high());
        QCOMPARE(alert.update(1300.0f, 1400), Co2Alert::Change::fell);
        QCOMPARE(alert.update(100.0f, 1400), Co2Alert::Change::none);
    }
};

// The moc output is included last because it needs the full definition of the Q_OBJECT class
// above.
AEROLYN_UI_TEST_MAIN(TrayTest)
#include "tray_test.moc"
