// Many senders at once against the real server: every acknowledged reading is in the data file
// exactly once, with its own texts, and nothing else is.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <thread>

#include "server_fixture.h"

using namespace aerolyn;
using namespace aerolyn::testing;

TEST(reading_concurrency, every_acknowledged_reading_is_stored_exactly_once) {
    ServerFixture f;
    constexpr int Senders = 8, PerSender = 60;
    std::mutex mutex;
    std::map<std::string, std::string> acknowledged;  // left text -> the rest of its line
    std::atomic<int> other{0};
    std::vector<std::thread> senders;
    for (int t = 0; t < Senders; ++t)
        senders.emplace_back([&, t] {
            for (int i = 0; i < PerSender; ++i) {
                // Each value unique, and right and rssi tied to it, so a line mixing two readings shows.
                const std::string left = std::to_string(1000 + t * PerSender + i);
                const std::string right = std::to_string(20 + t) + "." + std::to_string(i % 10);
                const std::string rssi = "-" + left;
                auto a = http_get(f.port(), "/?id=co2_sensor&leftaxis=" + left + "&rightaxis=" + right + "&rssi=" + rssi);
                if (a.status == 404 && a.body == "\"Aerolyn\" received: co2_sensor,  " + left + ",   " + right) {
                    std::lock_guard lock(mutex);
                    acknowledged[left] = ";" + right + ";" + rssi;
                } else {
                    ++other;
                }
            }
        });
    for (auto& s : senders) s.join();

    EXPECT_EQ(other, 0);
    EXPECT_EQ(acknowledged.size(), std::size_t{Senders * PerSender});
    std::map<std::string, int> seen;
    for (const auto& line : split_lines(f.data())) {
        const auto first = line.find(';');
        const auto second = line.find(';', first + 1);
        ASSERT_NE(second, std::string::npos) << line;
        const std::string left = line.substr(first + 1, second - first - 1);
        ++seen[left];
        auto it = acknowledged.find(left);
        ASSERT_NE(it, acknowledged.end()) << "stored but never acknowledged: " << line;
        EXPECT_EQ(line.substr(second), it->second) << line;
    }
    for (const auto& [left, rest] : acknowledged) EXPECT_EQ(seen[left], 1) << left;
}

TEST(reading_concurrency, readings_waiting_together_are_stored_in_the_order_they_came) {
    ServerFixture f;
    constexpr int Readings = 4;  // as many as the server's handler threads
    std::vector<std::thread> senders;
    {
        std::unique_lock lock(f.state.DataLock);
        for (int i = 0; i < Readings; ++i) {
            senders.emplace_back([&f, i] {
                http_get(f.port(), "/?id=co2_sensor&leftaxis=" + std::to_string(100 + i) + "&rightaxis=50&rssi=-1");
            });
            // The next one is sent only once this one waits in the store.
            const bool waiting = eventually([&] { return f.store.readings_in_store() == static_cast<std::size_t>(i + 1); });
            EXPECT_TRUE(waiting) << i;
            if (!waiting) break;
        }
    }
    for (auto& s : senders) s.join();
    std::vector<std::string> lefts;
    for (const auto& line : split_lines(f.data())) lefts.push_back(line.substr(line.find(';') + 1, 3));
    EXPECT_EQ(lefts, (std::vector<std::string>{"100", "101", "102", "103"}));
}
