// The health watch: state changes of storing, chart rebuilding and the sensor's readings, each
// told as one line of text.
#include "core/health_watch.h"

#include <cstdio>

#include "app/clock.h"

namespace aerolyn {

namespace {

std::string hh_mm(std::int64_t stamp) {
    const LocalDateTime t = civil_from_stamp(stamp);
    char text[8];
    std::snprintf(text, sizeof text, "%02d:%02d", t.hour % 100, t.minute % 100);
    return text;
}

}  // namespace

HealthWatch::HealthWatch(SharedState& state) : state_(state) {}

void HealthWatch::tell(const std::string& text, bool trouble) { state_.events->notice(text, trouble); }

void HealthWatch::reading_decided(const DecidedReading& reading) {
    // Another device, or a request no sensor would send, is no sign of ours; a room's readings
    // have their own files, and the window and the log watch the first sensor's.
    if (reading.outcome == ReadingOutcome::other_id || reading.outcome == ReadingOutcome::too_long ||
        !reading.room.empty())
        return;
    // Told under the lock, so the news of two threads never comes in the wrong order.
    std::lock_guard lock(mutex_);
    last_reading_ = unix_stamp(reading.at.local);
    if (quiet_) {
        quiet_ = false;
        tell("readings again", false);
    }
    const bool failed = reading.outcome == ReadingOutcome::append_failed;
    if ((failed || reading.outcome == ReadingOutcome::stored) && failed != append_failing_) {
        append_failing_ = failed;
        tell(failed ? "readings cannot be stored: " + reading.failure : "readings are stored again", failed);
    }
}

void HealthWatch::chart_built() {
    std::lock_guard lock(mutex_);
    if (!chart_failing_) return;
    chart_failing_ = false;
    tell("the chart page is rebuilt again", false);
}

void HealthWatch::chart_failed(const std::string& message) {
    std::lock_guard lock(mutex_);
    if (chart_failing_) return;
    chart_failing_ = true;
    tell("the chart page cannot be rebuilt after a reading: " + message, true);
}

void HealthWatch::tick(bool listening) {
    std::lock_guard lock(mutex_);
    const std::int64_t now = unix_stamp(state_.clock());
    if (!listening) {
        // Nobody can send while it does not listen: the count starts again with the server.
        last_reading_.reset();
        quiet_ = false;
        return;
    }
    if (!last_reading_) last_reading_ = now;
    if (quiet_ || now - *last_reading_ < QuietSeconds) return;
    quiet_ = true;
    tell("no reading since " + hh_mm(*last_reading_), true);
}

}  // namespace aerolyn
