// Concurrent senders of readings for the benchmarks: each sends one reading after the other to the
// server for a while, and the run gives the rate and the time of each answer, connect to close.
#pragma once
#include <cstddef>
#include <functional>
#include <string>

namespace aerolyn::bench {

struct SenderRate {
    double per_second = 0, median_ms = 0, p99_ms = 0;
    std::size_t readings = 0;
};

// senders threads for about seconds (and at least at_least readings each); target(t, i) is the
// request target of sender t's i-th reading. A reading not answered as stored ends the benchmark.
SenderRate send_readings(int port, int senders, double seconds, std::size_t at_least,
                         const std::function<std::string(int t, std::size_t i)>& target);

}  // namespace aerolyn::bench
