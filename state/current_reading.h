// The current reading: the last texts and numbers the sensor delivered, in memory only. Guarded so
// that each text and number is read and written whole.
#pragma once
#include <mutex>
#include <string>

namespace aerolyn {

// The current reading's texts and the last numbers they gave.
struct CurrentValues {
    std::string LeftText, RightText, RssiText;
    float LeftValue = 0, RightValue = 0;
};

class CurrentReading {
public:
    CurrentValues get() const {
        std::lock_guard lock(mutex_);
        return r_;
    }
    void set(const CurrentValues& r) {
        std::lock_guard lock(mutex_);
        r_ = r;
    }
    // Changes the reading in one step, so concurrent requests never mix their texts and numbers.
    template <class F>
    void update(F change) {
        std::lock_guard lock(mutex_);
        change(r_);
    }
    std::string rssi_text() const {
        std::lock_guard lock(mutex_);
        return r_.RssiText;
    }

private:
    mutable std::mutex mutex_;
    CurrentValues r_;
};

}  // namespace aerolyn
