// The publisher in this process against a real broker: readings told from many connection threads
// at once while its own thread publishes, the newest one last on the broker, and a clean stop.
#include <gtest/gtest.h>

#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "mqtt/mqtt_publisher.h"
#include "mqtt/mqtt_support.h"
#include "support/held_port.h"

using namespace aerolyn;
using namespace aerolyn::testing;

TEST(mqtt_publisher, readings_from_many_threads_end_with_the_newest_on_the_broker) {
    TempDir tmp;
    const HeldPort held = HeldPort::reserved(INADDR_LOOPBACK);  // mosquitto listens with SO_REUSEADDR
    const int port = held.port();
    auto broker = start_broker(tmp.path(), port, false);

    std::mutex reports_mutex;
    std::vector<std::string> reports;
    MqttPublisher publisher([&](const std::string& text) {
        std::lock_guard lock(reports_mutex);
        reports.push_back(text);
    });
    publisher.start({"127.0.0.1", port, "aerolyn-threads", "", ""}, "test");

    auto reading = [](float co2, ReadingOutcome outcome) {
        DecidedReading r;
        r.outcome = outcome;
        r.texts = {std::to_string(co2), "50", "-60"};
        r.left_value = co2;
        r.right_value = 50;
        r.signal_value = -60;
        return r;
    };
    std::vector<std::thread> senders;
    for (int t = 0; t < 8; ++t) {
        senders.emplace_back([&, t] {
            for (int i = 0; i < 200; ++i) {
                publisher.reading_decided(reading(static_cast<float>(1000 + t * 1000 + i), ReadingOutcome::stored));
                publisher.reading_decided(reading(5, ReadingOutcome::implausible));  // never published
            }
        });
    }
    for (auto& s : senders) s.join();
    publisher.reading_decided(reading(99999, ReadingOutcome::stored));

    auto sub = subscribe(port, false, "aerolyn-threads");
    EXPECT_TRUE(sub->wait_for(std::regex(R"(aerolyn-threads/state \{"co2":99999,"humidity":50,"rssi":-60,)"), 30s))
        << sub->output();
    EXPECT_EQ(sub->output().find("\"co2\":5,"), std::string::npos) << sub->output();

    publisher.stop();
    EXPECT_TRUE(sub->wait_for(std::regex("aerolyn-threads/availability offline\n"), 30s)) << sub->output();
    std::lock_guard lock(reports_mutex);
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(reports.front(), "MQTT: connected to 127.0.0.1:" + std::to_string(port));
}
