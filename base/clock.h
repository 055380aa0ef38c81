// Local wall-clock time, the injectable clock, and Unix time stamps of local time taken as UTC.
#pragma once
#include <time.h>

#include <cstdint>
#include <functional>
#include <string>
#include <type_traits>

namespace aerolyn {

struct LocalDateTime {
    int year = 1970, month = 1, day = 1;  // month 1..12
    int hour = 0, minute = 0, second = 0, millisecond = 0;
    friend bool operator==(const LocalDateTime&, const LocalDateTime&) = default;
};

struct TimeOfDay {
    int hour = 0, minute = 0, second = 0, millisecond = 0;
    friend bool operator==(const TimeOfDay&, const TimeOfDay&) = default;
};

inline constexpr int SecondsPerDay = 86400;

constexpr TimeOfDay time_of_day(const LocalDateTime& t) { return {t.hour, t.minute, t.second, t.millisecond}; }

// Settings hold their times to the second.
constexpr TimeOfDay whole_seconds(TimeOfDay t) {
    t.millisecond = 0;
    return t;
}

// One moment as every part stamps it: the local wall-clock time (the data file, the log, the
// window) and the milliseconds since 1970 in UTC (/metrics, MQTT).
struct Instant {
    LocalDateTime local;
    std::int64_t utc_ms = 0;
};

// The C library's broken-down form of a wall-clock time (no weekday, no daylight saving flag).
tm broken_down(const LocalDateTime& t);

// The UTC milliseconds of a local wall-clock time, by the local time zone.
std::int64_t utc_ms_of_local(const LocalDateTime& t);

// The one source of "now" for everything that stamps a reading; tests replace it. A clock made
// from local wall-clock times alone takes their UTC by the local time zone.
class Clock {
public:
    explicit Clock(std::function<Instant()> now) : now_(std::move(now)) {}
    template <class F>
        requires std::is_invocable_r_v<LocalDateTime, F> && (!std::is_invocable_r_v<Instant, F>)
    Clock(F local) : now_([local = std::move(local)] {
                         const LocalDateTime t = local();
                         return Instant{t, utc_ms_of_local(t)};
                     }) {}

    Instant now() const { return now_(); }
    // The local wall-clock time of now.
    LocalDateTime operator()() const { return now_().local; }

private:
    std::function<Instant()> now_;
};
Clock system_clock();

// Seconds since 1970-01-01 00:00:00 of the wall-clock time taken as UTC, rounded to the nearest
// second by its milliseconds (500 ms rounds up).
std::int64_t unix_stamp(const LocalDateTime& t);

// The calendar date and time of a stamp, no time-zone change (proleptic Gregorian).
LocalDateTime civil_from_stamp(std::int64_t stamp);

// The stamp's date and time as ISO 8601 without a zone, "2025-03-01T14:05:09" (a year below 1000
// with leading zeros): the one date writer of the CSV and the MQTT payloads.
void put_iso_date_time(std::string& out, std::int64_t stamp);

}  // namespace aerolyn
