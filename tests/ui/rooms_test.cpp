// The window with rooms, fed by readings over loopback: the picker shows each room's page in the
// chart view, the tray shows the worst fresh room and names it, and the CO2 alert rises and falls
// for each room on its own, naming it.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QSignalSpy>
#include <QTest>

#include "support/http_client.h"
#include "ui/tray_state.h"
#include "ui/tray_status.h"
#include "page_script.h"
#include "ui_fixture.h"
#include "ui_test_main.h"

using namespace aerolyn;
using namespace aerolyn::testing;
using aerolyn::ui::LatestCo2;
using aerolyn::ui::SensorLatest;

namespace {

const LocalDateTime start{2026, 3, 2, 9, 41, 7, 0};

struct Note {
    QString summary, body;
};

// A window listening on a free port with two rooms, its clock set by the test, its notifications
// recorded.
struct RoomsWindow {
    RoomsWindow() {
        folder.copyScripts();
        folder.writeSettings({"Port=0", "Auto=1", "DeviceID=co2_sensor", "Chart Title=Living room"});
        write_bytes(folder.settingsFile(), read_bytes(folder.settingsFile()) +
                                               "\r\n[Room Bedroom]\r\nDeviceID=bed-1\r\n\r\n[Room Office]\r\nDeviceID=office-7\r\n");
        t = std::make_unique<TestWindow>(folder, [this](Engine& e) { e.state.clock = [this] { return now; }; });
        t->window.setNotifier([this](const QString& s, const QString& b) { notes.push_back({s, b}); });
    }
    // Sends a reading and waits until the window has taken it.
    bool send(const std::string& id, int co2) {
        const HttpAnswer a = http_get(t->engine->server.bound_port(),
                                      "/?id=" + id + "&leftaxis=" + std::to_string(co2) + "&rightaxis=45&rssi=-60");
        deliverQueuedCalls();
        return a.status == 404;
    }
    void minutesLater(int minutes) {
        now = civil_from_stamp(unix_stamp(now) + 60 * minutes);
        t->window.tmrDailyTimerTimer();
    }
    ui::TrayStatus* tray() const { return t->window.trayStatus(); }

    LocalDateTime now = start;
    ProgramFolder folder;
    std::unique_ptr<TestWindow> t;
    std::vector<Note> notes;
};

using aerolyn::testing::pageValue;

}  // namespace

Q_DECLARE_METATYPE(std::vector<aerolyn::ui::SensorLatest>)

class RoomsTest : public QObject {
    Q_OBJECT

private slots:
    void the_worst_sensor_is_the_highest_fresh_one_data() {
        QTest::addColumn<std::vector<SensorLatest>>("sensors");
        QTest::addColumn<int>("worst");  // -1: none
        QTest::addColumn<bool>("stale");
        const std::int64_t now = 100000;
        const auto fresh = [now](float ppm) { return SensorLatest{LatestCo2{ppm, now - 60}, 60}; };
        const auto old = [now](float ppm) { return SensorLatest{LatestCo2{ppm, now - 3600}, 60}; };
        QTest::newRow("no readings") << std::vector<SensorLatest>{{}, {}} << -1 << false;
        QTest::newRow("the highest") << std::vector<SensorLatest>{fresh(700), fresh(1500), fresh(900)} << 1 << false;
        QTest::newRow("a stale one is passed over") << std::vector<SensorLatest>{fresh(700), old(2000), fresh(900)} << 2 << false;
        QTest::newRow("all stale: the highest, grey") << std::vector<SensorLatest>{old(700), old(2000), {}} << 1 << true;
        QTest::newRow("a tie goes to the earlier") << std::vector<SensorLatest>{{}, fresh(800), fresh(800)} << 1 << false;
    }
    void the_worst_sensor_is_the_highest_fresh_one() {
        QFETCH(std::vector<SensorLatest>, sensors);
        QFETCH(int, worst);
        QFETCH(bool, stale);
        const ui::TrayChoice choice = ui::worstSensor(sensors, 100000);
        QCOMPARE(choice.sensor ? int(*choice.sensor) : -1, worst);
        if (choice.sensor) QCOMPARE(choice.state.stale, stale);
    }

    void without_rooms_there_is_no_picker() {
        ProgramFolder folder;
        folder.writeSettings({"Port=0"});
        TestWindow t(folder);
        QVERIFY(t.controls().RoomPicker->isHidden());
    }

    void the_picker_shows_each_rooms_page_and_follows_its_readings() {
        RoomsWindow w;
        QVERIFY(w.send("co2_sensor", 650));
        QVERIFY(w.send("bed-1", 1250));
        QComboBox* picker = w.t->controls().RoomPicker;
        QCOMPARE(picker->count(), 3);
        QCOMPARE(picker->itemText(0), QString("Living room"));
        QCOMPARE(picker->itemText(1), QString("Bedroom"));
        QCOMPARE(picker->itemText(2), QString("Office"));
        QVERIFY(w.t->show());
        QVERIFY(picker->isVisible());
        ui::ChartView* view = w.t->controls().WebBrowser1;
        const auto shownTitle = [view] {
            return pageValue(view, "document.getElementById('title') && document.getElementById('title').textContent").toString();
        };
        QTRY_COMPARE_WITH_TIMEOUT(shownTitle(), QString("Living room"), 20000);

        // The room's page, with its scripts (they write the title): the one the server serves.
        picker->setCurrentIndex(1);
        QTRY_COMPARE_WITH_TIMEOUT(shownTitle(), QString("Bedroom - Living room"), 20000);
        QVERIFY(pageValue(view, "document.documentElement.outerHTML").toString().contains("1250"));
        // Its next reading rebuilds its page and the view shows it; the first sensor's does not
        // take the view away.
        QVERIFY(w.send("co2_sensor", 660));
        QVERIFY(w.send("bed-1", 1377));
        QTRY_VERIFY_WITH_TIMEOUT(pageValue(view, "document.documentElement.outerHTML").toString().contains("1377"), 20000);
        // The new page's text is in before its scripts have written the title.
        QTRY_COMPARE_WITH_TIMEOUT(shownTitle(), QString("Bedroom - Living room"), 20000);

        // A room without readings has no page yet: said, and the view stays.
        picker->setCurrentIndex(2);
        QCOMPARE(w.t->controls().NoticePanel->text(), QString("Office has no chart yet: no readings"));
        picker->setCurrentIndex(0);
        QTRY_COMPARE_WITH_TIMEOUT(shownTitle(), QString("Living room"), 20000);
        QVERIFY(w.t->boxes().empty());
    }

    void the_tray_shows_the_worst_fresh_room_and_names_it() {
        RoomsWindow w;
        QVERIFY(!w.tray()->value());
        QVERIFY(w.send("co2_sensor", 700));
        QVERIFY(w.send("bed-1", 1500));
        QVERIFY(w.send("office-7", 900));
        QCOMPARE(w.tray()->value(), std::optional<float>(1500.0f));
        QCOMPARE(w.tray()->colour(), QColor(215, 58, 73));
        QCOMPARE(w.tray()->toolTip(), QString("Aerolyn\nBedroom\nCO2 (ppm): 1500\nHumidity % : 45\nat 09:41:07"));

        // The bedroom goes quiet: the worst of the others that still report.
        for (int i = 0; i < 6; ++i) {
            w.minutesLater(1);
            QVERIFY(w.send("co2_sensor", 700));
            QVERIFY(w.send("office-7", 900));
        }
        QCOMPARE(w.tray()->value(), std::optional<float>(900.0f));
        QVERIFY(!w.tray()->stale());
        QCOMPARE(w.tray()->toolTip(), QString("Aerolyn\nOffice\nCO2 (ppm): 900\nHumidity % : 45\nat 09:47:07"));

        // All quiet: the highest, grey, with since when.
        w.minutesLater(30);
        QVERIFY(w.tray()->stale());
        QCOMPARE(w.tray()->value(), std::optional<float>(1500.0f));
        QCOMPARE(w.tray()->colour(), QColor(128, 128, 128));
        QCOMPARE(w.tray()->toolTip(), QString("Aerolyn\nBedroom\nCO2 (ppm): 1500\nHumidity % : 45\nat 09:41:07\nNo reading since 09:41"));
    }

    void the_tray_starts_from_each_rooms_data_file() {
        ProgramFolder folder;
        folder.writeSettings({"Port=0", "DeviceID=co2_sensor"});
        write_bytes(folder.settingsFile(), read_bytes(folder.settingsFile()) + "\r\n[Room Bedroom]\r\nDeviceID=bed-1\r\n");
        const std::int64_t last = unix_stamp(start) - 60;
        write_bytes(folder.dataFile(), std::to_string(last) + ";700;44.5;-60\r\n");
        std::filesystem::create_directories(folder.path() / "Data" / "bedroom");
        write_bytes(folder.path() / "Data" / "bedroom" / "HCData.txt", std::to_string(last) + ";1610;44.5;-60\r\n");
        TestWindow t(folder, [](Engine& e) { e.state.clock = [] { return start; }; });
        QCOMPARE(t.window.trayStatus()->value(), std::optional<float>(1610.0f));
        QCOMPARE(t.window.trayStatus()->toolTip(), QString("Aerolyn\nBedroom\nCO2 1610 ppm\nat 09:40:07"));
    }

    // The settings tab lists the rooms, adds and removes them for the next start; the close's
    // save changes those sections alone and keeps every other byte of the others.
    void the_settings_tab_adds_and_removes_rooms_for_the_next_start() {
        ProgramFolder folder;
        folder.writeSettings({"Port=0", "DeviceID=co2_sensor"});
        const std::string kids = "\r\n; the children's sensor\r\n[Room Kids' Room]\r\nDeviceID=kids\r\nNote = x \r\n";
        const std::string office = "\r\n[Room Office]\r\nDeviceID=office-7\r\n";
        write_bytes(folder.settingsFile(),
                    read_bytes(folder.settingsFile()) + kids + "\r\n[Room Bedroom]\r\nDeviceID=bed-1\r\n" + office);
        {
            TestWindow t(folder);
            ui::Form1Layout& ui = t.controls();
            QCOMPARE(ui.cbRooms->count(), 3);
            QCOMPARE(ui.cbRooms->itemText(0), QString("Kids' Room: kids"));
            QCOMPARE(ui.cbRooms->itemText(1), QString("Bedroom: bed-1"));
            const struct {
                const char *name, *id, *refusal;
            } refused[] = {
                {"Den", "bed-1", "That device id is Bedroom's: each sensor needs its own"},
                {"Den", "co2_sensor", "That device id is the first sensor's: each sensor needs its own"},
                {"office", "den-3", "There is a room Office already"},
                {"--", "den-3", "A room's name needs a letter or a digit, and no [ or ]"},
                {"Den", "", "A room needs the device id of its sensor"},
            };
            for (const auto& r : refused) {
                ui.edRoomName->setText(QString::fromUtf8(r.name));
                ui.edRoomDeviceID->setText(QString::fromUtf8(r.id));
                ui.btnAddRoom->click();
                QCOMPARE(ui.NoticePanel->text(), QString::fromUtf8(r.refusal));
                QCOMPARE(ui.cbRooms->count(), 3);
            }
            ui.edRoomName->setText(QStringLiteral(" Den "));
            ui.edRoomDeviceID->setText(QStringLiteral("den-3"));
            ui.btnAddRoom->click();
            QCOMPARE(ui.cbRooms->count(), 4);
            QCOMPARE(ui.cbRooms->itemText(3), QString("Den: den-3"));
            ui.cbRooms->setCurrentIndex(1);
            ui.btnRemoveRoom->click();
            QCOMPARE(ui.cbRooms->count(), 3);
            // Fixed for the run: the running rooms stay as they were.
            QCOMPARE(t.engine->rooms.size(), std::size_t(3));
            QVERIFY(t.window.FormCloseQuery());
            QVERIFY(t.boxes().empty());
        }
        const std::string saved = read_bytes(folder.settingsFile());
        const std::string rooms = kids + office + "\r\n[Room Den]\r\nDeviceID=den-3\r\n";
        QVERIFY2(saved.size() >= rooms.size() && saved.compare(saved.size() - rooms.size(), rooms.size(), rooms) == 0,
                 saved.c_str());
        // The next start has the rooms of the file.
        TestWindow next(folder);
        QCOMPARE(next.engine->rooms.size(), std::size_t(3));
        QCOMPARE(next.engine->rooms[2]->setting().name, std::string("Den"));
        QCOMPARE(next.controls().cbRooms->count(), 3);
    }

    // The close's save keeps the rooms' sections as the file has them.
    void closing_keeps_the_rooms_byte_for_byte() {
        ProgramFolder folder;
        folder.writeSettings({"Port=0", "DeviceID=co2_sensor", "Chart Title=Living room"});
        const std::string rooms =
            "\r\n; the children's sensor is the old one\r\n[Room Kids' Room]\r\nDeviceID=kids\r\nNote = by the window \r\n"
            "\r\n[Room Bedroom]\r\nDeviceID=bed-1\r\n";
        write_bytes(folder.settingsFile(), read_bytes(folder.settingsFile()) + rooms);
        {
            TestWindow t(folder);
            QCOMPARE(t.engine->rooms.size(), std::size_t(2));
            t.controls().edTitle->setText(QStringLiteral("Lounge"));
            QVERIFY(t.window.FormCloseQuery());
        }
        const std::string saved = read_bytes(folder.settingsFile());
        QVERIFY2(saved.find("Chart Title=Lounge\r\n") != std::string::npos, saved.c_str());
        QVERIFY2(saved.size() >= rooms.size() && saved.compare(saved.size() - rooms.size(), rooms.size(), rooms) == 0,
                 saved.c_str());
    }

    void the_alert_rises_and_falls_for_each_room_and_names_it() {
        RoomsWindow w;
        const struct {
            const char* id;
            int co2;
            const char* summary;  // the notification it brings, if any
        } steps[] = {
            {"bed-1", 1450, "Bedroom: time to air the room"},
            {"office-7", 1200, nullptr},
            {"office-7", 1500, "Office: time to air the room"},  // its own, though the bedroom is high
            {"bed-1", 1600, nullptr},
            {"co2_sensor", 1420, "Living room: time to air the room"},
            {"bed-1", 1250, "Bedroom: the air is better again"},
            {"office-7", 1350, nullptr},  // below the level, but not by the margin
        };
        std::size_t expected = 0;
        for (const auto& step : steps) {
            QVERIFY(w.send(step.id, step.co2));
            if (step.summary) {
                ++expected;
                QCOMPARE(w.notes.size(), expected);
                QCOMPARE(w.notes.back().summary, QString::fromLatin1(step.summary));
            }
            QCOMPARE(w.notes.size(), expected);
        }
        QCOMPARE(w.notes[0].body, QString("CO2 has reached 1450 ppm (the alert is at 1400 ppm)."));
        QCOMPARE(w.notes[3].body, QString("CO2 is back down to 1250 ppm."));
        // The labels are the first sensor's alone.
        QCOMPARE(w.t->controls().Label3->text(), QString("CO2 (ppm): 1420"));
    }
};

AEROLYN_UI_TEST_MAIN(RoomsTest)
#include "rooms_test.moc"
