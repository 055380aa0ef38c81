// The publisher in this process against a real broker: readings told from many connection threads
// at once while its own thread publishes, each sender's readings in their order on the broker
// while they still come, the newest one last, and a clean stop.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "mqtt/mqtt_publisher.h"
#include "mqtt/mqtt_support.h"
#include "support/held_port.h"
#include "support/stopped_threads.h"

using namespace aerolyn;
using namespace aerolyn::testing;

TEST(mqtt_publisher, readings_from_many_threads_end_with_the_newest_on_the_broker) {
    TempDir tmp;
    const HeldPort held = HeldPort::reserved(INADDR_LOOPBACK);  // mosquitto listens with SO_REUSEADDR
    const int port = held.port();
    auto broker = start_broker(tmp.path(), port, false);

    std::mutex reports_mutex;
    std::vector<std::string> reports;
    MqttPublisher publisher([&](const std::string& text, bool) {
        std::lock_guard lock(reports_mutex);
        reports.push_back(text);
    });
    publisher.start({"127.0.0.1", port, "aerolyn-threads", "", ""}, "test");

    auto reading = [](float co2, ReadingOutcome outcome, float humidity = 50) {
        DecidedReading r;
        r.outcome = outcome;
        r.texts = {std::to_string(co2), std::to_string(humidity), "-60"};
        r.left_value = co2;
        r.right_value = humidity;
        r.signal_value = -60;
        return r;
    };
    auto sub = subscribe(port, false, "aerolyn-threads");
    ASSERT_TRUE(sub->wait_for(std::regex("aerolyn-threads/availability online\n"), 30s)) << sub->output();

    // Each sender's readings rise (the humidity tells the sender), so the broker must see each
    // sender's values rise too: the publisher never sends an older reading after a newer one,
    // nor half of one.
    constexpr int Senders = 8;
    StoppedThreads senders;
    for (int t = 0; t < Senders; ++t) {
        senders.start([&, t](const std::atomic<bool>& stop) {
            for (int i = 0; !stop; ++i) {
                publisher.reading_decided(
                    reading(static_cast<float>(1000 + i), ReadingOutcome::stored, static_cast<float>(20 + t)));
                publisher.reading_decided(reading(5, ReadingOutcome::implausible));  // never published
            }
        });
    }
    // Checked while the senders still run.
    const std::regex state_line(R"(aerolyn-threads/state \{"co2":(\d+),"humidity":(\d+),"rssi":-60,"time":"[^"]+"\}\n)");
    auto state_lines = [](const std::string& text) {
        std::size_t n = 0;
        for (std::size_t at = text.find("aerolyn-threads/state "); at != std::string::npos;
             at = text.find("aerolyn-threads/state ", at + 1))
            ++n;
        return n;
    };
    ASSERT_TRUE(sub->wait_until([&](const std::string& out) { return state_lines(out) >= 20; }, 30s)) << sub->output();
    const std::string out = sub->output();
    const std::string seen = out.substr(0, out.rfind('\n') + 1);  // whole lines only
    std::vector<long> last(Senders, -1);
    int states = 0;
    for (auto it = std::sregex_iterator(seen.begin(), seen.end(), state_line); it != std::sregex_iterator(); ++it) {
        const long co2 = std::stol((*it)[1].str());
        const auto t = static_cast<std::size_t>(std::stol((*it)[2].str()) - 20);
        ASSERT_LT(t, last.size()) << it->str();
        EXPECT_GT(co2, last[t]) << it->str();
        last[t] = co2;
        ++states;
    }
    // Every state message on the broker is one whole reading of a sender.
    EXPECT_GE(states, 20);
    EXPECT_EQ(static_cast<std::size_t>(states), state_lines(seen)) << seen;
    EXPECT_FALSE(senders.stopped());
    senders.stop();

    publisher.reading_decided(reading(99999, ReadingOutcome::stored));

    EXPECT_TRUE(sub->wait_for(std::regex(R"(aerolyn-threads/state \{"co2":99999,"humidity":50,"rssi":-60,)"), 30s))
        << sub->output();
    EXPECT_EQ(sub->output().find("\"co2\":5,"), std::string::npos) << sub->output();

    publisher.stop();
    EXPECT_TRUE(sub->wait_for(std::regex("aerolyn-threads/availability offline\n"), 30s)) << sub->output();
    std::lock_guard lock(reports_mutex);
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(reports.front(), "MQTT: connected to 127.0.0.1:" + std::to_string(port));
}
