// Threads against each other: a settings snapshot and the current reading are each one whole
// write while written, and appends from many threads keep every line whole.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <set>
#include <thread>
#include <vector>

#include "state/current_reading.h"
#include "base/file_io.h"
#include "settings/settings_store.h"
#include "support/temp_dir.h"

namespace aerolyn {
namespace {

// Runs write() over and over on a thread of its own while read() runs on `readers` threads, until
// the reads that overlapped a write (a write ended between the read's start and its end) number
// `wanted` or a minute has passed; returns how many overlapped.
template <class Write, class Read>
int race(int readers, int wanted, Write write, Read read) {
    std::atomic<bool> stop{false};
    std::atomic<long> writes{0};
    std::atomic<int> overlapped{0};
    std::thread writer([&] {
        for (long i = 0; !stop; ++i) {
            write(i);
            ++writes;
        }
    });
    std::vector<std::thread> pool;
    for (int r = 0; r < readers; ++r)
        pool.emplace_back([&] {
            while (!stop) {
                const long before = writes.load();
                read();
                if (writes.load() != before) ++overlapped;
            }
        });
    const auto limit = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (overlapped < wanted && std::chrono::steady_clock::now() < limit) std::this_thread::yield();
    stop = true;
    writer.join();
    for (auto& t : pool) t.join();
    return overlapped;
}

// What the store's lock guards beyond each value: a snapshot is one whole set of settings, never
// some fields of one write and some of another. Two sets that differ in every field are written in
// turn while snapshots and single getters are read, until many reads have overlapped a write; the
// getters' reads are races that only ThreadSanitizer (the "concurrency" label) would show, since
// a lock-free string copy rarely tears visibly.
TEST(concurrency, a_snapshot_is_one_whole_write_of_the_settings) {
    // Texts moved in whole: g++ 12 warns wrongly at a literal assigned over a short string.
    Settings a, b;
    a.port_text = std::string("8841"), b.port_text = std::string(300, '9');
    a.device_id = std::string(500, 'a'), b.device_id = std::string("co2_sensor");
    a.days_text = std::string("5"), b.days_text = std::string("500");
    a.auto_start = true, b.auto_start = false;
    a.trim_time = {3, 0, 0, 0}, b.trim_time = {17, 35, 20, 0};
    SettingsStore s;
    s.replace(a);
    std::atomic<int> mixed{0}, torn{0};
    const int overlapped = race(3, 2000, [&](long i) { s.replace(i % 2 ? a : b); }, [&] {
        const Settings seen = s.snapshot();
        if (seen != a && seen != b) ++mixed;
        const std::string id = s.device_id();
        if (id != a.device_id && id != b.device_id) ++torn;
    });
    EXPECT_GE(overlapped, 2000);
    EXPECT_EQ(mixed.load(), 0);
    EXPECT_EQ(torn.load(), 0);
}

TEST(concurrency, current_reading_is_read_whole) {
    CurrentReading cr;
    std::atomic<int> torn{0};
    const int overlapped = race(
        1, 2000,
        [&](long i) {
            if (i % 2)
                cr.set({"812", "45.3", "-67", 812.0f, 45.3f});
            else
                cr.set({std::string(100, '9'), "10", "-1", 9.0f, 10.0f});
        },
        [&] {
            CurrentValues r = cr.get();
            bool first = r.LeftText == "812" && r.RightText == "45.3" && r.RssiText == "-67" && r.LeftValue == 812.0f;
            bool second = r.LeftText == std::string(100, '9') && r.RightText == "10" && r.LeftValue == 9.0f;
            bool initial = r.LeftText.empty() && r.LeftValue == 0.0f;
            if (!first && !second && !initial) ++torn;
        });
    EXPECT_GE(overlapped, 2000);
    EXPECT_EQ(torn.load(), 0);
}

TEST(concurrency, appends_from_many_threads_keep_every_line_whole) {
    testing::TempDir dir;
    const fs::path f = dir / "HCData.txt";
    constexpr int threads = 8, per_thread = 300;
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t)
        pool.emplace_back([&, t] {
            for (int i = 0; i < per_thread; ++i)
                append_file(f, std::to_string(t) + ";" + std::to_string(i) + ";" + std::string(64 + t, 'x') + "\r\n");
        });
    for (auto& th : pool) th.join();
    std::vector<std::string> lines = read_lines(f);
    ASSERT_EQ(lines.size(), static_cast<std::size_t>(threads * per_thread));
    std::set<std::string> seen;
    for (const auto& line : lines) {
        auto p1 = line.find(';'), p2 = line.find(';', p1 + 1);
        ASSERT_NE(p2, std::string::npos) << line;
        int t = std::stoi(line.substr(0, p1));
        EXPECT_EQ(line.substr(p2 + 1), std::string(64 + t, 'x'));
        seen.insert(line.substr(0, p2));
    }
    EXPECT_EQ(seen.size(), lines.size());
}

}  // namespace
}  // namespace aerolyn
