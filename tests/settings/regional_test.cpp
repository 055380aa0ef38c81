// Regional formats: the time and date texts, read_time_text, and what the POSIX
// locale gives.
#include "settings/regional.h"

#include <gtest/gtest.h>

#include <clocale>
#include <optional>

#include "base/error.h"

namespace aerolyn {
namespace {

// Checks the conversion between times and their regional texts in both directions, and how a
// Regional is built from a locale. The tests start from a default Regional, a 24-hour clock with a
// leading zero, or from this 12-hour variant, and change single fields. The same object then
// steers the writers, such as regional_time_text, and the reader read_time_text. A failed read
// throws Error, which read_or_none turns into nullopt so that good and bad texts fit into one
// table. Round trips tie the two directions together.
Regional twelve_hour() {
    Regional r;
    r.clock24 = false;
    r.hour_leading_zero = false;
    return r;
}

TEST(regional, time_text_follows_clock_leading_zero_and_designator_place) {
    Regional r24;
    Regional r24_no_zero;
    r24_no_zero.hour_leading_zero = false;
    Regional r12 = twelve_hour();
    Regional r12_first = twelve_hour();
    r12_first.designator_first = true;
    r12_first.am = "vorm.";
    r12_first.pm = "nachm.";
    Regional dotted;
    dotted.time_separator.assign(1, '.');

    struct Case {
        const Regional* r;
        TimeOfDay t;
        const char* text;
    };
    // On the 12-hour clock both hour 0 and hour 12 are written as 12, so 0:30 is "12:30:00 AM" and
    // 12:00 is "12:00:00 PM", while 19 becomes 7. Dropping the leading zero touches the hour
    // alone; minutes and seconds keep two digits. Milliseconds are cut, not rounded: 7:05:09 with
    // 999 ms stays at second 09.
    const Case cases[] = {
        {&r24, {7, 5, 9, 999}, "07:05:09"},
        {&r24, {0, 0, 0, 0}, "00:00:00"},
        {&r24, {23, 59, 59, 0}, "23:59:59"},
        {&r24_no_zero, {7, 5, 9, 0}, "7:05:09"},
        {&r24_no_zero, {17, 35, 20, 0}, "17:35:20"},
        {&r12, {0, 30, 0, 0}, "12:30:00 AM"},
        {&r12, {11, 59, 59, 0}, "11:59:59 AM"},
        {&r12, {12, 0, 0, 0}, "12:00:00 PM"},
        {&r12, {19, 5, 0, 0}, "7:05:00 PM"},
        {&r12_first, {19, 5, 0, 0}, "nachm. 7:05:00"},
        {&r12_first, {9, 5, 0, 0}, "vorm. 9:05:00"},
        {&dotted, {7, 30, 2, 0}, "07.30.02"},
    };
    for (const auto& c : cases) EXPECT_EQ(regional_time_text(*c.r, c.t), c.text);
}

TEST(regional, date_time_text_leaves_out_midnight) {
    Regional r;
    r.short_date = "%d.%m.%Y";
    EXPECT_EQ(regional_date_time_text(r, {2025, 3, 24, 7, 30, 2, 0}), "24.03.2025 07:30:02");
    // Midnight is judged by hour, minute and second. With 900 ms past it the time is still left
    // out, while one full second brings the whole time text back.
    EXPECT_EQ(regional_date_time_text(r, {2025, 3, 24, 0, 0, 0, 900}), "24.03.2025");
    EXPECT_EQ(regional_date_time_text(r, {2025, 3, 24, 0, 0, 1, 0}), "24.03.2025 00:00:01");
    r.short_date = "%m/%d/%y";
    r.clock24 = false;
    // The date pattern uses strftime letters, so %y gives "25" for 2025. Hour 13 becomes "01"
    // because the leading zero is still on.
    EXPECT_EQ(regional_date_time_text(r, {2025, 12, 1, 13, 0, 0, 0}), "12/01/25 01:00:00 PM");
}

TEST(regional, hh_mm_text_has_two_digit_hour_and_minute) {
    // hh_mm_text takes just the separator from the formats: even with a 12-hour clock and no
    // leading zero, 7:05 is "07:05" and hour 23 stays 23.
    Regional r = twelve_hour();
    EXPECT_EQ(hh_mm_text(r, 7, 5), "07:05");
    EXPECT_EQ(hh_mm_text(r, 23, 0), "23:00");
    r.time_separator.assign(1, '.');
    EXPECT_EQ(hh_mm_text(r, 0, 59), "00.59");
}

// Checks the error message on every failure, so the tables need only say nullopt. The message
// quotes the text exactly as passed in, blanks included. An exception of another type is not
// caught and fails the test.
std::optional<TimeOfDay> read_or_none(const Regional& r, const std::string& text) {
    try {
        return read_time_text(r, text);
    } catch (const Error& e) {
        EXPECT_EQ(e.what(), "'" + text + "' is not a valid time");
        return std::nullopt;
    }
}

// A time text and what it reads as under the given formats; nullopt for a failed read.
struct TimeTextCase {
    const char* text;
    std::optional<TimeOfDay> t;
};

// The array length N is deduced, so rows can be added to a table without keeping a count.
template <std::size_t N>
void expect_reads(const Regional& r, const TimeTextCase (&cases)[N]) {
    for (const auto& c : cases) EXPECT_EQ(read_or_none(r, c.text), c.t) << "text '" << c.text << "'";
}

TEST(time_text, reads_hours_minutes_seconds_milliseconds_and_designators) {
    Regional r;  // ":" and "."
    // An hour alone is a full time, but a separator must be followed by digits, so "12:" fails.
    // One designator may stand before or after, with or without a blank, and then the hour must be
    // 1 to 12: "12:30 AM" is 0:30 and "13:00 PM" fails. Digits after the decimal separator count
    // milliseconds, not a fraction, so ".5" is 5 ms and ".1000" is out of range. Blanks are
    // skipped, a tab is not. A number too large for an int must fail instead of wrapping round.
    const TimeTextCase cases[] = {
        {"7:05 PM", TimeOfDay{19, 5, 0, 0}},
        {"19:05", TimeOfDay{19, 5, 0, 0}},
        {"12:30 AM", TimeOfDay{0, 30, 0, 0}},
        {"12:30 PM", TimeOfDay{12, 30, 0, 0}},
        {"13:00 PM", std::nullopt},
        {"0:30 AM", std::nullopt},
        {"", std::nullopt},
        {"   ", std::nullopt},
        {"17:35:20", TimeOfDay{17, 35, 20, 0}},
        {"17:35:20.250", TimeOfDay{17, 35, 20, 250}},
        {"17:35:20.5", TimeOfDay{17, 35, 20, 5}},
        {"17:35:20.1000", std::nullopt},
        {"17:35:20.", std::nullopt},
        {"17", TimeOfDay{17, 0, 0, 0}},
        {"7 pm", TimeOfDay{19, 0, 0, 0}},
        {"PM 7:05", TimeOfDay{19, 5, 0, 0}},
        {"am 12:00:00", TimeOfDay{0, 0, 0, 0}},
        {"pM7:05", TimeOfDay{19, 5, 0, 0}},
        {"  7 : 05 : 09   pm  ", TimeOfDay{19, 5, 9, 0}},
        {"007:005", TimeOfDay{7, 5, 0, 0}},
        {"23:59:59.999", TimeOfDay{23, 59, 59, 999}},
        {"24:00", std::nullopt},
        {"12:60", std::nullopt},
        {"12:00:60", std::nullopt},
        {"12:", std::nullopt},
        {"12::00", std::nullopt},
        {":30", std::nullopt},
        {"12:30:", std::nullopt},
        {"PM 7:05 PM", std::nullopt},
        {"7:05 XM", std::nullopt},
        {"7:05:00 PM x", std::nullopt},
        {"12.30", std::nullopt},
        {"\t12:30", std::nullopt},
        {"99999999999:00", std::nullopt},
        {"-1:00", std::nullopt},
    };
    expect_reads(r, cases);
}

TEST(time_text, uses_the_regional_separators_and_designators_without_regard_to_case) {
    Regional r;
    r.time_separator.assign(1, '.');
    r.decimal_separator = ',';
    r.am = "vorm.";
    r.pm = "Nachm.";
    const TimeTextCase cases[] = {
        {"7.05 nachm.", TimeOfDay{19, 5, 0, 0}},
        {"VORM. 12.30", TimeOfDay{0, 30, 0, 0}},
        {"7.05 PM", TimeOfDay{19, 5, 0, 0}},
        {"7.05.09,120", TimeOfDay{7, 5, 9, 120}},
        {"7:05", std::nullopt},
        {"7.05.09.120", std::nullopt},
        {"7.05 nachm", std::nullopt},
    };
    expect_reads(r, cases);
}

TEST(time_text, what_is_written_reads_back) {
    Regional r12 = twelve_hour();
    r12.designator_first = true;
    for (const Regional& r : {Regional{}, twelve_hour(), r12}) {
        // The times have no milliseconds because the writer drops them and equality would fail.
        // Hours 0 and 12 are included because both are written as 12 and only the designator tells
        // them apart.
        for (TimeOfDay t : {TimeOfDay{0, 0, 0, 0}, TimeOfDay{12, 0, 1, 0}, TimeOfDay{23, 59, 59, 0}, TimeOfDay{9, 8, 7, 0}})
            EXPECT_EQ(read_time_text(r, regional_time_text(r, t)), t) << regional_time_text(r, t);
    }
}

TEST(regional, c_locale_gives_a_24_hour_clock_with_colon_and_dot) {
    // setlocale acts on the whole process. Choosing "C" makes the expected values independent of
    // the machine's own locale.
    std::setlocale(LC_ALL, "C");
    Regional r = regional_from_locale();
    EXPECT_EQ(r.decimal_separator, '.');
    EXPECT_EQ(r.time_separator, ":");
    EXPECT_TRUE(r.clock24);
    EXPECT_TRUE(r.hour_leading_zero);
    EXPECT_EQ(r.am, "AM");
    EXPECT_EQ(r.pm, "PM");
    EXPECT_EQ(r.short_date, "%m/%d/%y");
    EXPECT_EQ(regional_time_text(r, {7, 5, 0, 0}), "07:05:00");
}

TEST(regional, locale_texts_give_clock_separator_zero_and_designator_place) {
    struct Case {
        const char* name;
        LocaleTexts texts;
        TimeOfDay t;
        const char* time_text;
        char decimal;
    };
    // The texts are, in order, the decimal separator, the time format, the 12-hour time format,
    // both designators and the date format. "%T" stands for %H:%M:%S, and "%r" leads to the third
    // text. The hour letter settles clock and leading zero: %l, %k and %-H give no zero. Whatever
    // stands between hour and minute becomes the one separator, used before the seconds too, as
    // the "hour letter alone" row shows. A decimal separator of several bytes does not fit the
    // single char and gives '.'.
    const Case cases[] = {
        {"de_DE", {",", "%T", "", "", "", "%d.%m.%Y"}, {7, 5, 9, 0}, "07:05:09", ','},
        {"en_US", {".", "%r", "%I:%M:%S %p", "AM", "PM", "%m/%d/%Y"}, {19, 5, 9, 0}, "07:05:09 PM", '.'},
        {"fi_FI", {",", "%H.%M.%S", "", "", "", "%d.%m.%Y"}, {7, 5, 9, 0}, "07.05.09", ','},
        {"no zero, 12 h", {".", "%l:%M:%S %p", "", "am", "pm", "%D"}, {0, 5, 9, 0}, "12:05:09 am", '.'},
        {"no zero, 24 h", {".", "%k:%M:%S", "", "", "", "%D"}, {7, 5, 9, 0}, "7:05:09", '.'},
        {"glibc no-pad flag", {".", "%-H:%M:%S", "", "", "", "%D"}, {7, 5, 9, 0}, "7:05:09", '.'},
        {"designator first", {".", "%p %I:%M:%S", "", "AM", "PM", "%D"}, {13, 5, 9, 0}, "PM 01:05:09", '.'},
        {"hour letter alone", {".", "%H\xe6\x97\xb6%M\xe5\x88\x86%S", "", "", "", "%D"}, {7, 5, 9, 0},
         "07\xe6\x97\xb6" "05\xe6\x97\xb6" "09", '.'},
        {"multi-byte radix", {"\xd9\xab", "%H:%M:%S", "", "", "", "%D"}, {7, 5, 9, 0}, "07:05:09", '.'},
    };
    for (const auto& c : cases) {
        Regional r = regional_from_texts(c.texts);
        EXPECT_EQ(regional_time_text(r, c.t), c.time_text) << c.name;
        EXPECT_EQ(r.decimal_separator, c.decimal) << c.name;
        // The date format is kept as the locale gives it; even "%D" is not expanded.
        EXPECT_EQ(r.short_date, c.texts.d_fmt) << c.name;
        // Several rows have no designators of their own, and am must still be filled in.
        EXPECT_FALSE(r.am.empty()) << c.name;
        EXPECT_EQ(read_time_text(r, regional_time_text(r, c.t)), c.t) << c.name;
    }
}

}  // namespace
}  // namespace aerolyn
