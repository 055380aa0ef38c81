// The deadlines of one I/O thread's connections that wait (for the rest of a request, or for room
// to write the answer): one timer for all of them, armed only while some connection waits, so a
// connection answered at once costs no timer call at all.
#pragma once
#include <asio.hpp>

#include <chrono>

namespace aerolyn {

class Connection;

class DeadlineSweep {
public:
    using Clock = std::chrono::steady_clock;

    explicit DeadlineSweep(asio::io_context& io) : timer_(io) {}
    DeadlineSweep(const DeadlineSweep&) = delete;
    DeadlineSweep& operator=(const DeadlineSweep&) = delete;

    // The connection waits until `at`; past it the sweep closes it. Called again, it moves the
    // deadline. On the thread's own executor, like everything here.
    void watch(Connection& c, Clock::time_point at);
    void forget(Connection& c);
    void cancel() { timer_.cancel(); }

private:
    void arm(Clock::time_point at);
    void sweep();

    asio::steady_timer timer_;
    Connection* first_ = nullptr;  // the watched connections, linked through their own fields
    bool armed_ = false;
    Clock::time_point armed_at_{};
};

}  // namespace aerolyn
