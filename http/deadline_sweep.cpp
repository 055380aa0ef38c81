// The watched connections and the one timer that closes those past their deadline.
#include "http/deadline_sweep.h"

#include <memory>
#include <vector>

#include "http/connection.h"

namespace aerolyn {

void DeadlineSweep::watch(Connection& c, Clock::time_point at) {
    c.deadline_ = at;
    if (!c.watched_) {
        c.watched_ = true;
        c.sweep_prev_ = nullptr;
        c.sweep_next_ = first_;
        if (first_) first_->sweep_prev_ = &c;
        first_ = &c;
    }
    // A timer that fires early only sweeps and arms again; one that is armed late is moved.
    if (!armed_ || at < armed_at_) arm(at);
}

void DeadlineSweep::forget(Connection& c) {
    if (!c.watched_) return;
    c.watched_ = false;
    if (c.sweep_prev_) c.sweep_prev_->sweep_next_ = c.sweep_next_;
    else first_ = c.sweep_next_;
    if (c.sweep_next_) c.sweep_next_->sweep_prev_ = c.sweep_prev_;
    c.sweep_prev_ = c.sweep_next_ = nullptr;
    // The timer stays as it is: moving it costs a system call, firing for nothing costs one wake.
}

void DeadlineSweep::arm(Clock::time_point at) {
    armed_ = true;
    armed_at_ = at;
    timer_.expires_at(at);
    timer_.async_wait([this](const std::error_code& ec) {
        if (ec) return;  // moved (a new wait follows) or the server stops
        armed_ = false;
        sweep();
    });
}

void DeadlineSweep::sweep() {
    const Clock::time_point now = Clock::now();
    std::vector<std::shared_ptr<Connection>> expired;
    Clock::time_point next = Clock::time_point::max();
    for (Connection* c = first_; c; c = c->sweep_next_) {
        if (c->deadline_ <= now) expired.push_back(c->shared_from_this());
        else if (c->deadline_ < next) next = c->deadline_;
    }
    for (auto& c : expired) c->close();
    if (next != Clock::time_point::max() && !armed_) arm(next);
}

}  // namespace aerolyn
