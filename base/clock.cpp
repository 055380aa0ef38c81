// Local wall-clock time from the system, and the calendar arithmetic of time stamps.
#include "base/clock.h"

#include <time.h>

#include <algorithm>
#include <limits>
#include <mutex>
#include <string>

#include "base/text.h"

namespace aerolyn {

namespace {

// Days since 1970-01-01 of a proleptic Gregorian date (eras of 400 years, March-based years).
std::int64_t days_from_civil(std::int64_t y, int m, int d) {
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const std::int64_t yoe = y - era * 400;
    const int mp = (m + 9) % 12;  // March is 0
    const std::int64_t doy = (153 * mp + 2) / 5 + d - 1;
    const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

struct CivilDate {
    std::int64_t year;
    int month, day;
};

CivilDate civil_from_days(std::int64_t z) {
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const std::int64_t doe = z - era * 146097;
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int mp = static_cast<int>((5 * doy + 2) / 153);
    const int d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    const int m = mp < 10 ? mp + 3 : mp - 9;
    return {yoe + era * 400 + (m <= 2), m, d};
}

std::int64_t floor_div(std::int64_t a, std::int64_t b) {
    std::int64_t q = a / b;
    return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

}  // namespace

tm broken_down(const LocalDateTime& t) {
    tm out{};
    out.tm_year = t.year - 1900;
    out.tm_mon = t.month - 1;
    out.tm_mday = t.day;
    out.tm_hour = t.hour;
    out.tm_min = t.minute;
    out.tm_sec = t.second;
    return out;
}

std::int64_t utc_ms_of_local(const LocalDateTime& t) {
    tm local = broken_down(t);
    local.tm_isdst = -1;
    // With TZ unset, every mktime reloads the zone and frees the last one; one caller at a time
    // (glibc's own lock is invisible to the thread checker).
    static std::mutex zone;
    const time_t seconds = [&] {
        std::lock_guard lock(zone);
        return ::mktime(&local);
    }();
    return static_cast<std::int64_t>(seconds) * 1000 + t.millisecond;
}

Clock system_clock() {
    return Clock([] {
        timespec ts{};
        ::clock_gettime(CLOCK_REALTIME, &ts);
        tm local{};
        ::localtime_r(&ts.tv_sec, &local);
        LocalDateTime t;
        t.year = local.tm_year + 1900;
        t.month = local.tm_mon + 1;
        t.day = local.tm_mday;
        t.hour = local.tm_hour;
        t.minute = local.tm_min;
        t.second = std::min(local.tm_sec, 59);  // a leap second is held as :59
        t.millisecond = static_cast<int>(ts.tv_nsec / 1000000);
        return Instant{t, static_cast<std::int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000};
    });
}

std::int64_t unix_stamp(const LocalDateTime& t) {
    return days_from_civil(t.year, t.month, t.day) * SecondsPerDay + t.hour * 3600 + t.minute * 60 + t.second +
           (t.millisecond >= 500 ? 1 : 0);
}

LocalDateTime civil_from_stamp(std::int64_t stamp) {
    // Dates whose year does not fit an int are held at the nearest one that does.
    static const std::int64_t lowest = days_from_civil(std::numeric_limits<int>::min(), 1, 1) * SecondsPerDay;
    static const std::int64_t highest =
        days_from_civil(std::numeric_limits<int>::max(), 12, 31) * SecondsPerDay + SecondsPerDay - 1;
    stamp = std::clamp(stamp, lowest, highest);
    const std::int64_t days = floor_div(stamp, SecondsPerDay);
    const std::int64_t secs = stamp - days * SecondsPerDay;
    const CivilDate c = civil_from_days(days);
    LocalDateTime t;
    t.year = static_cast<int>(c.year);
    t.month = c.month;
    t.day = c.day;
    t.hour = static_cast<int>(secs / 3600);
    t.minute = static_cast<int>(secs / 60 % 60);
    t.second = static_cast<int>(secs % 60);
    return t;
}

void put_iso_date_time(std::string& out, std::int64_t stamp) {
    const LocalDateTime t = civil_from_stamp(stamp);
    std::string year = std::to_string(t.year);
    if (year.size() < 4 && t.year >= 0) year.insert(0, 4 - year.size(), '0');
    out += year;
    out += '-';
    append_two_digits(out, t.month);
    out += '-';
    append_two_digits(out, t.day);
    out += 'T';
    append_two_digits(out, t.hour);
    out += ':';
    append_two_digits(out, t.minute);
    out += ':';
    append_two_digits(out, t.second);
}

}  // namespace aerolyn
