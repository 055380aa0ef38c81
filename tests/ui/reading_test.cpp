// Readings over loopback against the running window: the labels and the view follow them on the
// UI thread, window rebuilds never overlap the rebuilds after readings, a stop in the middle of a
// burst completes because no handler waits for the window, and a handler that outlives its window
// reports to the engine's next one.
#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include <QTest>

#include "support/http_client.h"
#include "support/stopped_threads.h"
#include "ui/settings_bindings.h"
#include "ui/ui_dispatcher.h"
#include "ui_fixture.h"
#include "ui_test_main.h"

using namespace aerolyn;
using namespace aerolyn::testing;
using aerolyn::ui::TForm1;

namespace {

std::string reading(int left, int right) {
    return "/?id=co2_sensor&leftaxis=" + std::to_string(left) + "&rightaxis=" + std::to_string(right) + "&rssi=-60";
}

std::size_t lineCount(const std::string& text) {
    std::size_t n = 0;
    for (std::size_t i = text.find("\r\n"); i != std::string::npos; i = text.find("\r\n", i + 2)) ++n;
    return n;
}

}  // namespace

class ReadingTest : public QObject {
    Q_OBJECT

private slots:
    void a_reading_updates_both_labels_and_the_view() {
        ProgramFolder folder;
        folder.writeSettings({"Port=0", "Auto=1", "DeviceID=co2_sensor", "Left Axis=CO2", "Right Axis=<b>RH</b>"});
        TestWindow t(folder);
        QVERIFY(t.show());
        auto& ui = t.controls();
        QVERIFY(t.engine->server.active());
        const int port = t.engine->server.bound_port();

        // The request runs on the server's threads while the UI thread keeps turning.
        HttpAnswer answer;
        std::thread client([&] { answer = http_get(port, "/?id=co2_sensor&leftaxis=812&rightaxis=45.3&rssi=-67"); });
        QTRY_COMPARE(ui.Label3->text(), QString("CO2: 812"));
        QTRY_COMPARE(ui.Label10->text(), QString("<b>RH</b> : 45.3"));  // plain text, never markup
        client.join();
        QVERIFY(answer.answered);
        QCOMPARE(ui.Label10->textFormat(), Qt::PlainText);
        QVERIFY(ui.Label3->width() >= ui.Label3->fontMetrics().horizontalAdvance("CO2: 812"));
        // The stored reading rebuilt the page, and the view reloads it.
        QVERIFY(std::filesystem::exists(folder.dataFile()));
        QTRY_COMPARE(ui.WebBrowser1->url(), folder.chartUrl());

        // Another device's request leaves the labels as they are.
        std::thread other([&] { answer = http_get(port, "/?id=CO2_Sensor&leftaxis=1&rightaxis=2&rssi=3"); });
        other.join();
        // A handler reports a reading before it answers, so any report is queued by now.
        deliverQueuedCalls();
        QCOMPARE(ui.Label3->text(), QString("CO2: 812"));
        QVERIFY(t.boxes().empty());
    }

    // Notices have a panel of their own: the server's state stays in sight through start, a
    // notice, stop and start again.
    void readings_that_cannot_be_stored_show_in_the_status_bar_until_they_are_again() {
        ProgramFolder folder;
        folder.writeSettings({"Port=0", "Auto=1", "DeviceID=co2_sensor"});
        TestWindow t(folder);
        QVERIFY(t.show());
        auto& ui = t.controls();
        const auto serverState = [&ui] { return ui.StatusPanel0->isVisible() ? ui.StatusPanel0->text() : QString("(hidden)"); };
        const int port = t.engine->server.bound_port();
        const auto data = folder.dataFile().parent_path();
        std::filesystem::remove_all(data);
        write_bytes(data, "in the way");  // the folder cannot be made again

        QCOMPARE(http_get(port, reading(800, 45)).status, 500);
        QTRY_VERIFY(ui.NoticePanel->text().startsWith("readings cannot be stored: Cannot open file"));
        QVERIFY(ui.NoticePanel->isVisible());
        QCOMPARE(serverState(), QString("  Server Listening on Port: 0"));

        QTest::mouseClick(ui.btnServer, Qt::LeftButton);
        QCOMPARE(serverState(), QString("Server Stopped"));
        QVERIFY(ui.NoticePanel->text().startsWith("readings cannot be stored: Cannot open file"));

        QTest::mouseClick(ui.btnServer, Qt::LeftButton);
        QCOMPARE(serverState(), QString("  Server Listening on Port: 0"));
        std::filesystem::remove(data);
        QCOMPARE(http_get(t.engine->server.bound_port(), reading(801, 45)).status, 404);
        QTRY_COMPARE(ui.NoticePanel->text(), QString("readings are stored again"));
        QCOMPARE(serverState(), QString("  Server Listening on Port: 0"));
        QVERIFY(t.boxes().empty());
    }

    // A refused reading of the device is said in the status bar, once per kind; its answer as ever.
    void a_refused_reading_says_why_in_the_status_bar() {
        ProgramFolder folder;
        folder.writeSettings({"Port=0", "Auto=1", "DeviceID=co2_sensor"});
        TestWindow t(folder);
        auto& ui = t.controls();
        const int port = t.engine->server.bound_port();
        const HttpAnswer refused = http_get(port, "/?id=co2_sensor&leftaxis=1e3&rightaxis=45&rssi=-60");
        QCOMPARE(refused.status, 404);
        QCOMPARE(refused.body, std::string("\"Aerolyn\" received: co2_sensor,  1e3,   45"));
        QTRY_COMPARE(ui.NoticePanel->text(), QString("readings from the sensor are not stored: CO2 '1e3' is not a number"));
        QCOMPARE(http_get(port, reading(800, 45)).status, 404);
        QTRY_COMPARE(ui.NoticePanel->text(), QString("readings are stored again"));
        QCOMPARE(ui.StatusPanel0->text(), QString("  Server Listening on Port: 0"));
        QVERIFY(t.boxes().empty());
    }

    void window_rebuilds_and_reading_rebuilds_do_not_overlap() {
        ProgramFolder folder;
        folder.writeSettings({"Port=0", "Auto=1", "DeviceID=co2_sensor", "Days=5"});
        folder.writeReadings({7200, 3600});
        TestWindow t(folder);
        const int port = t.engine->server.bound_port();

        constexpr int Threads = 4, PerThread = 25;
        std::atomic<int> done{0}, failed{0};
        std::vector<std::thread> clients;
        for (int t = 0; t < Threads; ++t)
            clients.emplace_back([&, t] {
                for (int i = 0; i < PerThread; ++i) {
                    try {
                        http_get(port, reading(500 + t * 100 + i, 40 + i));
                    } catch (const std::exception&) {
                        ++failed;
                    }
                }
                ++done;
            });
        // Meanwhile the user keeps pressing "Copy Chart", each press a rebuild on the UI thread.
        while (done < Threads) {
            QTest::mouseClick(t.controls().btnCopy, Qt::LeftButton);
            QTest::qWait(2);
        }
        for (auto& c : clients) c.join();

        QCOMPARE(failed.load(), 0);
        QVERIFY(t.boxes().empty());
        QCOMPARE(lineCount(read_bytes(folder.dataFile())), std::size_t(2 + Threads * PerThread));
        // The last page on disk is a whole one: the same as a build made now.
        const std::string page = read_bytes(folder.chartFile());
        t.engine->chart.lock_and_build();
        QCOMPARE(read_bytes(folder.chartFile()), page);
    }

    void a_stop_in_the_middle_of_a_burst_completes() {
        ProgramFolder folder;
        folder.writeSettings({"Port=0", "Auto=1", "DeviceID=co2_sensor"});
        TestWindow t(folder);
        const int port = t.engine->server.bound_port();

        std::atomic<bool> stop{false};
        std::atomic<int> answered{0};
        std::vector<std::thread> clients;
        for (int t = 0; t < 4; ++t)
            clients.emplace_back([&, t] {
                for (int i = 0; !stop; ++i) {
                    try {
                        if (http_get(port, reading(600 + t, 40 + i % 50)).answered) ++answered;
                    } catch (const std::exception&) {
                        // refused once the server has stopped
                    }
                }
            });
        QTRY_VERIFY(answered > 20);
        // The UI thread is busy in the stop while the handlers still post labels to it.
        QTest::mouseClick(t.controls().btnServer, Qt::LeftButton);
        stop = true;
        for (auto& c : clients) c.join();

        QVERIFY(t.boxes().empty());
        QVERIFY(!t.engine->server.active());
        QCOMPARE(t.controls().btnServer->text(), QString("Start Server"));
        QCOMPARE(t.controls().StatusPanel0->text(), QString("Server Stopped"));
        QTRY_VERIFY(t.controls().Label3->text().startsWith("CO2 (ppm): 60"));
    }

    // A handler that cannot finish (DataLock held elsewhere) makes the stop fail after its wait.
    void a_stop_that_times_out_is_shown_and_the_next_click_stops() {
        ProgramFolder folder;
        folder.writeSettings({"Port=0", "Auto=1", "DeviceID=co2_sensor"});
        TestWindow t(folder);
        const int port = t.engine->server.bound_port();

        std::unique_lock held(t.engine->state.DataLock);
        std::thread client([&] {
            try {
                http_get(port, reading(700, 45));
            } catch (const std::exception&) {
                // closed by the stop
            }
        });
        // Shown, so its handler is past the reading and waits for DataLock.
        QTRY_COMPARE(t.controls().Label3->text(), QString("CO2 (ppm): 700"));
        QTest::mouseClick(t.controls().btnServer, Qt::LeftButton);
        QCOMPARE(t.boxes().size(), std::size_t(1));
        QCOMPARE(t.boxes()[0].text, QString("Terminate Thread Timeout."));
        QCOMPARE(t.boxes()[0].icon, QMessageBox::Critical);
        QVERIFY(t.engine->server.active());
        QCOMPARE(t.controls().btnServer->text(), QString("Stop Server"));
        QVERIFY(!t.controls().edServerPort->isEnabled());

        held.unlock();
        QTest::mouseClick(t.controls().btnServer, Qt::LeftButton);
        client.join();
        QCOMPARE(t.boxes().size(), std::size_t(1));
        QVERIFY(!t.engine->server.active());
        QCOMPARE(t.controls().btnServer->text(), QString("Start Server"));
        QCOMPARE(t.controls().StatusPanel0->text(), QString("Server Stopped"));
    }

    // Four handler threads store readings side by side: every event the window gets carries its
    // own request's texts and number, even when another request has changed the current reading
    // before the event came. Checked on the UI thread while the senders still run.
    void every_window_event_carries_its_own_request_s_values() {
        ProgramFolder folder;
        folder.writeSettings({"Port=0", "DeviceID=co2_sensor"});
        auto engine = folder.makeEngine();
        engine->prepare_folders();
        engine->load_settings();
        struct Recorder : ui::UiEvents {
            explicit Recorder(Engine& e) : engine(e) {}
            void readingArrived(const ui::ArrivedReading& r) override {
                ++events;
                // The left text is "CO2 (ppm): <n>", the right "Humidity % : <n % 80 + 11>.5".
                const QString left = r.leftCaption.mid(r.leftCaption.indexOf(": ") + 2);
                const int n = left.toInt();
                const bool own = r.co2 && *r.co2 == static_cast<float>(n) &&
                                 r.rightCaption == QString("Humidity % : %1.5").arg(n % 80 + 11);
                if (!own) {
                    ++mismatches;
                    if (firstMismatch.isEmpty()) firstMismatch = r.leftCaption + " / " + r.rightCaption;
                }
                // Another request has moved the current reading on: reading it back now would
                // show that request's values with this one's caption.
                if (ui::qs(engine.state.reading.get().LeftText) != left) ++overlaps;
            }
            void readingStored(const ui::ArrivedReading&) override {}
            void chartWritten(const QString&) override {}
            void notice(const QString&, bool) override {}
            Engine& engine;
            int events = 0, overlaps = 0, mismatches = 0;
            QString firstMismatch;
        } recorder(*engine);
        ui::UiDispatcher::of(*engine).setReceiver(&recorder);
        engine->server.start(0);  // with its four handler threads
        const int port = engine->server.bound_port();

        std::atomic<int> failed{0};
        StoppedThreads senders;  // a failed check returns early: they are stopped all the same
        for (int t = 0; t < 8; ++t)
            senders.start([&, t](const std::atomic<bool>& stop) {
                for (int i = 0; !stop; ++i) {
                    const int n = 1000 + t * 100000 + i;
                    const std::string target = "/?id=co2_sensor&leftaxis=" + std::to_string(n) +
                                               "&rightaxis=" + std::to_string(n % 80 + 11) + ".5&rssi=-60";
                    if (http_get(port, target).status != 404) ++failed;
                }
            });
        QTRY_VERIFY_WITH_TIMEOUT(recorder.overlaps >= 20 && recorder.events >= 200, 60000);
        QCOMPARE(recorder.mismatches, 0);
        QCOMPARE(recorder.firstMismatch, QString());
        senders.stop();
        QCOMPARE(failed.load(), 0);
        engine->server.stop();
        ui::UiDispatcher::of(*engine).setReceiver(nullptr);
    }

    // A handler still running when its window goes (the window's stop gave up on it) reports to
    // nobody, and the next window on the same engine gets the events.
    void a_handler_that_outlives_its_window_reports_to_the_next_one() {
        ProgramFolder folder;
        folder.writeSettings({"Port=0", "Auto=1", "DeviceID=co2_sensor"});
        CapturedBoxes captured;
        auto engine = folder.makeEngine();
        auto first = std::make_unique<TForm1>(*engine);
        const int port = engine->server.bound_port();

        std::unique_lock held(engine->state.DataLock);
        std::thread client([&] {
            try {
                http_get(port, reading(700, 45));
            } catch (const std::exception&) {
                // closed by the stop
            }
        });
        QTRY_COMPARE(first->controls().Label3->text(), QString("CO2 (ppm): 700"));
        first.reset();
        QVERIFY(engine->server.active());  // the handler is still waiting for DataLock
        held.unlock();
        client.join();

        folder.writeSettings({"Port=0", "DeviceID=co2_sensor"});
        TForm1 second(*engine);
        QCOMPARE(second.controls().Label3->text(), QString("Left Axis Value"));
        // The stop waits for the handler, which stores its reading and reports the page.
        QTest::mouseClick(second.controls().btnServer, Qt::LeftButton);
        QVERIFY(!engine->server.active());
        QVERIFY(std::filesystem::exists(folder.chartFile()));
        QTest::mouseClick(second.controls().btnServer, Qt::LeftButton);
        QVERIFY(engine->server.active());
        QVERIFY(http_get(engine->server.bound_port(), reading(812, 46)).answered);
        QTRY_COMPARE(second.controls().Label3->text(), QString("CO2 (ppm): 812"));
        QTRY_COMPARE(second.controls().WebBrowser1->url(), folder.chartUrl());
        QVERIFY(captured.boxes.empty());
    }
};

AEROLYN_UI_TEST_MAIN(ReadingTest)
#include "reading_test.moc"
