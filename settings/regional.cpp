// Regional formats from the POSIX locale, the regional time and date texts, and the time-text
// reading rule.
#include "settings/regional.h"

#include <langinfo.h>

#include <cstdint>
#include <ctime>
#include <string>

#include "base/error.h"
#include "base/text.h"

namespace aerolyn {

namespace {

// Fetches one text of the current locale and copies it at once, as nl_langinfo may reuse its
// storage on a later call. A null becomes an empty string, for which regional_from_texts keeps its
// default.
std::string langinfo(nl_item item) {
    const char* s = ::nl_langinfo(item);
    return s ? s : "";
}

// Expands the composite conversions that hide the hour's form.
std::string expand_time_format(const std::string& fmt, const std::string& ampm_fmt) {
    std::string out;
    for (std::size_t i = 0; i < fmt.size(); ++i) {
        // Only a letter directly after the "%" is looked at. Anything else, such as "%-I" or a "%"
        // that ends the format, is copied unchanged.
        if (fmt[i] == '%' && i + 1 < fmt.size()) {
            char k = fmt[i + 1];
            if (k == 'T') {
                out += "%H:%M:%S";
                ++i;
                continue;
            }
            if (k == 'R') {
                out += "%H:%M";
                ++i;
                continue;
            }
            if (k == 'r') {
                // A 12-hour format that itself holds "%r" would bring back the conversion being
                // replaced, and read_time_format finds no hour in "%r". The usual POSIX form
                // stands in for it, as it does for an empty one.
                out += ampm_fmt.empty() || ampm_fmt.find("%r") != std::string::npos ? "%I:%M:%S %p" : ampm_fmt;
                ++i;
                continue;
            }
        }
        out += fmt[i];
    }
    return out;
}

// Works out the clock's form from the first hour conversion and the first designator in fmt.
// "%I:%M:%S %p" gives a 12-hour clock, a leading zero, the separator ":" and the designator last.
// It expects fmt to have gone through expand_time_format.
void read_time_format(Regional& r, const std::string& fmt) {
    // Position and form of the hour conversion (flags like "-", "_", "0" and the E/O modifiers
    // may stand between "%" and its letter).
    std::size_t hour_at = std::string::npos, hour_end = 0, ampm_at = std::string::npos;
    char hour_kind = 0;
    bool no_pad = false;
    for (std::size_t i = 0; i < fmt.size(); ++i) {
        if (fmt[i] != '%') continue;
        std::size_t j = i + 1;
        bool flag_no_pad = false;
        while (j < fmt.size() && (fmt[j] == '-' || fmt[j] == '_' || fmt[j] == '0' || fmt[j] == '^' || fmt[j] == '#' ||
                                  fmt[j] == 'E' || fmt[j] == 'O')) {
            if (fmt[j] == '-' || fmt[j] == '_') flag_no_pad = true;
            ++j;
        }
        if (j >= fmt.size()) break;
        char k = fmt[j];
        // Only the first hour counts; a later one changes neither the clock's form nor the place
        // where the separator is looked for.
        if ((k == 'H' || k == 'I' || k == 'k' || k == 'l') && hour_at == std::string::npos) {
            hour_at = i;
            hour_end = j + 1;
            hour_kind = k;
            no_pad = flag_no_pad;
        } else if ((k == 'p' || k == 'P') && ampm_at == std::string::npos) {
            ampm_at = i;
        }
        // Goes on after the conversion's letter, so the second "%" of "%%" is not taken for the
        // start of another conversion.
        i = j;
    }
    // Without an hour conversion nothing is known of the clock, and r keeps its defaults.
    if (hour_at == std::string::npos) return;
    r.clock24 = hour_kind == 'H' || hour_kind == 'k';
    // "%k" and "%l" pad with a blank, so they count as having no leading zero, like "%-H" and
    // "%_I".
    r.hour_leading_zero = (hour_kind == 'H' || hour_kind == 'I') && !no_pad;
    r.designator_first = !r.clock24 && ampm_at != std::string::npos && ampm_at < hour_at;
    // The separator is the literal text between the hour and the next conversion.
    std::size_t next = fmt.find('%', hour_end);
    // For "%H.%M.%S" the hour ends at 2 and the next "%" is at 3, which gives ".". When no
    // conversion follows, the rest of the format is taken.
    std::string sep = fmt.substr(hour_end, next == std::string::npos ? std::string::npos : next - hour_end);
    // An empty separator is not taken over: literal() never matches an empty word, so no minutes
    // could be read.
    if (!sep.empty()) r.time_separator = sep;
}

std::string two_digits(int v) {
    std::string s = std::to_string(v);
    return s.size() < 2 ? "0" + s : s;
}

// A cursor over the typed text: each reading method skips blanks, then moves i past what it
// matched. When nothing matches, i stays behind the blanks. It holds a reference and a view, so
// the Regional and the text must outlive it.
struct TimeReader {
    const Regional& r;
    std::string_view s;
    std::size_t i = 0;

    void skip_blanks() {
        while (i < s.size() && s[i] == ' ') ++i;
    }
    // 0: none, 1: morning, 2: afternoon. The longest matching form wins.
    int designator() {
        skip_blanks();
        const std::string_view forms[] = {r.am, "AM", r.pm, "PM"};
        int kind = 0;
        std::size_t len = 0;
        for (int f = 0; f < 4; ++f) {
            // The size test keeps an empty form from matching and lets a longer form replace a
            // shorter one. If the locale's morning text were "A", a typed "AM" would still be
            // taken whole, leaving no "M" behind. Of two matching forms equally long, the earlier
            // in the list wins.
            if (forms[f].size() > len && starts_with_ignoring_case(s.substr(i), forms[f])) {
                kind = f < 2 ? 1 : 2;
                len = forms[f].size();
            }
        }
        i += len;
        return kind;
    }
    bool literal(std::string_view word) {
        skip_blanks();
        if (word.empty() || s.substr(i, word.size()) != word) return false;
        i += word.size();
        return true;
    }
    bool number(std::int64_t& v) {
        skip_blanks();
        std::size_t start = i;
        v = 0;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
            // Digits past the limit are consumed but no longer added, so v stays below 10,000,000
            // and cannot overflow however many are typed. Such a value still fails the range
            // checks in read_time_text.
            if (v < 1000000) v = v * 10 + (s[i] - '0');
            ++i;
        }
        return i > start;
    }
};

}  // namespace

Regional regional_from_texts(const LocaleTexts& texts) {
    Regional r;
    // The separator is held as one char, so a radix of several bytes is passed over and "." stays.
    if (texts.radix.size() == 1) r.decimal_separator = texts.radix[0];
    read_time_format(r, expand_time_format(texts.t_fmt.empty() ? "%H:%M:%S" : texts.t_fmt, texts.t_fmt_ampm));
    // A locale without designators still reads "AM"/"PM"; an empty one would match anything.
    if (!texts.am.empty()) r.am = texts.am;
    if (!texts.pm.empty()) r.pm = texts.pm;
    if (!texts.d_fmt.empty()) r.short_date = texts.d_fmt;
    return r;
}

Regional regional_from_locale() {
    LocaleTexts t;
    t.radix = langinfo(RADIXCHAR);
    t.t_fmt = langinfo(T_FMT);
    t.t_fmt_ampm = langinfo(T_FMT_AMPM);
    t.am = langinfo(AM_STR);
    t.pm = langinfo(PM_STR);
    t.d_fmt = langinfo(D_FMT);
    return regional_from_texts(t);
}

std::string regional_time_text(const Regional& r, const TimeOfDay& t) {
    int hour = t.hour;
    if (!r.clock24) {
        // The 12-hour clock has no hour 0: 0 and 12 both show as 12, and 13 shows as 1. Thus
        // 00:05:09 becomes "12:05:09 AM" with the default designators and a leading zero.
        hour %= 12;
        if (hour == 0) hour = 12;
    }
    std::string text = r.hour_leading_zero ? two_digits(hour) : std::to_string(hour);
    text += r.time_separator + two_digits(t.minute) + r.time_separator + two_digits(t.second);
    if (!r.clock24) {
        // Chosen by t.hour, as the local hour has already lost its half of the day.
        const std::string& designator = t.hour < 12 ? r.am : r.pm;
        text = r.designator_first ? designator + " " + text : text + " " + designator;
    }
    return text;
}

TimeOfDay read_time_text(const Regional& r, std::string_view text) {
    auto fail = [&]() -> TimeOfDay { throw Error("'" + std::string(text) + "' is not a valid time"); };
    TimeReader in{r, text};
    std::int64_t hour = 0, minute = 0, second = 0, ms = 0;

    // A designator is looked for before the hour, and after the time only if none stood here. With
    // one at both ends the second stays unread, and the text is refused as not fully consumed.
    int designator = in.designator();
    if (!in.number(hour)) return fail();
    if (in.literal(r.time_separator)) {
        if (!in.number(minute)) return fail();
        if (in.literal(r.time_separator)) {
            if (!in.number(second)) return fail();
            // The digits are a count of milliseconds, not a decimal fraction: ".500" is 500 ms and
            // ".5" is 5 ms. A decimal separator without digits after it is an error.
            if (in.literal(std::string_view(&r.decimal_separator, 1)) && !in.number(ms)) return fail();
        }
    }
    if (designator == 0) designator = in.designator();
    in.skip_blanks();
    if (in.i != text.size()) return fail();

    if (designator != 0) {
        if (hour < 1 || hour > 12) return fail();
        // 12 counts as 0 before the afternoon's 12 hours are added, so 12 AM gives 0, 12 PM gives
        // 12 and 7 PM gives 19.
        if (hour == 12) hour = 0;
        if (designator == 2) hour += 12;
    }
    // Negative values cannot occur, as number() reads digits only. The upper limits also make the
    // casts to int lossless.
    if (hour >= 24 || minute >= 60 || second >= 60 || ms >= 1000) return fail();
    return TimeOfDay{static_cast<int>(hour), static_cast<int>(minute), static_cast<int>(second), static_cast<int>(ms)};
}

std::string regional_date_time_text(const Regional& r, const LocalDateTime& t) {
    std::tm tm = broken_down(t);
    // Weekday for patterns that name it; 1970-01-01 was a Thursday.
    std::int64_t days = unix_stamp(LocalDateTime{t.year, t.month, t.day, 0, 0, 0, 0}) / SecondsPerDay;
    // The remainder is negative for days before 1970, hence the added 7. Day -1 gives (-1 + 7 + 4)
    // % 7 = 3, a Wednesday; day 0 gives 4, the Thursday.
    tm.tm_wday = static_cast<int>(((days % 7) + 7 + 4) % 7);

    std::string text;
    if (!r.short_date.empty()) {
        char buf[256];
        std::size_t n = std::strftime(buf, sizeof buf, r.short_date.c_str(), &tm);
        // strftime returns 0 when the result does not fit and leaves the buffer's contents
        // undefined, so exactly n characters are taken; the date is then empty.
        text.assign(buf, n);
    }
    // Milliseconds do not count here, and regional_time_text does not show them either.
    if (t.hour != 0 || t.minute != 0 || t.second != 0) {
        text += ' ';
        text += regional_time_text(r, time_of_day(t));
    }
    return text;
}

// The hour is written as given, in 24-hour form and padded, even where the regional clock has 12
// hours: 19 and 5 give "19:05" with the default separator.
std::string hh_mm_text(const Regional& r, int hour, int minute) {
    return two_digits(hour) + r.time_separator + two_digits(minute);
}

}  // namespace aerolyn
