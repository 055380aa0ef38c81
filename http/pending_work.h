// A count of work still running (handlers, closes) that the server's stop waits for: the waiter
// sleeps on a condition until the count reaches zero, and the work that ends last wakes it.
#pragma once
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace aerolyn {

class PendingWork {
public:
    void add(int n = 1) { count_ += n; }
    void done() {
        // Only the last one, and only while someone waits, pays for the lock.
        if (count_.fetch_sub(1) == 1 && waiting_.load()) {
            std::lock_guard lock(mutex_);
            idle_.notify_all();
        }
    }
    // Whether the count reached zero before the deadline.
    bool wait_idle(std::chrono::steady_clock::time_point deadline) {
        std::unique_lock lock(mutex_);
        waiting_ = true;
        bool idle = idle_.wait_until(lock, deadline, [this] { return count_.load() == 0; });
        waiting_ = false;
        return idle;
    }

private:
    std::atomic<int> count_{0};
    std::atomic<bool> waiting_{false};
    std::mutex mutex_;
    std::condition_variable idle_;
};

}  // namespace aerolyn
