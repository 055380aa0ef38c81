// A value that a writer replaces whole while readers go on with the one they took: a reader copies
// the pointer under a small lock and reads without it, so a replacement never changes what a
// reader holds.
#pragma once
#include <memory>
#include <mutex>
#include <utility>

namespace aerolyn {

template <class T>
class Published {
public:
    explicit Published(T value = {}) : value_(std::make_shared<const T>(std::move(value))) {}
    Published(const Published&) = delete;
    Published& operator=(const Published&) = delete;

    std::shared_ptr<const T> get() const {
        std::lock_guard lock(mutex_);
        return value_;
    }
    void set(T value) {
        std::shared_ptr<const T> next = std::make_shared<const T>(std::move(value));
        std::lock_guard lock(mutex_);
        value_.swap(next);  // the one replaced goes once the lock is left, or with its last reader
    }

private:
    mutable std::mutex mutex_;
    std::shared_ptr<const T> value_;
};

}  // namespace aerolyn
