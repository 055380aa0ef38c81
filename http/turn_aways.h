// The connections the server turns away, counted, and the trouble told to the handler once when it
// begins and once when a minute has passed without another.
#pragma once
#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>

#include "http/request_handling.h"

namespace aerolyn {

class TurnAways {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::seconds Quiet{60};

    explicit TurnAways(RequestHandling& handler) : handler_(handler) {}

    // One more connection turned away (or an accept that failed).
    void note();
    // A connection taken in: ends a trouble that has been quiet for a minute.
    void note_taken();
    std::uint64_t count() const { return count_.load(std::memory_order_relaxed); }

private:
    RequestHandling& handler_;
    std::atomic<std::uint64_t> count_{0};
    std::atomic<bool> trouble_{false};  // read without the mutex on every accept
    std::mutex mutex_;
    Clock::time_point last_{};
};

}  // namespace aerolyn
