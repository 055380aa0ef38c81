// The benchmarks' concurrent senders of readings.
#include "bench/support/sender_run.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#include "support/http_client.h"

namespace aerolyn::bench {

// Each sender thread times its own requests and merges them into ms as it ends; the figures are
// worked out after all have joined. target is called from several threads at once, and at least
// one reading must be taken, since the median indexes into ms.
SenderRate send_readings(int port, int senders, double seconds, std::size_t at_least,
                         const std::function<std::string(int t, std::size_t i)>& target) {
    using steady = std::chrono::steady_clock;
    const auto start = steady::now();
    const auto until = start + std::chrono::duration<double>(seconds);
    std::mutex mutex;
    std::vector<double> ms;
    std::atomic<bool> failed{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < senders; ++t)
        threads.emplace_back([&, t] {
            std::vector<double> mine;
            // Runs on past the deadline until at_least readings are sent.
            for (std::size_t i = 0; steady::now() < until || i < at_least; ++i) {
                const auto sent = steady::now();
                // A 404 is the answer that counts as stored here; a failure ends the benchmark
                // only after the join.
                if (testing::http_get(port, target(t, i)).status != 404) failed = true;
                mine.push_back(std::chrono::duration<double, std::milli>(steady::now() - sent).count());
            }
            std::lock_guard lock(mutex);
            ms.insert(ms.end(), mine.begin(), mine.end());
        });
    for (auto& t : threads) t.join();
    if (failed) {
        std::fprintf(stderr, "a reading was not answered as stored\n");
        std::exit(1);
    }
    SenderRate r;
    r.readings = ms.size();
    // Divides by the time really elapsed, overrun included, not by seconds.
    r.per_second = static_cast<double>(ms.size()) / std::chrono::duration<double>(steady::now() - start).count();
    std::sort(ms.begin(), ms.end());
    r.median_ms = ms[ms.size() / 2];
    // With 200 readings this is index 198, the second longest.
    r.p99_ms = ms[std::min(ms.size() - 1, ms.size() * 99 / 100)];
    return r;
}

}  // namespace aerolyn::bench
