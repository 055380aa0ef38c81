// The window's start-up sequence in a real program folder: first start, start minimised with the
// server, the failure rule at a failing chart build and at a bad trim time.
#include <unistd.h>

#include <QTest>

#include "base/error.h"
#include "core/server_start.h"
#include "ui_fixture.h"
#include "ui_test_main.h"

using namespace aerolyn;
using namespace aerolyn::testing;
using aerolyn::ui::TForm1;

// Checks what the window has done by the time it is constructed. Each slot writes settings and
// data into its own ProgramFolder, then builds a TestWindow on it, and the checks read the
// recorded message boxes, the controls, the engine's server and the files on disk. The folder must
// be filled before the TestWindow exists, because the start-up reads it during construction. The
// failure slots pin the order of the steps: a bad setting ends the start-up before the chart is
// built, and a failed chart build ends it before the server starts or the window is minimised.
class StartupTest : public QObject {
    Q_OBJECT

private slots:
    void first_start_in_an_empty_folder() {
        ProgramFolder folder;
        // Starts from a directory other than the program folder, so that the current_path check
        // below proves the start-up itself changed it.
        std::filesystem::current_path(std::filesystem::temp_directory_path());
        TestWindow t(folder);
        auto& ui = t.controls();

        QVERIFY(t.boxes().empty());
        QVERIFY(std::filesystem::is_directory(folder.path() / "Data"));
        QVERIFY(std::filesystem::is_directory(folder.path() / "js"));
        QCOMPARE(std::filesystem::current_path(), folder.path());
        // With no data file there is nothing to chart, and that is not a failure: no box appears
        // and no page is written.
        QVERIFY(!std::filesystem::exists(folder.chartFile()));
        QVERIFY(!t.engine->server.active());
        QCOMPARE(ui.PageControl1->currentIndex(), aerolyn::ui::ChartTabIndex);
        QVERIFY(ui.btnCopy->isEnabled());
        QCOMPARE(ui.btnServer->text(), QString("Start Server"));
        QVERIFY(ui.StatusPanel0->text().isEmpty());
        // The load replaced the design texts with the defaults.
        QCOMPARE(ui.edServerPort->text(), QString("80"));
        QCOMPARE(ui.edDeviceID->text(), QString(""));
        // The engine keeps the port as text, so it is compared with a string and not with a
        // number.
        QCOMPARE(t.engine->state.settings.port_text(), std::string("80"));
        QVERIFY(t.show());
        QVERIFY(!t.window.isMinimized());
        // Any page the start-up reported has reached the view now; there was none to load.
        deliverQueuedCalls();
        // No page: the chart area says what the program waits for, on the port it will listen on.
        QVERIFY(ui.WebBrowser1->url().isEmpty() || ui.WebBrowser1->url().scheme() == "data");
        const QString waiting = ui.WebBrowser1->waitingText();
        QVERIFY2(waiting.startsWith("No readings yet: send GET /?id=<the Device ID setting>&leftaxis=...&rightaxis=..."
                                    "&rssi=... to http://"),
                 qPrintable(waiting));
        QVERIFY2(waiting.endsWith(":80/"), qPrintable(waiting));
    }

    void a_first_server_start_says_what_it_waits_for_and_that_the_device_id_is_empty() {
        ProgramFolder folder;
        // Port 0 lets the system pick a free port, so the number is known only from bound_port()
        // once the server listens. Without Auto=1 the server stays off until the click.
        folder.writeSettings({"Port=0"});
        TestWindow t(folder);
        auto& ui = t.controls();
        QTest::mouseClick(ui.btnServer, Qt::LeftButton);
        QVERIFY(t.engine->server.active());
        const QString port = QString::number(t.engine->server.bound_port());
        QVERIFY2(ui.WebBrowser1->waitingText().endsWith(":" + port + "/"), qPrintable(ui.WebBrowser1->waitingText()));
        QCOMPARE(ui.NoticePanel->text(), QString(EmptyDeviceIdNotice));

        // With readings and a device id, a start says neither.
        ProgramFolder used;
        // The first window is still alive and listening here; Port=0 in both folders keeps the two
        // servers from wanting the same port.
        used.writeSettings({"Port=0", "DeviceID=co2_sensor"});
        used.writeReadings({60});
        TestWindow u(used);
        QTest::mouseClick(u.controls().btnServer, Qt::LeftButton);
        QVERIFY(u.engine->server.active());
        QVERIFY(u.controls().WebBrowser1->waitingText().isEmpty());
        QVERIFY(u.controls().NoticePanel->text().isEmpty());
    }

    void start_minimised_with_the_server_listening() {
        ProgramFolder folder;
        // Each key has a visible effect checked below: Auto starts the server, StartMinimized sets
        // the window state, and Days fills spDays.
        folder.writeSettings({"Port=0", "Auto=1", "DeviceID=co2_sensor", "StartMinimized=1", "Days=2"});
        folder.writeReadings({3600, 1800, 60});
        TestWindow t(folder);
        auto& ui = t.controls();

        QVERIFY(t.boxes().empty());
        // The state is a set of flags, so the minimised bit is tested by itself rather than
        // comparing the whole value.
        QVERIFY(t.window.windowState() & Qt::WindowMinimized);
        QVERIFY(t.engine->server.active());
        QVERIFY(t.engine->server.bound_port() > 0);
        QCOMPARE(ui.btnServer->text(), QString("Stop Server"));
        // The status panel repeats the configured port, 0, and not the port the system gave, which
        // the check above shows to be greater than 0.
        QCOMPARE(ui.StatusPanel0->text(), QString("  Server Listening on Port: 0"));
        // Port and device id are locked while the server listens.
        QVERIFY(!ui.edServerPort->isEnabled());
        QVERIFY(!ui.edDeviceID->isEnabled());
        QCOMPARE(ui.spDays->fieldText(), QString("2"));
        QVERIFY(std::filesystem::exists(folder.chartFile()));
        // The view loads the page that the build wrote, by its path.
        QTRY_COMPARE(ui.WebBrowser1->url(), folder.chartUrl());
    }

    void a_failing_chart_build_ends_the_start_up() {
        ProgramFolder folder;
        folder.writeSettings({"Port=0", "Auto=1", "StartMinimized=1"});
        // A data file that exists but holds no bytes fails the build, unlike a missing one, which
        // the first slot starts with quietly.
        testing::write_bytes(folder.dataFile(), "");
        std::string expected;
        {
            // Runs the same build without a window to learn the exact message, so the test doesn't
            // repeat its wording. The block ends the probe engine before the window opens the same
            // folder.
            auto probe = folder.makeEngine();
            try {
                probe->chart.lock_and_build();
            } catch (const std::exception& e) {
                expected = failure_text(e.what());
            }
        }
        // If the build did not throw, expected would still be empty and the comparison with the
        // box text would mean nothing.
        QVERIFY2(!expected.empty(), "an empty data file fails the chart build");

        TestWindow t(folder);

        QCOMPARE(t.boxes().size(), std::size_t(1));
        QCOMPARE(t.boxes()[0].title, QString("aerolyn"));  // the program file's name
        QCOMPARE(t.boxes()[0].text, QString::fromStdString(expected));
        QCOMPARE(t.boxes()[0].icon, QMessageBox::Critical);
        // StartMinimized=1 and Auto=1 are both set, so a normal window and a stopped server show
        // that the steps after the build were skipped.
        QVERIFY(!(t.window.windowState() & Qt::WindowMinimized));
        QVERIFY(!t.engine->server.active());
        QCOMPARE(t.controls().btnServer->text(), QString("Start Server"));
        QCOMPARE(t.controls().PageControl1->currentIndex(), aerolyn::ui::ChartTabIndex);
        // The failed build must leave the data file as it found it, still empty.
        QCOMPARE(testing::read_bytes(folder.dataFile()), std::string());
    }

    void a_bad_trim_time_keeps_the_settings_tab_and_the_design_values() {
        ProgramFolder folder;
        // The bad value sits in the middle on purpose: 13:00 contradicts PM, with good keys on
        // both sides of it. Every key has a value that differs from the design value checked
        // below, so a key that was loaded can be told from one that was not.
        folder.writeSettings({"Port=1234", "Auto=1", "DeviceID=dev7", "StartMinimized=1", "TrimDays=5000",
                              "TrimTime=13:00 PM", "TrimData=1", "Chart Title=Mine", "Days=9"});
        folder.writeReadings({600, 60});
        // Taken before the window exists, to prove at the end that a half-finished load is not
        // written back over the user's settings.
        const std::string settingsBefore = settingsText(folder);
        TestWindow t(folder);
        auto& ui = t.controls();

        QCOMPARE(t.boxes().size(), std::size_t(1));
        QCOMPARE(t.boxes()[0].title, QString("aerolyn"));  // the program file's name
        // The box gives the rejected value first, then a second line with the key and the settings
        // file it came from.
        QCOMPARE(t.boxes()[0].text, QString("'13:00 PM' is not a valid time.") + QString::fromStdString("\n(the \"TrimTime\" setting in " + folder.settingsFile().string() + ")"));
        QCOMPARE(t.boxes()[0].icon, QMessageBox::Critical);
        // The keys before the bad one arrived; the later ones kept their design values.
        QCOMPARE(ui.edServerPort->text(), QString("1234"));
        QCOMPARE(ui.edDeviceID->text(), QString("dev7"));
        QVERIFY(ui.cbServer->isChecked());
        // The file says 5000, but the field holds 1000.
        QCOMPARE(ui.spTrimDays->fieldText(), QString("1000"));
        QCOMPARE(ui.DateTimePicker1->time(), QTime(17, 35, 20));
        // TrimData=1 is in the file, yet the box stays clear because the load ended at TrimTime.
        QVERIFY(!ui.cbTrimData->isChecked());
        QCOMPARE(ui.edTitle->text(), QString("CO2 Concentration (ppm)"));
        QCOMPARE(ui.spDays->fieldText(), QString("1"));
        // And the rest of the start-up did not run.
        QCOMPARE(ui.PageControl1->currentIndex(), aerolyn::ui::SettingsTabIndex);
        QVERIFY(!std::filesystem::exists(folder.chartFile()));
        QVERIFY(!(t.window.windowState() & Qt::WindowMinimized));
        QVERIFY(!t.engine->server.active());
        QCOMPARE(settingsText(folder), settingsBefore);
        // "Copy Chart" starts enabled; on the settings tab a click disables it.
        QVERIFY(ui.btnCopy->isEnabled());
        QTest::mouseClick(ui.btnCopy, Qt::LeftButton);
        QVERIFY(!ui.btnCopy->isEnabled());
        // The file was absent a few lines up, so the click itself built the chart; the two
        // readings in the folder are enough for that.
        QVERIFY(std::filesystem::exists(folder.chartFile()));
    }

    void a_port_that_is_no_number_is_shown_at_start_up() {
        ProgramFolder folder;
        // Auto=1 asks for the server at once, so the stopped server below is due to the bad port
        // and not to a missing request.
        folder.writeSettings({"Port=8x41", "Auto=1"});
        TestWindow t(folder);

        QCOMPARE(t.boxes().size(), std::size_t(1));
        QCOMPARE(t.boxes()[0].text, QString("'8x41' is not a valid integer value.") + QString::fromStdString("\n(the \"Port\" setting in " + folder.settingsFile().string() + ")"));
        QVERIFY(!t.engine->server.active());
        QCOMPARE(t.controls().btnServer->text(), QString("Start Server"));
        QVERIFY(t.controls().StatusPanel0->text().isEmpty());
        // The field stays open for a correction, while a listening server would have locked it.
        QVERIFY(t.controls().edServerPort->isEnabled());
    }
};

// The class with Q_OBJECT lives in a .cpp file, so the moc output has to be included here, after
// the class, or the test would not link.
AEROLYN_UI_TEST_MAIN(StartupTest)
#include "startup_test.moc"
