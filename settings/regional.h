// The user's regional formats, read from the process's POSIX locale, and the texts built on them:
// regional time text, the reading of a typed time (read_time_text), the short-date text.
#pragma once
#include <string>
#include <string_view>

#include "base/clock.h"

namespace aerolyn {

struct Regional {
    char decimal_separator = '.';
    std::string time_separator = ":";
    bool clock24 = true;
    bool hour_leading_zero = true;
    std::string am = "AM";
    std::string pm = "PM";
    bool designator_first = false;         // "AM 7:05:00" rather than "7:05:00 AM"
    std::string short_date = "%d.%m.%Y";   // strftime pattern of the short date
};

// From LC_NUMERIC and LC_TIME of the current process locale (call setlocale first).
Regional regional_from_locale();

// The locale's own texts that regional_from_locale reads (nl_langinfo), so any locale's result can
// be worked out without that locale installed.
struct LocaleTexts {
    std::string radix = ".";          // RADIXCHAR
    std::string t_fmt = "%H:%M:%S";   // T_FMT
    std::string t_fmt_ampm;           // T_FMT_AMPM
    std::string am = "AM", pm = "PM"; // AM_STR, PM_STR
    std::string d_fmt = "%m/%d/%y";   // D_FMT
};
Regional regional_from_texts(const LocaleTexts& texts);

// hour, separator, 2-digit minute, separator, 2-digit second (+ designator on a 12-hour clock).
std::string regional_time_text(const Regional& r, const TimeOfDay& t);

// Reads a time typed in the regional format: an hour, then optionally the time separator and
// minutes, then seconds, then the decimal separator and milliseconds; a morning or afternoon
// designator before or after makes it a 12-hour time (1 to 12). Blanks may end it. Throws
// Error("'<text>' is not a valid time").
TimeOfDay read_time_text(const Regional& r, std::string_view text);

// The short date, then one blank and the regional time text unless the time is 00:00:00.
std::string regional_date_time_text(const Regional& r, const LocalDateTime& t);

// "HH:mm" with the regional time separator (the daily trim's comparison).
std::string hh_mm_text(const Regional& r, int hour, int minute);

}  // namespace aerolyn
