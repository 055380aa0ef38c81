// Threads that run until a flag is set, stopped and joined when the scope ends, so a check that
// returns early never leaves a thread running past the test.
#pragma once
#include <atomic>
#include <thread>
#include <utility>
#include <vector>

namespace aerolyn::testing {

class StoppedThreads {
public:
    StoppedThreads() = default;
    StoppedThreads(const StoppedThreads&) = delete;
    StoppedThreads& operator=(const StoppedThreads&) = delete;
    ~StoppedThreads() { stop(); }

    // Starts body(stop_flag) on a thread of its own; it should return once the flag is set.
    template <class F>
    void start(F body) {
        threads_.emplace_back([this, body = std::move(body)] { body(stop_); });
    }
    bool stopped() const { return stop_; }
    void stop() {
        stop_ = true;
        for (auto& t : threads_)
            if (t.joinable()) t.join();
    }

private:
    std::atomic<bool> stop_{false};
    std::vector<std::thread> threads_;
};

}  // namespace aerolyn::testing
