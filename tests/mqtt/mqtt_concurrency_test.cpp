// The publisher in this process against a real broker: readings told from many connection threads
// at once while its own thread publishes, each sender's readings in their order on the broker
// while they still come, the newest one last, and a clean stop; a burst published whole and in
// order, a broker that stops answering losing only what the queue cannot hold, a room's dropped
// newest state sent after the queue drains, and Home Assistant's start getting only a fresh state.
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <condition_variable>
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

namespace {

DecidedReading reading(float co2, ReadingOutcome outcome, float humidity = 50) {
    DecidedReading r;
    r.outcome = outcome;
    r.texts = {std::to_string(co2), std::to_string(humidity), "-60"};
    r.left_value = co2;
    r.right_value = humidity;
    r.signal_value = -60;
    return r;
}

MqttConfig broker_at(int port, const std::string& prefix) {
    MqttConfig c;
    c.host = "127.0.0.1";
    c.port = port;
    c.prefix = prefix;
    return c;
}

// The publisher's reports, waited on as they come.
struct Reports {
    MqttPublisher::Report sink() {
        return [this](const std::string& text, bool) {
            std::lock_guard lock(mutex);
            texts.push_back(text);
            cv.notify_all();
        };
    }
    // How many reports hold the text, once at least one does (or the time ran out).
    std::size_t wait_for(const std::string& part, std::chrono::seconds timeout) {
        std::unique_lock lock(mutex);
        auto count = [&] {
            return static_cast<std::size_t>(std::count_if(texts.begin(), texts.end(), [&](const std::string& t) {
                return t.find(part) != std::string::npos;
            }));
        };
        cv.wait_for(lock, timeout, [&] { return count() > 0; });
        return count();
    }
    std::string all() {
        std::lock_guard lock(mutex);
        std::string out;
        for (const std::string& t : texts) out += t + "\n";
        return out;
    }
    std::mutex mutex;
    std::condition_variable cv;
    std::vector<std::string> texts;
};

// The CO2 values of the state messages with this humidity, in the order the subscriber got them.
std::vector<long> states_with(const std::string& out, const std::string& topic, int humidity) {
    const std::regex line(topic + R"(/state \{"co2":(\d+),"humidity":)" + std::to_string(humidity) + ",");
    std::vector<long> co2;
    for (auto it = std::sregex_iterator(out.begin(), out.end(), line); it != std::sregex_iterator(); ++it)
        co2.push_back(std::stol((*it)[1].str()));
    return co2;
}

}  // namespace

TEST(mqtt_publisher, readings_from_many_threads_end_with_the_newest_on_the_broker) {
    LocalBroker broker;
    const int port = broker.port();

    std::mutex reports_mutex;
    std::vector<std::string> reports;
    MqttPublisher publisher([&](const std::string& text, bool) {
        std::lock_guard lock(reports_mutex);
        reports.push_back(text);
    });
    publisher.start(broker_at(port, "aerolyn-threads"), "test");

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

TEST(mqtt_publisher, a_burst_is_published_whole_and_a_broker_that_stops_answering_loses_only_the_overflow) {
    LocalBroker broker;
    const int port = broker.port();
    Reports reports;
    MqttPublisher publisher(reports.sink());
    publisher.start(broker_at(port, "aerolyn-burst"), "test");
    auto sub = subscribe(port, false, "aerolyn-burst");
    ASSERT_TRUE(sub->wait_for(std::regex("aerolyn-burst/availability online\n"), 30s)) << sub->output();

    // As many readings as the queue holds, told at once: every one reaches the broker, in order.
    std::vector<long> burst;
    for (int i = 0; i < static_cast<int>(MqttPublisher::QueueMax); ++i) {
        publisher.reading_decided(reading(static_cast<float>(1000 + i), ReadingOutcome::stored, 30));
        burst.push_back(1000 + i);
    }
    ASSERT_TRUE(sub->wait_until([&](const std::string& out) { return states_with(out, "aerolyn-burst", 30).size() >= burst.size(); }, 30s))
        << sub->output();
    EXPECT_EQ(states_with(sub->output(), "aerolyn-burst", 30), burst);
    EXPECT_EQ(publisher.dropped(), 0u);

    // A broker that stops answering keeps the connection but takes nothing: the readings are told
    // without waiting, and only those beyond the queue and the library's window are lost.
    constexpr int Told = 300;
    broker.process->signal(SIGSTOP);
    for (int i = 0; i < Told; ++i) publisher.reading_decided(reading(static_cast<float>(2000 + i), ReadingOutcome::stored, 40));
    const std::uint64_t dropped = publisher.dropped();
    EXPECT_GE(dropped, Told - MqttPublisher::QueueMax - MqttPublisher::InFlightMax - 1);
    broker.process->signal(SIGCONT);

    ASSERT_TRUE(sub->wait_until(
        [&](const std::string& out) {
            const auto seen = states_with(out, "aerolyn-burst", 40);
            return !seen.empty() && seen.back() == 2000 + Told - 1;
        },
        30s))
        << sub->output();
    const std::vector<long> seen = states_with(sub->output(), "aerolyn-burst", 40);
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()) && std::adjacent_find(seen.begin(), seen.end()) == seen.end());
    EXPECT_EQ(seen.size() + publisher.dropped(), static_cast<std::size_t>(Told));
    EXPECT_EQ(publisher.dropped(), dropped);  // nothing more once the broker answers

    // Said once, with the count.
    EXPECT_EQ(reports.wait_for(" not published: the broker did not take them", 30s), 1u) << reports.all();
    EXPECT_EQ(reports.wait_for("MQTT: " + std::to_string(dropped) + " readings were not published", 1s), 1u) << reports.all();
    publisher.stop();
}

// A room whose only reading the queue dropped, while another room flooded it, still gets that
// reading once the broker has taken the rest: no room is left with an older state than it stored.
TEST(mqtt_publisher, a_room_whose_newest_reading_was_dropped_gets_it_after_the_queue_drains) {
    LocalBroker broker;
    const int port = broker.port();
    Reports reports;
    MqttPublisher publisher(reports.sink());
    MqttConfig config = broker_at(port, "aerolyn-rooms");
    config.rooms = {{"Bedroom", "bedroom"}, {"Office", "office"}};
    publisher.start(config, "test");
    auto sub = subscribe(port, false, "aerolyn-rooms");
    ASSERT_TRUE(sub->wait_for(std::regex("aerolyn-rooms/availability online\n"), 30s)) << sub->output();

    // The first ones fill the library's window, which the stopped broker never empties; the
    // bedroom's reading comes after them, so the flood pushes it out of the queue.
    const auto tell = [&](const char* room, float co2, float humidity) {
        DecidedReading r = reading(co2, ReadingOutcome::stored, humidity);
        r.room = room;
        publisher.reading_decided(r);
    };
    broker.process->signal(SIGSTOP);
    for (int i = 0; i < static_cast<int>(MqttPublisher::InFlightMax); ++i) tell("Office", static_cast<float>(2000 + i), 61);
    tell("Bedroom", 777, 60);
    for (int i = 0; i < 200; ++i) tell("Office", static_cast<float>(3000 + i), 61);
    tell("No such room", 555, 62);
    broker.process->signal(SIGCONT);

    EXPECT_TRUE(sub->wait_for(std::regex(R"(aerolyn-rooms/rooms/office/state \{"co2":3199,)"), 30s)) << sub->output();
    EXPECT_TRUE(sub->wait_for(std::regex(R"(aerolyn-rooms/rooms/bedroom/state \{"co2":777,)"), 30s)) << sub->output();
    EXPECT_EQ(sub->output().find("\"co2\":555,"), std::string::npos) << sub->output();
    publisher.stop();
}

// Home Assistant starting again gets the newest state while it is fresh; once the sensor has been
// quiet for the quiet time it gets only the discovery, so the sensor stays unavailable there.
TEST(mqtt_publisher, home_assistant_starting_gets_the_newest_state_only_while_it_is_fresh) {
    LocalBroker broker;
    const int port = broker.port();
    std::atomic<std::int64_t> now_ms{1'798'000'000'000};
    Reports reports;
    MqttPublisher publisher(reports.sink(), [&] { return now_ms.load(); });
    publisher.start(broker_at(port, "aerolyn-fresh"), "test");
    auto sub = subscribe(port, false, "aerolyn-fresh");
    ASSERT_TRUE(sub->wait_for(std::regex("aerolyn-fresh/availability online\n"), 30s)) << sub->output();

    auto tell = [&](float co2) {
        DecidedReading r = reading(co2, ReadingOutcome::stored);
        r.at.utc_ms = now_ms;
        publisher.reading_decided(r);
    };
    auto count = [&](const std::string& part) {
        const std::string out = sub->output();
        std::size_t n = 0;
        for (std::size_t at = out.find(part); at != std::string::npos; at = out.find(part, at + 1)) ++n;
        return n;
    };
    auto home_assistant_starts = [&] {
        ASSERT_EQ(run_command({"mosquitto_pub", "-h", "127.0.0.1", "-p", std::to_string(port), "-t", "homeassistant/status",
                               "-m", "online"})
                      .status,
                  0);
    };
    const std::string config = "homeassistant/sensor/aerolyn/rssi/config ", first = "aerolyn-fresh/state {\"co2\":900,";
    tell(900);
    ASSERT_TRUE(sub->wait_until([&](const std::string&) { return count(first) == 1; }, 30s)) << sub->output();

    // Nine minutes on: still fresh, sent again after the discovery.
    now_ms += 9 * 60 * 1000;
    home_assistant_starts();
    ASSERT_TRUE(sub->wait_until([&](const std::string&) { return count(config) == 2 && count(first) == 2; }, 30s))
        << sub->output();

    // Eleven minutes on: the discovery only. The next reading shows that nothing came between.
    now_ms += 2 * 60 * 1000;
    home_assistant_starts();
    ASSERT_TRUE(sub->wait_until([&](const std::string&) { return count(config) == 3; }, 30s)) << sub->output();
    tell(901);
    ASSERT_TRUE(sub->wait_for(std::regex(R"(aerolyn-fresh/state \{"co2":901,)"), 30s)) << sub->output();
    EXPECT_EQ(count(first), 2u) << sub->output();
    publisher.stop();
}

// Home Assistant set to keep its "online" retained: the subscription of each connect brings it
// back, and it must not start an announcement that subscribes and brings it back again. A burst of
// "online" is answered by one announcement.
TEST(mqtt_publisher, a_retained_online_and_a_burst_of_them_cost_one_announcement_each_in_a_minute) {
    LocalBroker broker;
    const int port = broker.port();
    auto say_online = [&](bool retained) {
        std::vector<std::string> argv{"mosquitto_pub", "-h", "127.0.0.1", "-p", std::to_string(port),
                                      "-t", "homeassistant/status", "-m", "online"};
        if (retained) argv.push_back("-r");
        ASSERT_EQ(run_command(argv).status, 0);
    };
    say_online(true);
    Reports reports;
    MqttPublisher publisher(reports.sink());
    auto sub = subscribe(port, false, "aerolyn-birth");
    publisher.start(broker_at(port, "aerolyn-birth"), "test");
    ASSERT_TRUE(sub->wait_for(std::regex("homeassistant/sensor/aerolyn/rssi/config \\{"), 30s)) << sub->output();

    // Read all along, so a flood would be seen whole.
    const auto listen = [&](std::chrono::seconds time) { sub->wait_until([](const std::string&) { return false; }, time); };
    listen(10s);
    for (int i = 0; i < 5; ++i) say_online(false);
    listen(50s);
    publisher.stop();
    ASSERT_TRUE(sub->wait_for(std::regex("aerolyn-birth/availability offline\n"), 30s)) << sub->output();

    const std::string out = sub->output();
    auto count = [&](const std::string& part) {
        std::size_t n = 0;
        for (std::size_t at = out.find(part); at != std::string::npos; at = out.find(part, at + 1)) ++n;
        return n;
    };
    EXPECT_EQ(count("homeassistant/sensor/aerolyn/co2/config {"), 2u) << out;
    EXPECT_EQ(count("aerolyn-birth/availability online"), 2u) << out;
    // The connect's and the burst's announcements, Home Assistant's own "online" and the "offline"
    // of the stop: nothing more came in the minute.
    EXPECT_LE(static_cast<std::size_t>(std::count(out.begin(), out.end(), '\n')), 40u) << out;
}

// A sensor quiet for the quiet time is told unavailable, so whoever subscribes later (Home
// Assistant after its restart) gets its retained state with "offline" beside it; its next reading
// makes it available again. A room that still sends stays available.
TEST(mqtt_publisher, a_quiet_sensor_is_unavailable_until_its_next_reading) {
    LocalBroker broker;
    const int port = broker.port();
    std::atomic<std::int64_t> now_ms{1'798'000'000'000};
    Reports reports;
    MqttPublisher publisher(reports.sink(), [&] { return now_ms.load(); });
    MqttConfig config = broker_at(port, "aerolyn-quiet");
    config.rooms = {{"Bedroom", "bedroom"}};
    publisher.start(config, "test");
    auto sub = subscribe(port, false, "aerolyn-quiet");
    // No reading yet since the start: nothing to show as current.
    ASSERT_TRUE(sub->wait_for(std::regex("aerolyn-quiet/sensor/availability offline\n"), 30s)) << sub->output();

    auto tell = [&](const char* room, float co2) {
        DecidedReading r = reading(co2, ReadingOutcome::stored);
        r.room = room;
        r.at.utc_ms = now_ms;
        publisher.reading_decided(r);
    };
    tell("", 900);
    tell("Bedroom", 700);
    ASSERT_TRUE(sub->wait_for(std::regex("aerolyn-quiet/sensor/availability online\naerolyn-quiet/state \\{\"co2\":900,"), 30s))
        << sub->output();
    ASSERT_TRUE(sub->wait_for(std::regex("aerolyn-quiet/rooms/bedroom/state \\{\"co2\":700,"), 30s)) << sub->output();

    now_ms += 6 * 60 * 1000;
    tell("Bedroom", 701);
    ASSERT_TRUE(sub->wait_for(std::regex("aerolyn-quiet/rooms/bedroom/state \\{\"co2\":701,"), 30s)) << sub->output();
    now_ms += 5 * 60 * 1000;
    ASSERT_TRUE(sub->wait_for(std::regex("aerolyn-quiet/sensor/availability online\n(.|\n)*aerolyn-quiet/sensor/availability offline\n"), 30s))
        << sub->output();

    auto later = subscribe(port, false, "aerolyn-quiet");
    ASSERT_TRUE(later->wait_for(std::regex("aerolyn-quiet/state \\{\"co2\":900,"), 30s)) << later->output();
    ASSERT_TRUE(later->wait_for(std::regex("aerolyn-quiet/rooms/bedroom/availability ([a-z]+)\n"), 30s)) << later->output();
    const auto first = later->wait_for(std::regex("aerolyn-quiet/sensor/availability ([a-z]+)\n"), 30s);
    EXPECT_EQ(first, "offline") << later->output();
    EXPECT_EQ(later->wait_for(std::regex("aerolyn-quiet/rooms/bedroom/availability ([a-z]+)\n"), 1s), "online") << later->output();

    tell("", 901);
    ASSERT_TRUE(later->wait_for(std::regex("aerolyn-quiet/sensor/availability online\naerolyn-quiet/state \\{\"co2\":901,"), 30s))
        << later->output();
    publisher.stop();
}

// After a restart the sensor that stored a reading within the quiet time is available at once, its
// state as stored; one quiet longer is not.
TEST(mqtt_publisher, a_reading_stored_before_the_start_is_available_only_while_fresh) {
    LocalBroker broker;
    const int port = broker.port();
    const std::int64_t now = 1'798'000'000'000;
    Reports reports;
    MqttPublisher publisher(reports.sink(), [&] { return now; });
    MqttConfig config = broker_at(port, "aerolyn-restart");
    config.rooms = {{"Bedroom", "bedroom"}};
    config.stored = {{"", 812, 45.5f, -67, now - 2 * 60 * 1000}, {"Bedroom", 640, 50, std::nullopt, now - 11 * 60 * 1000}};
    auto sub = subscribe(port, false, "aerolyn-restart");
    publisher.start(config, "test");
    EXPECT_EQ(sub->wait_for(std::regex("aerolyn-restart/sensor/availability ([a-z]+)\n"), 30s), "online") << sub->output();
    EXPECT_EQ(sub->wait_for(std::regex("aerolyn-restart/rooms/bedroom/availability ([a-z]+)\n"), 30s), "offline") << sub->output();
    EXPECT_TRUE(sub->wait_for(std::regex(R"(aerolyn-restart/state \{"co2":812,"humidity":45.5,"rssi":-67,)"), 30s)) << sub->output();
    publisher.stop();
    EXPECT_EQ(sub->output().find("\"co2\":640"), std::string::npos) << sub->output();
}
