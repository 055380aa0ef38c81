// The health watch: state changes of storing, chart rebuilding and the sensor's readings, each
// told as one line of text.
#include "core/health_watch.h"

#include <cstdio>

#include "base/clock.h"

namespace aerolyn {

namespace {

std::string hh_mm(std::int64_t stamp) {
    const LocalDateTime t = civil_from_stamp(stamp);
    char text[8];
    std::snprintf(text, sizeof text, "%02d:%02d", t.hour % 100, t.minute % 100);
    return text;
}

// A sensor's text quoted in a notice: a line end or control byte must not start a line of its own.
std::string quoted_text(std::string_view text) {
    std::string out = "'";
    for (char c : text) out += static_cast<unsigned char>(c) < 0x20 || c == 0x7f ? '?' : c;
    return out + "'";
}

// Which parameter of a reading refused as too long; the id's value itself is never told.
const char* overlong_text(const DecidedReading& r) {
    if (r.id.size() > ReadingTextMax) return "id";
    if (r.texts.left.size() > ReadingTextMax) return "leftaxis";
    if (r.texts.right.size() > ReadingTextMax) return "rightaxis";
    return "rssi";
}

// Which refusal: a change of kind is told, the same kind with other values is not.
std::string refusal_kind(const DecidedReading& r) {
    switch (r.outcome) {
        case ReadingOutcome::too_long: return std::string(overlong_text(r)) + " too long";
        case ReadingOutcome::not_a_number: return r.left_value ? "humidity no number" : "CO2 no number";
        case ReadingOutcome::implausible: return r.left_value && *r.left_value <= 10 ? "CO2 implausible" : "humidity implausible";
        case ReadingOutcome::incomplete: return "incomplete";
        default: return {};
    }
}

}  // namespace

std::string refusal_reason(const DecidedReading& r) {
    switch (r.outcome) {
        case ReadingOutcome::not_a_number:
            if (!r.left_value) return "CO2 " + quoted_text(r.texts.left) + " is not a number";
            return "humidity " + quoted_text(r.texts.right) + " is not a number";
        case ReadingOutcome::implausible:
            if (r.left_value && *r.left_value <= 10) return "implausible: CO2 " + r.texts.left;
            return "implausible: humidity " + r.texts.right;
        case ReadingOutcome::incomplete: return "no signal strength (rssi)";
        case ReadingOutcome::too_long:
            return std::string("the ") + overlong_text(r) + " text is longer than " + std::to_string(ReadingTextMax) +
                   " bytes";
        default: return {};
    }
}

HealthWatch::HealthWatch(SharedState& state, std::string room) : state_(state), room_(std::move(room)) {}

void HealthWatch::tell(const std::string& text, bool trouble) {
    state_.events->notice(room_.empty() ? text : room_ + ": " + text, trouble);
}

void HealthWatch::reading_decided(const DecidedReading& reading) {
    // Each room's readings are its own watch's; an overlong one, whose id is not looked at, the
    // first sensor's.
    if (reading.room != room_) return;
    // Told under the lock, so the news of two threads never comes in the wrong order.
    std::lock_guard lock(mutex_);
    if (reading.outcome == ReadingOutcome::too_long) {
        // Told like a refusal, but it may be any device's, so it says nothing of the sensor's quiet.
        const std::string kind = refusal_kind(reading);
        if (kind != refusal_kind_) {
            refusal_kind_ = kind;
            tell("readings from the sensor are not stored: " + refusal_reason(reading), true);
        }
        return;
    }
    if (reading.outcome == ReadingOutcome::other_id) {
        // Another device is no sign of ours, but a sensor set up with another id looks like one
        // (a browser's "?v=2" carries no values and does not).
        const bool looks_like_a_sensor = !reading.texts.left.empty() || !reading.texts.right.empty();
        if (!other_id_ && looks_like_a_sensor) other_id_ = reading.id;
        // Before the sensor's first reading this is most likely the sensor itself, set up with
        // another id: said at once rather than after the quiet, and without the id.
        if (looks_like_a_sensor && !heard_since_start_ && !unknown_id_told_) {
            unknown_id_told_ = true;
            tell("readings come for a device id that is no sensor's", true);
        }
        return;
    }
    heard_since_start_ = true;
    last_reading_ = unix_stamp(reading.at.local);
    other_id_.reset();
    other_id_told_ = false;
    if (quiet_) {
        quiet_ = false;
        if (quiet_listener_) quiet_listener_(false);
        tell("readings again", false);
    }
    const bool failed = reading.outcome == ReadingOutcome::append_failed;
    const std::string kind = refusal_kind(reading);
    if (!kind.empty()) {
        if (kind != refusal_kind_) {
            refusal_kind_ = kind;
            tell("readings from the sensor are not stored: " + refusal_reason(reading), true);
        }
        return;
    }
    const bool was_refusing = !refusal_kind_.empty();
    refusal_kind_.clear();
    if ((failed || reading.outcome == ReadingOutcome::stored) && (failed != append_failing_ || was_refusing)) {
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
    chart_failures_.fetch_add(1, std::memory_order_relaxed);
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
        if (quiet_ && quiet_listener_) quiet_listener_(false);
        quiet_ = false;
        other_id_.reset();
        other_id_told_ = false;
        return;
    }
    if (!last_reading_) last_reading_ = now;
    if (now - *last_reading_ < QuietSeconds) return;
    if (!quiet_) {
        quiet_ = true;
        if (quiet_listener_) quiet_listener_(true);
        tell("no reading since " + hh_mm(*last_reading_), true);
    }
    if (other_id_ && !other_id_told_) {
        other_id_told_ = true;
        tell("readings come for another device id, " + quoted_text(*other_id_) +
                 ", and none for the configured one since " + hh_mm(*last_reading_),
             true);
    }
}

void HealthWatch::restore_last_reading(std::int64_t stamp) {
    std::lock_guard lock(mutex_);
    if (last_reading_) return;
    last_reading_ = stamp;
    // Quiet already: /metrics says so from the start; the log says it at the first tick.
    if (unix_stamp(state_.clock()) - stamp >= QuietSeconds && quiet_listener_) quiet_listener_(true);
}

}  // namespace aerolyn
