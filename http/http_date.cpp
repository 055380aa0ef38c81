// Formatting and reading HTTP dates without the C library's locale.
#include "http/http_date.h"

#include <array>
#include <cctype>
#include <charconv>

namespace aerolyn {

namespace {

constexpr std::array<std::string_view, 7> Days = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr std::array<std::string_view, 12> Months = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                     "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

void two(std::string& out, int v) {
    out += static_cast<char>('0' + v / 10 % 10);
    out += static_cast<char>('0' + v % 10);
}

// Days since 1970-01-01 of a civil date (proleptic Gregorian).
std::int64_t days_from_civil(std::int64_t y, int m, int d) {
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const std::int64_t yoe = y - era * 400;
    const std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

std::optional<int> number(std::string_view text, std::size_t digits) {
    if (text.size() != digits) return std::nullopt;
    int v = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return v;
}

std::optional<int> month_of(std::string_view name) {
    for (std::size_t i = 0; i < Months.size(); ++i)
        if (Months[i] == name) return static_cast<int>(i) + 1;
    return std::nullopt;
}

// "08:49:37"
bool clock_of(std::string_view text, int& h, int& m, int& s) {
    if (text.size() != 8 || text[2] != ':' || text[5] != ':') return false;
    const auto a = number(text.substr(0, 2), 2), b = number(text.substr(3, 2), 2), c = number(text.substr(6, 2), 2);
    if (!a || !b || !c || *a > 23 || *b > 59 || *c > 60) return false;
    h = *a;
    m = *b;
    s = *c;
    return true;
}

std::optional<std::time_t> moment(int year, int month, int day, int h, int m, int s) {
    if (day < 1 || day > 31) return std::nullopt;
    return static_cast<std::time_t>(days_from_civil(year, month, day) * 86400 + h * 3600 + m * 60 + s);
}

}  // namespace

std::string http_date(std::time_t t) {
    std::tm tm{};
    gmtime_r(&t, &tm);
    std::string out;
    out.reserve(29);
    out += Days[static_cast<std::size_t>(tm.tm_wday)];
    out += ", ";
    two(out, tm.tm_mday);
    out += ' ';
    out += Months[static_cast<std::size_t>(tm.tm_mon)];
    out += ' ';
    out += std::to_string(tm.tm_year + 1900);
    out += ' ';
    two(out, tm.tm_hour);
    out += ':';
    two(out, tm.tm_min);
    out += ':';
    two(out, tm.tm_sec);
    out += " GMT";
    return out;
}

const std::string& http_date_now() {
    thread_local std::time_t at = -1;
    thread_local std::string text;
    const std::time_t now = std::time(nullptr);
    if (now != at) {
        text = http_date(now);
        at = now;
    }
    return text;
}

std::optional<std::time_t> parse_http_date(std::string_view text) {
    int h = 0, m = 0, s = 0;
    const std::size_t comma = text.find(',');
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
        if (rest.size() != 23 || rest[0] != ' ' || rest[3] != '-' || rest[7] != '-' || rest[10] != ' ' ||
            rest.substr(19) != " GMT")
            return std::nullopt;
        const auto day = number(rest.substr(1, 2), 2), yy = number(rest.substr(8, 2), 2);
        const auto month = month_of(rest.substr(4, 3));
        if (!day || !yy || !month || !clock_of(rest.substr(11, 8), h, m, s)) return std::nullopt;
        return moment(*yy < 70 ? 2000 + *yy : 1900 + *yy, *month, *day, h, m, s);
    }
    // "Sun Nov  6 08:49:37 1994"
    if (text.size() != 24 || text[3] != ' ' || text[7] != ' ' || text[10] != ' ' || text[19] != ' ') return std::nullopt;
    const auto month = month_of(text.substr(4, 3));
    std::string_view d = text.substr(8, 2);
    if (d[0] == ' ') d.remove_prefix(1);
    const auto day = number(d, d.size()), year = number(text.substr(20, 4), 4);
    if (!day || !year || !month || !clock_of(text.substr(11, 8), h, m, s)) return std::nullopt;
    return moment(*year, *month, *day, h, m, s);
}

}  // namespace aerolyn
