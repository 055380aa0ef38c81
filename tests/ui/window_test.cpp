// The running window: tab changes and "Copy Chart" rebuild the page, the button's copy, the server
// button's states, a port in use or refused, the daily timer's tick.
#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QRegularExpression>
#include <QTest>
#include <QTimer>

#include "base/error.h"
#include "support/held_port.h"
#include "support/low_port.h"
#include "ui/message_box.h"
#include "ui_fixture.h"
#include "ui_test_main.h"

using namespace aerolyn;
using namespace aerolyn::testing;
using aerolyn::ui::TForm1;

// Drives a real window with simulated clicks, keys and direct slot calls, then checks the widgets,
// the engine behind them and the files in its folder. A test first puts the settings or readings
// it needs into a ProgramFolder and then makes the TestWindow, whose start-up works from them.
// Message boxes collect in boxes() in order and stay there until cleared, so a later step counts
// on from an earlier one. The answer to a question box is not tied to one window, so a test that
// answers "Yes" sets it back to "No" straight after the click.
class WindowTest : public QObject {
    Q_OBJECT

private slots:
    // The core reads the store at the moment of use, so each change must be there at once.
    void every_settings_control_writes_the_store_on_change() {
        // Declared before the window, here and in the other tests, so the folder outlives the
        // window and engine that use it.
        ProgramFolder folder;
        TestWindow t(folder);
        QVERIFY(t.show());
        auto& ui = t.controls();
        // A reference to the live store, not a copy: each check below sees the value as the edit
        // just before it left it.
        const SettingsStore& s = t.engine->state.settings;

        // The cursor goes to the end with nothing selected, so the typed "1" is added to the
        // default "80" and gives "801".
        ui.edServerPort->end(false);
        QTest::keyClicks(ui.edServerPort, "1");
        QCOMPARE(s.port_text(), std::string("801"));
        QTest::keyClicks(ui.edDeviceID, "hall");
        QCOMPARE(s.device_id(), std::string("hall"));
        ui.edTitle->setText("T");
        ui.edLeftTitle->setText("L");
        ui.edRightTitle->setText("R");
        // Three different letters joined in a fixed order, so two fields wired to each other's
        // setting would not give "TLR".
        QCOMPARE(s.title() + s.left_title() + s.right_title(), std::string("TLR"));
        ui.cbServer->setChecked(true);
        ui.cbStartMinimized->setChecked(true);
        ui.cbTrimData->setChecked(true);
        QVERIFY(s.auto_start() && s.start_minimized() && s.trim_data());
        ui.DateTimePicker1->setTime(QTime(4, 5, 6));
        // The extra parentheses keep the commas inside the braces from splitting the macro's
        // arguments.
        QCOMPARE(s.trim_time(), (TimeOfDay{4, 5, 6, 0}));

        // Spin fields: the text as typed; cleared reads as the minimum, out of range as typed.
        ui.spDays->setFieldText("");
        // The store keeps the typed text and the number apart: the text stays empty while days()
        // answers 1. For trim_days() the minimum is 0.
        QCOMPARE(s.days_text(), std::string(""));
        QCOMPARE(s.days(), 1);
        ui.spTrimDays->setFieldText("");
        QCOMPARE(s.trim_days(), 0);
        ui.spTrimDays->setFieldText("5000");
        QCOMPARE(s.trim_days_text(), std::string("5000"));
        // The field is still empty here, so the step counts from the minimum: 1 + 2 = 3.
        ui.spDays->stepBy(2);
        QCOMPARE(s.days(), 3);
        QVERIFY(t.boxes().empty());
    }

    void tab_change_toggles_copy_chart_and_rebuilds_the_page() {
        ProgramFolder folder;
        folder.writeReadings({7200, 3600, 60});
        TestWindow t(folder);
        QVERIFY(t.show());
        auto& ui = t.controls();
        QTabBar* tabs = ui.PageControl1->tabBar();

        // The start-up may have left a page, so it is removed first; only then does finding it
        // after the click prove a rebuild.
        std::filesystem::remove(folder.chartFile());
        // The click goes to the middle of the tab itself, so the change takes the same path as a
        // user's click.
        QTest::mouseClick(tabs, Qt::LeftButton, {}, tabs->tabRect(aerolyn::ui::SettingsTabIndex).center());
        QCOMPARE(ui.PageControl1->currentIndex(), aerolyn::ui::SettingsTabIndex);
        QVERIFY(!ui.btnCopy->isEnabled());
        QVERIFY(std::filesystem::exists(folder.chartFile()));

        // The rebuild reads the settings of this moment.
        ui.edTitle->setText("Office air");
        // Removed again because the change to the settings tab has just rebuilt it.
        std::filesystem::remove(folder.chartFile());
        QTest::mouseClick(tabs, Qt::LeftButton, {}, tabs->tabRect(aerolyn::ui::ChartTabIndex).center());
        QVERIFY(ui.btnCopy->isEnabled());
        QVERIFY(std::filesystem::exists(folder.chartFile()));
        // The title was edited after the previous build, so finding it shows that this build took
        // the current settings.
        QVERIFY(read_bytes(folder.chartFile()).find("Office air") != std::string::npos);
        QVERIFY(t.boxes().empty());
    }

    void copy_chart_rebuilds_and_copies_what_the_menus_copy_copies() {
        ProgramFolder folder;
        folder.writeReadings({3600, 60});
        TestWindow t(folder);
        QVERIFY(t.show());
        QClipboard* clipboard = QGuiApplication::clipboard();
        // Known text on the clipboard makes the change visible: after the copy there must be an
        // image and no text.
        clipboard->setText("before");
        std::filesystem::remove(folder.chartFile());

        QTest::mouseClick(t.controls().btnCopy, Qt::LeftButton);
        // Grabbed right after the click, before the waiting check below runs the event loop, so
        // the panel is compared as it was when copied.
        const QImage panel = t.controls().Panel1->grab().toImage();
        QVERIFY(t.controls().btnCopy->isEnabled());
        QVERIFY(std::filesystem::exists(folder.chartFile()));
        // Retries while events are handled, so the image need not be on the clipboard the moment
        // the click returns.
        QTRY_VERIFY(clipboard->mimeData()->hasImage());
        QVERIFY(!clipboard->mimeData()->hasText());
        const QImage copied = clipboard->image();
        QCOMPARE(copied.size(), QSize(857, 389));
        // Images in different pixel formats do not compare equal even when they look the same, so
        // the panel's picture is first brought to the format the clipboard gave back.
        QCOMPARE(copied, panel.convertToFormat(copied.format()));
        QCOMPARE(t.controls().NoticePanel->text(), QString("Chart copied"));

        // Without this the image from the button's copy would still be there, and the next wait
        // would pass even if the menu copied nothing.
        clipboard->setText("before");
        t.window.Copy1Click();
        QTRY_VERIFY(clipboard->mimeData()->hasImage());
        QCOMPARE(clipboard->image().size(), copied.size());
        QVERIFY(t.boxes().empty());

        // A clipboard that cannot be opened: the menu's text, and the clipboard as it was.
        clipboard->setText("kept");
        // Replaces the window's way to the clipboard, so each later copy in this test fails with
        // this error.
        t.window.setClipboardWriter([](const QImage&) { throw Error("Cannot open clipboard"); });
        QTest::mouseClick(t.controls().btnCopy, Qt::LeftButton);
        QCOMPARE(t.boxes().size(), std::size_t(1));
        // The error's text has no full stop; the box adds it.
        QCOMPARE(t.boxes()[0].text, QString("Cannot open clipboard."));
        QCOMPARE(t.boxes()[0].icon, QMessageBox::Critical);
        QCOMPARE(clipboard->text(), QString("kept"));
    }

    // No readings yet: nothing goes to the clipboard, and the status bar says why.
    void copy_chart_with_no_readings_says_so() {
        ProgramFolder folder;
        TestWindow t(folder);
        QVERIFY(t.show());
        QClipboard* clipboard = QGuiApplication::clipboard();
        clipboard->setText("before");
        // Button and menu are both tried before the checks, so a write to the clipboard by either
        // one would show.
        QTest::mouseClick(t.controls().btnCopy, Qt::LeftButton);
        t.window.Copy1Click();
        QCOMPARE(t.controls().NoticePanel->text(), QString("Nothing to copy: there are no readings yet"));
        QCOMPARE(clipboard->text(), QString("before"));
        QVERIFY(t.boxes().empty());
    }

    void a_failing_rebuild_is_shown_and_leaves_the_page() {
        ProgramFolder folder;
        folder.writeReadings({3600, 60});
        TestWindow t(folder);
        // The page made at start-up is the reference. The template goes only after that, since the
        // start-up needs it to build the page.
        const std::string page = read_bytes(folder.chartFile());
        std::filesystem::remove(folder.path() / "HighChart-template.htm");

        QTest::mouseClick(t.controls().btnCopy, Qt::LeftButton);
        QCOMPARE(t.boxes().size(), std::size_t(1));
        QCOMPARE(t.boxes()[0].icon, QMessageBox::Critical);
        // Only the beginning and the final full stop are compared; if the beginning differs, the
        // whole text is printed.
        QVERIFY2(t.boxes()[0].text.startsWith("Cannot open file"), qPrintable(t.boxes()[0].text));
        QVERIFY(t.boxes()[0].text.endsWith("."));
        // Compared byte for byte: a failed rebuild must not empty, shorten or replace the page
        // that was there.
        QCOMPARE(read_bytes(folder.chartFile()), page);
        QVERIFY(t.window.isEnabled());
    }

    void server_button_starts_and_stops_with_its_three_texts() {
        ProgramFolder folder;
        // Port 0 lets the system pick a free port, so the test cannot collide with another
        // program. The status bar shows the setting as typed, "0", not the port that was bound.
        folder.writeSettings({"Port=0", "DeviceID=co2_sensor"});
        TestWindow t(folder);
        auto& ui = t.controls();
        QCOMPARE(ui.btnServer->text(), QString("Start Server"));
        QVERIFY(ui.StatusPanel0->text().isEmpty());

        // The second round shows that a stop leaves the server and both fields ready for another
        // start.
        for (int cycle = 0; cycle < 2; ++cycle) {
            QTest::mouseClick(ui.btnServer, Qt::LeftButton);
            QVERIFY(t.engine->server.active());
            QCOMPARE(ui.btnServer->text(), QString("Stop Server"));
            QCOMPARE(ui.StatusPanel0->text(), QString("  Server Listening on Port: 0"));
            QVERIFY(!ui.edServerPort->isEnabled());
            QVERIFY(!ui.edDeviceID->isEnabled());

            QTest::mouseClick(ui.btnServer, Qt::LeftButton);
            QVERIFY(!t.engine->server.active());
            QCOMPARE(ui.btnServer->text(), QString("Start Server"));
            QCOMPARE(ui.StatusPanel0->text(), QString("Server Stopped"));
            QVERIFY(ui.edServerPort->isEnabled());
            QVERIFY(ui.edDeviceID->isEnabled());
        }
        QVERIFY(t.boxes().empty());
    }

    void the_port_field_is_read_at_the_click() {
        ProgramFolder folder;
        TestWindow t(folder);
        auto& ui = t.controls();

        // The trailing blank is kept in the field and only refused when the click turns the text
        // into a number.
        ui.edServerPort->setText("12 ");
        QTest::mouseClick(ui.btnServer, Qt::LeftButton);
        QCOMPARE(t.boxes().size(), std::size_t(1));
        // The box names the setting and the settings file's full path, although this test never
        // wrote that file.
        QCOMPARE(t.boxes()[0].text, QString("'12 ' is not a valid integer value.") + QString::fromStdString("\n(the \"Port\" setting in " + folder.settingsFile().string() + ")"));
        QCOMPARE(t.boxes()[0].icon, QMessageBox::Critical);
        QVERIFY(!t.engine->server.active());
        QCOMPARE(ui.btnServer->text(), QString("Start Server"));
        QVERIFY(ui.StatusPanel0->text().isEmpty());
        QVERIFY(ui.edServerPort->isEnabled());

        // Typed into the field, taken at the next click: a hexadecimal zero, shown as typed.
        ui.edServerPort->clear();
        // A leading blank is accepted, unlike the trailing one above, and "$" marks hexadecimal: "
        // $0" is port 0. The status text keeps the blank, hence its two spaces after the colon.
        QTest::keyClicks(ui.edServerPort, " $0");
        QTest::mouseClick(ui.btnServer, Qt::LeftButton);
        QVERIFY(t.engine->server.active());
        QCOMPARE(ui.StatusPanel0->text(), QString("  Server Listening on Port:  $0"));
    }

    // A port in use: the server's text, the port named, a free one offered; "No" changes nothing.
    void a_port_in_use_names_the_port_and_offers_a_free_one() {
        // Taken before the settings are written, because they need its number, and held until the
        // test ends.
        const HeldPort held = HeldPort::listening();  // as by another program
        const QString heldPort = QString::number(held.port());
        ProgramFolder folder;
        folder.writeSettings({"Port=" + std::to_string(held.port())});
        TestWindow t(folder);
        auto& ui = t.controls();

        // Set before the click, because the question is asked and answered while the click is
        // handled.
        ui::setQuestionAnswer(false);
        QTest::mouseClick(ui.btnServer, Qt::LeftButton);
        QCOMPARE(t.boxes().size(), std::size_t(1));
        QCOMPARE(t.boxes()[0].title, QString("aerolyn"));
        QCOMPARE(t.boxes()[0].icon, QMessageBox::Question);
        // The back-reference \1 demands that the port in the question is the same one the advice
        // names; the anchors make the pattern cover the whole text.
        const QRegularExpression offer("^Could not bind socket\\. Address and port are already in use\\.\n"
                                       "Port " + heldPort + " is in use by another program: choose another port, "
                                       "such as ([0-9]+), which is free now\\.\n\n"
                                       "Listen on port \\1 instead\\? It is saved as the \"Server Port\" setting when the window closes\\.$");
        QVERIFY2(offer.match(t.boxes()[0].text).hasMatch(), qPrintable(t.boxes()[0].text));
        QVERIFY(!t.engine->server.active());
        QCOMPARE(ui.btnServer->text(), QString("Start Server"));
        QVERIFY(ui.StatusPanel0->text().isEmpty());
        QVERIFY(ui.edServerPort->isEnabled());
        QCOMPARE(ui.edServerPort->text(), heldPort);
        QVERIFY(ui.edDeviceID->isEnabled());

        // "Yes": the free port goes into the field, and the server listens there; the file gets it
        // at the close, like any other edit.
        ui::setQuestionAnswer(true);
        QTest::mouseClick(ui.btnServer, Qt::LeftButton);
        ui::setQuestionAnswer(false);
        QCOMPARE(t.boxes().size(), std::size_t(2));
        // Read from the second box, as its port may differ from the first offer. Without a match
        // the capture is empty, so the next check catches a wrong text too.
        const QString offered = offer.match(t.boxes()[1].text).captured(1);
        QVERIFY2(!offered.isEmpty(), qPrintable(t.boxes()[1].text));
        QVERIFY(t.engine->server.active());
        QCOMPARE(QString::number(t.engine->server.bound_port()), offered);
        QCOMPARE(ui.edServerPort->text(), offered);
        QCOMPARE(ui.StatusPanel0->text(), QStringLiteral("  Server Listening on Port: ") + offered);
        // Still exactly what writeSettings wrote, with the old port, although the server already
        // listens on the new one.
        QCOMPARE(settingsText(folder), "[CO2 Sensor]\r\nPort=" + std::to_string(held.port()) + "\r\n");
        QVERIFY(t.window.close());
        // The line ends on both sides make this match a whole line, so a longer number that starts
        // with the same digits would not pass.
        QVERIFY(settingsText(folder).find("\r\nPort=" + offered.toStdString() + "\r\n") != std::string::npos);
    }

    // The default port 80 as a normal user: the server's text, what to do, and 8841 (or the
    // next free port) one click away, saved at the close.
    void a_refused_low_port_offers_8841_and_saves_it() {
        LowPortRefused guard;
        // Where low ports are open to anyone, port 80 could simply be bound and no offer would
        // appear. The guard is made before this question and lasts for the whole test.
        if (!LowPortRefused::refused()) QSKIP("this system lets anyone listen on a low port");
        ProgramFolder folder;  // no settings file: the port is 80
        TestWindow t(folder);
        QCOMPARE(t.controls().edServerPort->text(), QString("80"));
        ui::setQuestionAnswer(true);
        QTest::mouseClick(t.controls().btnServer, Qt::LeftButton);
        ui::setQuestionAnswer(false);
        QCOMPARE(t.boxes().size(), std::size_t(1));
        QCOMPARE(t.boxes()[0].icon, QMessageBox::Question);
        const QRegularExpression offer("^Socket Error # 13\r\nPermission denied\n"
                                       "Port 80 is below 1024, and those need root or the CAP_NET_BIND_SERVICE "
                                       "capability: choose a port of 1024 or more, such as ([0-9]+), which is free "
                                       "now, or grant the program that capability\\.\n\n"
                                       "Listen on port \\1 instead\\? It is saved as the \"Server Port\" setting when the window closes\\.$");
        const QString offered = offer.match(t.boxes()[0].text).captured(1);
        QVERIFY2(!offered.isEmpty(), qPrintable(t.boxes()[0].text));
        // 8841 itself may be taken, so a higher port is accepted as well.
        QVERIFY(offered.toInt() >= 8841);
        QVERIFY(t.engine->server.active());
        QCOMPARE(QString::number(t.engine->server.bound_port()), offered);
        QCOMPARE(t.controls().btnServer->text(), QString("Stop Server"));
        QVERIFY(!std::filesystem::exists(folder.settingsFile()));  // nothing written until the close
        QVERIFY(t.window.close());
        QVERIFY(settingsText(folder).find("\r\nPort=" + offered.toStdString() + "\r\n") != std::string::npos);
    }

    void the_daily_timer_trims_at_the_set_minute_and_reports_failures() {
        ProgramFolder folder;
        folder.writeSettings({"TrimDays=1", "TrimData=1", "TrimTime=03:00:00"});
        const std::int64_t day = 86400;
        // Ten seconds past the set 03:00:00: the tick must match the minute, not the exact second.
        const LocalDateTime now{2026, 12, 22, 3, 0, 10, 0};
        const std::int64_t t = unix_stamp(now);
        // With TrimDays=1 the line three days old must go, and the one a minute old must stay
        // unchanged.
        write_bytes(folder.dataFile(), std::to_string(t - 3 * day) + ";700;40;-60\r\n" + std::to_string(t - 60) +
                                           ";800;41;-61\r\n");
        // Handed over as the window's preparation, so even the start-up sees the fixed time. The
        // time is captured by value, and both windows below use it.
        const auto fixedClock = [now](Engine& e) { e.state.clock = [now] { return now; }; };
        TestWindow win(folder, fixedClock);
        // One tick a minute, so that the set minute is not stepped over.
        QCOMPARE(win.window.dailyTimer()->interval(), 60000);
        QVERIFY(win.window.dailyTimer()->isActive());

        // Called directly instead of waiting a minute for the timer.
        win.window.tmrDailyTimerTimer();
        QCOMPARE(read_bytes(folder.dataFile()), std::to_string(t - 60) + ";800;41;-61\r\n");
        QVERIFY(std::filesystem::exists(folder.path() / "Log.txt"));
        QVERIFY(win.boxes().empty());

        // A data file that cannot be read is shown in the error box, and the window goes on.
        ProgramFolder broken;
        broken.writeSettings({"TrimDays=1", "TrimData=1", "TrimTime=03:00:00"});
        // A folder in the data file's place: the path exists, but it cannot be read as a file.
        std::filesystem::create_directories(broken.dataFile());
        // While this second window lives, it captures the boxes in place of the first.
        TestWindow win2(broken, fixedClock);
        // The start-up may already have reported the unreadable file; cleared, so the count below
        // is the tick's alone.
        win2.boxes().clear();
        win2.window.tmrDailyTimerTimer();
        QCOMPARE(win2.boxes().size(), std::size_t(1));
        QVERIFY2(win2.boxes()[0].text.startsWith("Cannot open file"), qPrintable(win2.boxes()[0].text));
        // The failure must not stop the timer, or no later trim would be tried.
        QVERIFY(win2.window.dailyTimer()->isActive());
    }
};

// Expands to main(), which prepares the Qt environment before the application object is made and
// returns the test run's result. The moc include that follows must come after the class, because
// Q_OBJECT is used in a source file here.
AEROLYN_UI_TEST_MAIN(WindowTest)
#include "window_test.moc"
