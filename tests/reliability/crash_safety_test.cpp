// The core killed with SIGKILL at random moments while readings stream in and trims run every few
// milliseconds: after every kill the data file, both backups, the log and the chart page are whole,
// and every reading whose answer arrived is stored unless a trim rightly removed it.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <iostream>
#include <mutex>
#include <random>
#include <set>
#include <thread>

#include "reliability/reliability_support.h"
#include "support/http_client.h"
#include "support/temp_dir.h"

namespace {

using namespace aerolyn::testing;
using namespace std::chrono_literals;

std::int64_t real_ms() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

// The harness clock runs this much faster than the real one, so a day (the retention of a trim
// with 0 days kept) passes in 5 s.
constexpr std::int64_t speed_up = 17280;
constexpr std::int64_t day_ms = 86400 * 1000 / speed_up;

struct Sent {
    int seq;
    std::int64_t sent_ms;
};

// One device sending readings one after the other (as a real one does: a second sender could
// overwrite the current reading before the first one's append). Remembers the acknowledged ones.
class Device {
public:
    Device() : thread_([this] { run(); }) {}
    ~Device() {
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
            port_ = 0;
        }
        changed_.notify_all();
        thread_.join();
    }

    void aim_at(int port) {
        std::lock_guard lock(mutex_);
        port_ = port;
        changed_.notify_all();
    }

    // Stops sending and waits for the request in flight to end.
    void pause() {
        std::unique_lock lock(mutex_);
        port_ = 0;
        changed_.wait(lock, [this] { return !busy_; });
    }

    std::vector<Sent> acknowledged() {
        std::lock_guard lock(mutex_);
        return acked_;
    }
    // Waits until `count` readings in all were acknowledged; false when the time ran out first.
    bool wait_for_acknowledged(std::size_t count, std::chrono::milliseconds timeout) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] { return acked_.size() >= count; });
    }
    // Requests that reached a server, answered or cut off by a kill.
    int delivered() {
        std::lock_guard lock(mutex_);
        return delivered_;
    }

private:
    void run() {
        std::unique_lock lock(mutex_);
        for (;;) {
            changed_.wait(lock, [this] { return stop_ || port_ != 0; });
            if (stop_) return;
            const int port = port_;
            const int seq = ++seq_;
            busy_ = true;
            lock.unlock();
            const std::int64_t sent_ms = real_ms();
            bool acked = false, connected = false;
            try {
                const auto a = http_exchange(port, "GET /?id=co2_sensor&leftaxis=20&rightaxis=50&rssi=" +
                                                       std::to_string(seq) + " HTTP/1.1\r\n\r\n", 5);
                connected = true;
                acked = a.status == 404 && a.body == "\"Aerolyn\" received: co2_sensor,  20,   50";
            } catch (const std::exception&) {
                // Refused: the server is gone.
            }
            lock.lock();
            if (connected) ++delivered_;
            if (acked) acked_.push_back({seq, sent_ms});
            busy_ = false;
            changed_.notify_all();
        }
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    int port_ = 0;
    int seq_ = 0, delivered_ = 0;
    bool busy_ = false, stop_ = false;
    std::vector<Sent> acked_;
    std::thread thread_;
};

// Readings in file order, by their signal-strength text (the sequence number).
std::vector<int> stored_sequence(const fs::path& file, const std::string& name) {
    std::vector<int> seqs;
    if (!fs::exists(file)) return seqs;
    std::string problem;
    for (const auto& l : data_lines(file_bytes(file), problem)) {
        EXPECT_EQ(l.left, "20") << name;
        EXPECT_EQ(l.right, "50") << name;
        seqs.push_back(std::stoi(l.rssi));
    }
    EXPECT_EQ(problem, "") << name;
    EXPECT_TRUE(std::is_sorted(seqs.begin(), seqs.end()) && std::adjacent_find(seqs.begin(), seqs.end()) == seqs.end())
        << name << " holds readings out of order or twice";
    return seqs;
}

TEST(crash_safety, sigkill_at_random_moments_loses_no_acknowledged_reading_and_cuts_no_file) {
    TempDir dir;
    write_bytes(dir / "HighChart-template.htm", chart_template);
    const fs::path data = dir / "Data" / "HCData.txt";
    const std::int64_t base = real_ms() / 1000, start = real_ms();
    const unsigned seed = std::random_device{}();
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> run_ms(20, 250);
    std::cout << "random seed " << seed << "\n";

    Device device;
    constexpr int kills = 60;
    for (int round = 0; round < kills; ++round) {
        ChildProcess harness({AEROLYN_CRASH_HARNESS, dir.path().string(), std::to_string(base), std::to_string(start),
                              std::to_string(speed_up)});
        const auto port = harness.wait_for(std::regex(R"(^port ([0-9]+))"), 30s);
        ASSERT_TRUE(port) << "round " << round << ": no start\n" << harness.output();
        device.aim_at(std::stoi(*port));
        // Each round stores a few readings before its kill, however slow the build (a sanitizer's)
        // or the machine, so the rounds always add up to enough acknowledged readings.
        ASSERT_TRUE(device.wait_for_acknowledged(device.acknowledged().size() + 2, 60s))
            << "round " << round << ": no reading acknowledged\n" << harness.output();
        std::this_thread::sleep_for(std::chrono::milliseconds(run_ms(rng)));

        // Killed with requests, appends and trims under way; the device then stops for the checks.
        const std::int64_t killed_ms = real_ms();
        harness.kill_and_wait();
        device.pause();
        ASSERT_EQ(fault_report(harness.output()), "") << "round " << round;

        const auto stored = stored_sequence(data, "data file, round " + std::to_string(round));
        stored_sequence(dir / "Data" / "HCData.bak", "backup, round " + std::to_string(round));
        stored_sequence(dir / "Data" / "HCData.txtBAK", "trim backup, round " + std::to_string(round));
        const std::set<int> present(stored.begin(), stored.end());
        const int oldest = stored.empty() ? INT32_MAX : stored.front();
        for (const Sent& s : device.acknowledged()) {
            // A trim removes a line only once its stamp is a whole (fast) day old.
            const bool may_be_trimmed = s.seq < oldest && s.sent_ms < killed_ms - day_ms + 250;
            ASSERT_TRUE(present.count(s.seq) || may_be_trimmed)
                << "round " << round << ": acknowledged reading " << s.seq << " lost, sent "
                << killed_ms - s.sent_ms << " ms before the kill";
        }
        if (fs::exists(dir / "HighChart.htm")) {
            ASSERT_EQ(chart_page_problem(file_bytes(dir / "HighChart.htm")), "") << "round " << round;
        }
        std::string problem;
        for (const auto& line : whole_lines(file_bytes(dir / "Log.txt"), problem))
            ASSERT_NE(line.find("  DataFile trimmed."), std::string::npos) << line;
        ASSERT_EQ(problem, "") << "log, round " << round;
    }

    // Enough happened for the rounds to mean something: readings were stored and trims removed some.
    const auto acked = device.acknowledged();
    const auto stored = stored_sequence(data, "data file at the end");
    std::cout << kills << " kills, " << device.delivered() << " readings delivered, " << acked.size() << " acknowledged, "
              << stored.size() << " still stored\n";
    EXPECT_GT(acked.size(), 100u);
    ASSERT_FALSE(stored.empty());
    EXPECT_GT(stored.front(), acked.front().seq) << "no trim removed anything";
    EXPECT_TRUE(fs::exists(dir / "Data" / "HCData.txtBAK"));
}

}  // namespace
