// Time stamps of local wall-clock time taken as UTC, and the calendar date of a stamp.
#include "base/clock.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

namespace aerolyn {
namespace {

// Checks the conversion between calendar date-times and second stamps in both directions, the ISO
// text of a stamp, and the system clock that supplies date-times. Fixed points cover rounding,
// leap days and the ends of the range, a comparison with the C library covers the text, and a walk
// over every day from 1900 to 2299 covers the calendar between. Because local time is counted as
// if it were UTC, only the clock test needs a time zone, which it sets itself.
TEST(clock, stamp_rounds_to_the_nearest_second) {
    struct Case {
        LocalDateTime t;
        std::int64_t stamp;
    };
    const Case cases[] = {
        {{1970, 1, 1, 0, 0, 0, 0}, 0},
        {{1970, 1, 1, 0, 0, 0, 499}, 0},
        {{1970, 1, 1, 0, 0, 0, 500}, 1},
        {{2025, 3, 24, 12, 0, 0, 600}, 1742817601},
        {{2025, 3, 24, 12, 0, 0, 400}, 1742817600},
        {{2025, 3, 24, 23, 59, 59, 500}, 1742860800},  // rounds into the next day
        {{2038, 1, 19, 3, 14, 8, 0}, 2147483648LL},
        {{2000, 2, 29, 0, 0, 0, 0}, 951782400},
        {{1969, 12, 31, 23, 59, 59, 0}, -1},
        {{1969, 12, 31, 23, 59, 59, 500}, 0},
        {{1, 1, 1, 0, 0, 0, 0}, -62135596800LL},
        {{9999, 12, 31, 23, 59, 59, 0}, 253402300799LL},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(unix_stamp(c.t), c.stamp) << c.t.year << "-" << c.t.month << "-" << c.t.day;
        // A stamp holds whole seconds, so the date read back has millisecond 0; the way back can
        // only equal the input once its milliseconds are cleared.
        LocalDateTime whole = c.t;
        whole.millisecond = 0;
        EXPECT_EQ(civil_from_stamp(unix_stamp(whole)), whole);
    }
}

TEST(clock, civil_date_of_negative_and_huge_stamps) {
    EXPECT_EQ(civil_from_stamp(-1), (LocalDateTime{1969, 12, 31, 23, 59, 59, 0}));
    // Days before 1970 have to be counted downwards: -86401 is day -2 (-172800) plus 86399
    // seconds, hence 23:59:59 on 30 December. Division towards zero would land a day late.
    EXPECT_EQ(civil_from_stamp(-86400), (LocalDateTime{1969, 12, 31, 0, 0, 0, 0}));
    EXPECT_EQ(civil_from_stamp(-86401), (LocalDateTime{1969, 12, 30, 23, 59, 59, 0}));
    EXPECT_EQ(civil_from_stamp(951868799), (LocalDateTime{2000, 2, 29, 23, 59, 59, 0}));
    EXPECT_EQ(civil_from_stamp(4107542400LL), (LocalDateTime{2100, 3, 1, 0, 0, 0, 0}));  // 2100 is no leap year
    // Out of the calendar's reach the date is held at its ends, without overflow.
    LocalDateTime top = civil_from_stamp(INT64_MAX);
    EXPECT_EQ(top.year, INT32_MAX);
    EXPECT_EQ(top.month, 12);
    EXPECT_EQ(top.day, 31);
    LocalDateTime bottom = civil_from_stamp(INT64_MIN);
    EXPECT_EQ(bottom.year, INT32_MIN);
    EXPECT_EQ(bottom.month, 1);
    EXPECT_EQ(bottom.day, 1);
    // A date held at the end must map to one fixed stamp, so converting it there and back once
    // more changes nothing.
    EXPECT_EQ(unix_stamp(civil_from_stamp(unix_stamp(top))), unix_stamp(top));
}

TEST(clock, iso_date_time_is_the_stamps_calendar_in_four_digit_years) {
    for (std::int64_t stamp : {0LL, -1LL, 951868799LL, 1735689599LL, 4107542400LL}) {
        std::string ours;
        put_iso_date_time(ours, stamp);
        const std::time_t t = static_cast<std::time_t>(stamp);
        std::tm utc{};
        gmtime_r(&t, &utc);
        char theirs[40];
        std::strftime(theirs, sizeof theirs, "%Y-%m-%dT%H:%M:%S", &utc);
        EXPECT_EQ(ours, theirs) << stamp;
    }
    // Four digits always, where strftime would write the year 1 as "1".
    std::string early;
    put_iso_date_time(early, -62135596800LL);
    EXPECT_EQ(early, "0001-01-01T00:00:00");
}

TEST(clock, every_day_of_four_centuries_round_trips) {
    // Starts at 31 December 1899, so the first day of the walk already has a predecessor to be
    // compared with.
    LocalDateTime prev = civil_from_stamp(unix_stamp({1900, 1, 1, 0, 0, 0, 0}) - 86400);
    for (std::int64_t day = unix_stamp({1900, 1, 1, 0, 0, 0, 0}) / 86400; day < unix_stamp({2300, 1, 1, 0, 0, 0, 0}) / 86400;
         ++day) {
        // 3661 seconds are 01:01:01, which the packed form below shows as 10101; a mix-up of hour,
        // minute or second carries would change it.
        LocalDateTime t = civil_from_stamp(day * 86400 + 3661);
        ASSERT_EQ(unix_stamp(t), day * 86400 + 3661);
        ASSERT_EQ(t.hour * 10000 + t.minute * 100 + t.second, 10101);
        ASSERT_TRUE(t.day == prev.day + 1 || (t.day == 1 && (t.month == prev.month + 1 || (t.month == 1 && prev.month == 12))))
            << t.year << "-" << t.month << "-" << t.day;
        prev = t;
    }
}

TEST(clock, system_clock_is_local_wall_clock_time) {
    ::setenv("TZ", "UTC+5", 1);  // five hours behind UTC
    ::tzset();
    const std::int64_t before = static_cast<std::int64_t>(std::time(nullptr)) - 5 * 3600;
    const LocalDateTime now = system_clock()();
    const std::int64_t after = static_cast<std::int64_t>(std::time(nullptr)) - 5 * 3600;
    EXPECT_GE(unix_stamp(now), before);
    // The stamp rounds up from 500 milliseconds, while time() drops the fraction, so a reading at
    // 12:00:00.600 may lie one second past the later bound.
    EXPECT_LE(unix_stamp(now), after + 1);
    EXPECT_GE(now.millisecond, 0);
    EXPECT_LT(now.millisecond, 1000);
}

}  // namespace
}  // namespace aerolyn
