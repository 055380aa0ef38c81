// The window with rooms, fed by readings over loopback: the picker shows each room's page in the
// chart view, the tray shows the worst fresh room and names it, and the CO2 alert rises and falls
// for each room on its own, naming it.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QFile>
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
        folder.writeSettings({"Port=0", "Auto=1", "DeviceID=co2_sensor", "Chart Title=Air at home", "Room Name=Living room"});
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
        // Overdue on its page after five minutes, still fresh on the rooms overview: the worst, grey.
        QTest::newRow("fresh for the overview")
            << std::vector<SensorLatest>{fresh(700), SensorLatest{LatestCo2{1500, now - 400}, 60}} << 1 << true;
        QTest::newRow("a tie goes to the earlier") << std::vector<SensorLatest>{{}, fresh(800), fresh(800)} << 1 << false;
    }
    void the_worst_sensor_is_the_highest_fresh_one() {
        QFETCH(std::vector<SensorLatest>, sensors);
        QFETCH(int, worst);
        QFETCH(bool, stale);
        const ui::TrayChoice choice = ui::worstSensor(sensors, 100000, 600);
        QCOMPARE(choice.sensor ? int(*choice.sensor) : -1, worst);
        if (choice.sensor) QCOMPARE(choice.state.stale, stale);
    }

    void without_rooms_there_is_no_picker() {
        ProgramFolder folder;
        folder.writeSettings({"Port=0"});
        TestWindow t(folder);
        QVERIFY(t.controls().RoomPicker->isHidden());
        QVERIFY(t.controls().RoomsLink->isHidden());
    }

    void the_rooms_link_shows_the_overview_in_the_view() {
        RoomsWindow w;
        QVERIFY(w.send("bed-1", 1250));
        QVERIFY(w.t->show());
        QLabel* link = w.t->controls().RoomsLink;
        QVERIFY(link->isVisible());
        QVERIFY(link->text().contains("href=\"/Rooms.htm\""));
        emit link->linkActivated("/Rooms.htm");
        ui::ChartView* view = w.t->controls().WebBrowser1;
        QTRY_COMPARE_WITH_TIMEOUT(view->url().path(), QString("/Rooms.htm"), 20000);
        QTRY_VERIFY_WITH_TIMEOUT(pageValue(view, "document.querySelectorAll('.room').length").toInt() == 3, 20000);

        // Without the server there is nothing to show: said, and the view stays.
        w.t->window.btnServerClick();
        QVERIFY(!w.t->engine->server.active());
        emit link->linkActivated("/Rooms.htm");
        QCOMPARE(view->url().path(), QString("/Rooms.htm"));
        QCOMPARE(w.t->controls().NoticePanel->text(), QString("All rooms are shown once the server listens: start it first"));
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
        QTRY_COMPARE_WITH_TIMEOUT(shownTitle(), QString("Air at home"), 20000);

        // The room's page, with its scripts (they write the title, the room's own): the one the server serves.
        picker->setCurrentIndex(1);
        QTRY_COMPARE_WITH_TIMEOUT(shownTitle(), QString("Bedroom"), 20000);
        QVERIFY(pageValue(view, "document.documentElement.outerHTML").toString().contains("1250"));
        // Its next reading rebuilds its page and the view shows it; the first sensor's does not
        // take the view away.
        QVERIFY(w.send("co2_sensor", 660));
        QVERIFY(w.send("bed-1", 1377));
        QTRY_VERIFY_WITH_TIMEOUT(pageValue(view, "document.documentElement.outerHTML").toString().contains("1377"), 20000);
        // The new page's text is in before its scripts have written the title.
        QTRY_COMPARE_WITH_TIMEOUT(shownTitle(), QString("Bedroom"), 20000);

        // A room without readings has no page yet: said, and the view stays.
        picker->setCurrentIndex(2);
        QCOMPARE(w.t->controls().NoticePanel->text(), QString("Office has no chart yet: no readings"));
        picker->setCurrentIndex(0);
        QTRY_COMPARE_WITH_TIMEOUT(shownTitle(), QString("Air at home"), 20000);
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

        // The bedroom goes quiet for the overview's ten minutes: the worst of the others that still report.
        for (int i = 0; i < 10; ++i) {
            w.minutesLater(1);
            QVERIFY(w.send("co2_sensor", 700));
            QVERIFY(w.send("office-7", 900));
        }
        QCOMPARE(w.tray()->value(), std::optional<float>(900.0f));
        QVERIFY(!w.tray()->stale());
        QCOMPARE(w.tray()->toolTip(), QString("Aerolyn\nOffice\nCO2 (ppm): 900\nHumidity % : 45\nat 09:51:07"));

        // All quiet: the highest, grey, with since when.
        w.minutesLater(30);
        QVERIFY(w.tray()->stale());
        QCOMPARE(w.tray()->value(), std::optional<float>(1500.0f));
        QCOMPARE(w.tray()->colour(), QColor(128, 128, 128));
        QCOMPARE(w.tray()->toolTip(), QString("Aerolyn\nBedroom\nCO2 (ppm): 1500\nHumidity % : 45\nat 09:41:07\nNo reading since 09:41"));
    }

    // Each sensor's own values wherever the window shows one: the labels of the picked room, the
    // tray and the alert from stored readings only, and the CSV of the room's page opened as a file.
    void each_rooms_labels_tray_alert_and_csv_are_its_own() {
        ProgramFolder folder;
        folder.copyScripts();
        folder.writeSettings({"Port=0", "Auto=1", "DeviceID=co2_sensor", "Chart Title=Living room", "Days=3"});
        write_bytes(folder.settingsFile(), read_bytes(folder.settingsFile()) +
                                               "\r\n[Room Bedroom]\r\nDeviceID=bed-1\r\n\r\n[Room Kids' Room]\r\nDeviceID=kids\r\n");
        // Two days a minute apart: the page shows buckets, so its CSV reads the data file.
        const auto days = [](int co2) {
            std::string data;
            for (std::int64_t t = unix_stamp(start) - 2 * 86400; t < unix_stamp(start) - 60; t += 60)
                data += std::to_string(t) + ";" + std::to_string(co2) + ";44.5;-60\r\n";
            return data;
        };
        write_bytes(folder.dataFile(), days(905));
        std::filesystem::create_directories(folder.path() / "Data" / "bedroom");
        write_bytes(folder.path() / "Data" / "bedroom" / "HCData.txt", days(1560));
        std::vector<Note> notes;
        TestWindow t(folder, [](Engine& e) { e.state.clock = [] { return start; }; });
        t.window.setNotifier([&notes](const QString& s, const QString& b) { notes.push_back({s, b}); });
        const auto send = [&](const std::string& id, const std::string& values) {
            const HttpAnswer a = http_get(t.engine->server.bound_port(), "/?id=" + id + "&" + values + "&rssi=-60");
            deliverQueuedCalls();
            return a.status == 404;
        };
        QVERIFY(send("co2_sensor", "leftaxis=905&rightaxis=45"));
        QVERIFY(send("bed-1", "leftaxis=1560&rightaxis=45"));
        // Refused (no number on this locale): shown on its labels, never in the tray or an alert.
        QVERIFY(send("kids", "leftaxis=1650&rightaxis=51,2"));
        ui::TrayStatus* tray = t.window.trayStatus();
        QCOMPARE(tray->value(), std::optional<float>(1560.0f));
        QCOMPARE(tray->toolTip(), QString("Aerolyn\nBedroom\nCO2 (ppm): 1560\nHumidity % : 45\nat 09:41:07"));
        QCOMPARE(notes.size(), std::size_t(1));
        QCOMPARE(notes[0].summary, QString("Bedroom: time to air the room"));

        QVERIFY(t.show());
        ui::Form1Layout& controls = t.controls();
        const struct {
            int picked;
            const char *left, *right;
        } labels[] = {
            {0, "CO2 (ppm): 905", "Humidity % : 45"},
            {1, "CO2 (ppm): 1560", "Humidity % : 45"},
            {2, "CO2 (ppm): 1650", "Humidity % : 51,2"},
            {1, "CO2 (ppm): 1560", "Humidity % : 45"},
        };
        for (const auto& l : labels) {
            controls.RoomPicker->setCurrentIndex(l.picked);
            QCOMPARE(controls.Label3->text(), QString::fromLatin1(l.left));
            QCOMPARE(controls.Label10->text(), QString::fromLatin1(l.right));
        }
        // Another sensor's request leaves the picked room's labels alone.
        QVERIFY(send("co2_sensor", "leftaxis=640&rightaxis=41"));
        QCOMPARE(controls.Label3->text(), QString("CO2 (ppm): 1560"));

        ui::ChartView* view = controls.WebBrowser1;
        QTRY_VERIFY_WITH_TIMEOUT(
            pageValue(view, "window.aerolynChart !== undefined && document.getElementById('readings').textContent.indexOf('1560') >= 0")
                .toBool(),
            20000);
        QTemporaryDir downloads;
        QVERIFY(downloads.isValid());
        view->setDownloadFolder(downloads.path());
        QSignalSpy saved(view, &ui::ChartView::downloadSaved);
        // The whole two days: the older readings are buckets on the screen.
        QCOMPARE(pageValue(view, "document.querySelector('#ranges [data-span=all]').click();"
                                 "document.getElementById('csv').click(); true"),
                 QVariant(true));
        QVERIFY(saved.wait(20000));
        QFile file(saved.first().first().toString());
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QList<QByteArray> rows = file.readAll().split('\n');
        QVERIFY2(rows.size() > 2000, QByteArray::number(rows.size()) + " " + rows.value(1) + " " + rows.value(rows.size() - 2));
        for (qsizetype i = 1; i + 1 < rows.size(); ++i) QVERIFY2(rows[i].split(',').value(1) == "1560", rows[i].constData());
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
            QCOMPARE(t.engine->sensors.size(), std::size_t(4));
            QVERIFY(t.window.FormCloseQuery());
            QVERIFY(t.boxes().empty());
        }
        const std::string saved = read_bytes(folder.settingsFile());
        const std::string rooms = kids + office + "\r\n[Room Den]\r\nDeviceID=den-3\r\n";
        QVERIFY2(saved.size() >= rooms.size() && saved.compare(saved.size() - rooms.size(), rooms.size(), rooms) == 0,
                 saved.c_str());
        // The next start has the rooms of the file.
        TestWindow next(folder);
        QCOMPARE(next.engine->sensors.size(), std::size_t(4));
        QCOMPARE(next.engine->sensors[3]->setting().name, std::string("Den"));
        QCOMPARE(next.controls().cbRooms->count(), 3);
    }

    // A room that is off is listed last with its reason, and can be removed; a room added goes
    // before it, and the rooms that run keep running.
    void a_room_that_is_off_is_shown_with_its_reason() {
        ProgramFolder folder;
        folder.writeSettings({"Port=0", "DeviceID=co2_sensor"});
        write_bytes(folder.settingsFile(), read_bytes(folder.settingsFile()) +
                                               "\r\n[Room Bedroom]\r\nDeviceID=bed-1\r\n\r\n[Room Office]\r\nDevicID=office-7\r\n");
        const QString reason = "\"DeviceID\" of [Room Office] is missing or empty; the room Office is off";
        {
            TestWindow t(folder);
            ui::Form1Layout& controls = t.controls();
            QCOMPARE(t.engine->sensors.size(), std::size_t(2));
            QVERIFY(controls.RoomsBox->isEnabled());
            QCOMPARE(controls.RoomsBox->toolTip(), reason);
            QCOMPARE(controls.cbRooms->count(), 2);
            QCOMPARE(controls.cbRooms->itemText(0), QString("Bedroom: bed-1"));
            QCOMPARE(controls.cbRooms->itemText(1), QString("Office: off"));
            QCOMPARE(controls.cbRooms->itemData(1, Qt::ToolTipRole).toString(), reason);
            deliverQueuedCalls();
            QCOMPARE(controls.NoticePanel->text(), reason);
            QVERIFY(t.boxes().empty());

            controls.edRoomName->setText(QStringLiteral("Den"));
            controls.edRoomDeviceID->setText(QStringLiteral("den-3"));
            controls.btnAddRoom->click();
            QCOMPARE(controls.cbRooms->itemText(1), QString("Den: den-3"));
            QCOMPARE(controls.cbRooms->itemText(2), QString("Office: off"));
            controls.cbRooms->setCurrentIndex(2);
            controls.btnRemoveRoom->click();
            QCOMPARE(controls.cbRooms->count(), 2);
            QVERIFY(t.window.FormCloseQuery());
        }
        const std::string saved = read_bytes(folder.settingsFile());
        QVERIFY2(saved.find("[Room Office]") == std::string::npos, saved.c_str());
        QVERIFY2(saved.find("[Room Den]\r\nDeviceID=den-3\r\n") != std::string::npos, saved.c_str());
        QVERIFY2(saved.find("[Room Bedroom]\r\nDeviceID=bed-1\r\n") != std::string::npos, saved.c_str());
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
            QCOMPARE(t.engine->sensors.size(), std::size_t(3));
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
