// Local wall-clock time, the injectable clock, and Unix time stamps of local time taken as UTC.
#pragma once
#include <cstdint>
#include <functional>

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

// The source of "now" as local wall-clock time; tests replace it.
using Clock = std::function<LocalDateTime()>;
Clock system_clock();

// Seconds since 1970-01-01 00:00:00 of the wall-clock time taken as UTC, rounded to the nearest
// second by its milliseconds (500 ms rounds up).
std::int64_t unix_stamp(const LocalDateTime& t);

// The calendar date and time of a stamp, no time-zone change (proleptic Gregorian).
LocalDateTime civil_from_stamp(std::int64_t stamp);

}  // namespace aerolyn
