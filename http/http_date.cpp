// Formatting and reading HTTP dates without the C library's locale.
#include "http/http_date.h"

#include <array>
#include <cctype>
#include <charconv>

#include "base/clock.h"
#include "base/text.h"

namespace aerolyn {

namespace {

// Sunday sits at index 0, which the weekday sum in http_date relies on.
constexpr std::array<std::string_view, 7> Days = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr std::array<std::string_view, 12> Months = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                     "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

std::optional<int> number(std::string_view text, std::size_t digits) {
    if (text.size() != digits) return std::nullopt;
    int v = 0;
    // from_chars stops at the first character it can't use and still reports success: "4x" would
    // give 4. Only the check that it reached the end turns such text away.
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return v;
}

std::optional<int> month_of(std::string_view name) {
    // The match is exact, case included, and the result counts from 1, so "Nov" at index 10 gives
    // 11.
    for (std::size_t i = 0; i < Months.size(); ++i)
        if (Months[i] == name) return static_cast<int>(i) + 1;
    return std::nullopt;
}

// "08:49:37"
bool clock_of(std::string_view text, int& h, int& m, int& s) {
    if (text.size() != 8 || text[2] != ':' || text[5] != ':') return false;
    const auto a = number(text.substr(0, 2), 2), b = number(text.substr(3, 2), 2), c = number(text.substr(6, 2), 2);
    // A second of 60 is let through because an HTTP date may name a leap second. The caller's h, m
    // and s are written only once all three have passed.
    if (!a || !b || !c || *a > 23 || *b > 59 || *c > 60) return false;
    h = *a;
    m = *b;
    s = *c;
    return true;
}

std::optional<std::time_t> moment(int year, int month, int day, int h, int m, int s) {
    // number lets a day of 00 or 99 through, so the bound is kept here for all three date forms.
    if (day < 1 || day > 31) return std::nullopt;
    // The stamps' own calendar: a civil time taken as UTC, as an HTTP date is.
    return static_cast<std::time_t>(unix_stamp(LocalDateTime{year, month, day, h, m, s, 0}));
}

}  // namespace

std::string http_date(std::time_t t) {
    const LocalDateTime c = civil_from_stamp(t);
    // 1970-01-01 was a Thursday.
    const std::int64_t days = (t >= 0 ? t : t - (SecondsPerDay - 1)) / SecondsPerDay;
    std::string out;
    out.reserve(29);
    // Day 0 must land on index 4, Thursday. The second + 7 and % 7 keep the index from going
    // negative before 1970: days = -5 gives -1, then 6, "Sat".
    out += Days[static_cast<std::size_t>(((days + 4) % 7 + 7) % 7)];
    out += ", ";
    append_two_digits(out, c.day);
    out += ' ';
    out += Months[static_cast<std::size_t>(c.month - 1)];
    out += ' ';
    out += std::to_string(c.year);
    out += ' ';
    append_two_digits(out, c.hour);
    out += ':';
    append_two_digits(out, c.minute);
    out += ':';
    append_two_digits(out, c.second);
    out += " GMT";
    return out;
}

const std::string& http_date_now() {
    thread_local std::time_t at = -1;
    thread_local std::string text;
    const std::time_t now = std::time(nullptr);
    // Each thread has its own text, so no lock is needed, but the returned reference changes under
    // its holder when the same thread calls again in a later second. The second is noted after the
    // text is made, so a failed formatting is tried again.
    if (now != at) {
        text = http_date(now);
        at = now;
    }
    return text;
}

std::optional<std::time_t> parse_http_date(std::string_view text) {
    int h = 0, m = 0, s = 0;
    const std::size_t comma = text.find(',');
    // The comma tells the forms apart: after a three-letter day, after a full day name, or absent.
    // The weekday itself is not compared with the date.
    if (comma == 3) {
        // "Sun, 06 Nov 1994 08:49:37 GMT"
        if (text.size() != 29 || text.substr(25) != " GMT" || text[4] != ' ' || text[7] != ' ' || text[11] != ' ' ||
            text[16] != ' ')
            return std::nullopt;
        const auto day = number(text.substr(5, 2), 2), year = number(text.substr(12, 4), 4);
        const auto month = month_of(text.substr(8, 3));
        if (!day || !year || !month || !clock_of(text.substr(17, 8), h, m, s)) return std::nullopt;
        return moment(*year, *month, *day, h, m, s);
    }
    if (comma != std::string_view::npos) {
        // "Sunday, 06-Nov-94 08:49:37 GMT": a two-digit year of the last fifty years or the next.
        const std::string_view rest = text.substr(comma + 1);
        // Offsets count from just past the comma, so the day name's length doesn't matter. The
        // size test comes first, which keeps the indexing and substr calls within bounds.
        if (rest.size() != 23 || rest[0] != ' ' || rest[3] != '-' || rest[7] != '-' || rest[10] != ' ' ||
            rest.substr(19) != " GMT")
            return std::nullopt;
        const auto day = number(rest.substr(1, 2), 2), yy = number(rest.substr(8, 2), 2);
        const auto month = month_of(rest.substr(4, 3));
        if (!day || !yy || !month || !clock_of(rest.substr(11, 8), h, m, s)) return std::nullopt;
        // The century splits at a fixed 70: 94 becomes 1994, 24 becomes 2024.
        return moment(*yy < 70 ? 2000 + *yy : 1900 + *yy, *month, *day, h, m, s);
    }
    // "Sun Nov  6 08:49:37 1994"
    if (text.size() != 24 || text[3] != ' ' || text[7] != ' ' || text[10] != ' ' || text[19] != ' ') return std::nullopt;
    const auto month = month_of(text.substr(4, 3));
    std::string_view d = text.substr(8, 2);
    // A one-digit day is padded with a space, which from_chars would not skip: " 6" becomes "6",
    // while "16" stays whole.
    if (d[0] == ' ') d.remove_prefix(1);
    const auto day = number(d, d.size()), year = number(text.substr(20, 4), 4);
    if (!day || !year || !month || !clock_of(text.substr(11, 8), h, m, s)) return std::nullopt;
    return moment(*year, *month, *day, h, m, s);
}

}  // namespace aerolyn
