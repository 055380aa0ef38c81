// The chart page from the whole data file, step by step, written from the page's rules alone: the
// field split, the stamp, the window, the series and date texts, the island, the titles' JSON and
// the template fill are all this file's own, so a fault in the product's versions shows as a
// difference. Only reading and writing files is the product's (its file layer and line list).
#include "reference/reference_builder.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <optional>

#include "base/error.h"
#include "base/file_io.h"
#include "base/line_list.h"

namespace aerolyn::chart {

namespace {

using Lines = std::vector<std::string>;
constexpr std::int64_t Day = 86400;

// ---- one line: fields at ";", a quote (" or ') keeps ";" until the same quote; empty fields dropped.
std::vector<std::string_view> fields_of(std::string_view line) {
    std::vector<std::string_view> out;
    std::size_t start = 0;
    char quote = 0;
    for (std::size_t i = 0; i <= line.size(); ++i) {
        const bool end = i == line.size();
        const char c = end ? ';' : line[i];
        if (quote) {
            if (c == quote) quote = 0;
            if (!end) continue;
        } else if (c == '"' || c == '\'') {
            quote = c;
            continue;
        }
        if (c == ';' || c == '\r' || c == '\n' || end) {
            if (i > start) out.push_back(line.substr(start, i - start));
            start = i + 1;
        }
    }
    return out;
}

// A line every reader skips: a NUL in it, or fewer than three fields.
bool unreadable(std::string_view line) {
    return line.find('\0') != std::string_view::npos || fields_of(line).size() < 3;
}

// A whole number as the settings and the data file write it: blanks before, a sign, then decimal
// digits, or hex after "$", "x" or "0x" (all 64 bits, read as the signed value).
std::optional<std::int64_t> whole_number(std::string_view s) {
    while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
    bool minus = false;
    if (!s.empty() && (s.front() == '-' || s.front() == '+')) {
        minus = s.front() == '-';
        s.remove_prefix(1);
    }
    int base = 10;
    if (!s.empty() && (s.front() == '$' || s.front() == 'x' || s.front() == 'X')) {
        base = 16;
        s.remove_prefix(1);
    } else if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        base = 16;
        s.remove_prefix(2);
    }
    if (s.empty() || s.front() == '-' || s.front() == '+') return std::nullopt;
    std::uint64_t magnitude = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), magnitude, base);
    if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
    if (base == 10) {
        const std::uint64_t most = minus ? std::uint64_t{1} << 63 : (std::uint64_t{1} << 63) - 1;
        if (magnitude > most) return std::nullopt;
    }
    return static_cast<std::int64_t>(minus ? std::uint64_t{0} - magnitude : magnitude);
}

// Where the chart places a readable line: its first field's number, 0 when it is none.
std::int64_t stamp_of(std::string_view line) { return whole_number(fields_of(line)[0]).value_or(0); }

// ---- texts of numbers and dates.
bool number_text(std::string_view s) {
    if (!s.empty() && s.front() == '-') s.remove_prefix(1);
    if (s.empty()) return false;
    for (char c : s)
        if (!(c == '.' || (c >= '0' && c <= '9'))) return false;
    return true;
}

// The value as the series holds it: what the page's script reads as that decimal number, else null.
std::string series_text(std::string_view v) {
    if (!number_text(v)) return "null";
    const std::string_view unsigned_part = v.front() == '-' ? v.substr(1) : v;
    const std::size_t points = std::count(unsigned_part.begin(), unsigned_part.end(), '.');
    if (points > 1 || unsigned_part == ".") return "null";
    const std::string_view whole = unsigned_part.substr(0, unsigned_part.find('.'));
    // 0 then digits 0 to 7 only is an octal literal in sloppy JavaScript: it reads as the decimal
    // number only when at most one nonzero digit follows the zeros and no fraction does.
    const bool octal = whole.size() >= 2 && whole[0] == '0' && whole.find_first_of("89") == std::string_view::npos;
    if (octal) {
        const std::size_t nonzero = whole.size() - std::min(whole.size(), whole.find_first_not_of('0'));
        if (points == 1 || nonzero > 1) return "null";
    }
    return std::string(v);
}

// Days since 1970-01-01 of a date of the proleptic Gregorian calendar, and back.
std::int64_t days_of(std::int64_t y, int m, int d) {
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const std::int64_t yoe = y - era * 400;
    const std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

struct Date {
    std::int64_t year;
    int month, day;
};
Date date_of(std::int64_t days) {
    days += 719468;
    const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const std::int64_t doe = days - era * 146097;
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const std::int64_t mp = (5 * doy + 2) / 153;
    const int d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    const int m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    return {yoe + era * 400 + (m <= 2), m, d};
}

std::string two(std::int64_t v) { return std::string(1, static_cast<char>('0' + v / 10)) + static_cast<char>('0' + v % 10); }

// "2023,10,14,22,13" (the month from 0); a year that an int cannot hold is held at the nearest one.
std::string date_text(std::int64_t stamp) {
    const std::int64_t lowest = days_of(std::numeric_limits<int>::min(), 1, 1) * Day;
    const std::int64_t highest = days_of(std::numeric_limits<int>::max(), 12, 31) * Day + Day - 1;
    stamp = std::clamp(stamp, lowest, highest);
    std::int64_t days = stamp / Day, secs = stamp % Day;
    if (secs < 0) secs += Day, --days;
    const Date d = date_of(days);
    return std::to_string(d.year) + "," + std::to_string(d.month - 1) + "," + two(d.day) + "," + two(secs / 3600) +
           "," + two(secs / 60 % 60);
}

// A value of the island: the number itself, null for none; whole numbers without exponent.
std::string json_value(double v) {
    if (!std::isfinite(v)) return "null";
    if (v == std::trunc(v) && std::fabs(v) < 1e15) return std::to_string(static_cast<std::int64_t>(v));
    char buf[32];
    return std::string(buf, std::to_chars(buf, buf + sizeof buf, v).ptr);
}

double value_of(std::string_view s) {
    if (!number_text(s)) return NAN;
    double v = NAN;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    return ec == std::errc() && end == s.data() + s.size() && std::isfinite(v) ? v : NAN;
}

struct Values {
    std::int64_t stamp;
    double co2, hum, rssi;
};
Values values_of(std::string_view line) {
    const auto f = fields_of(line);
    return {stamp_of(line), value_of(f[1]), value_of(f[2]), f.size() > 3 ? value_of(f[3]) : NAN};
}

// ---- the titles as JSON inside a page: nothing that ends a script element or starts a placeholder.
bool well_formed_utf8(std::string_view s) {
    for (std::size_t i = 0; i < s.size();) {
        const auto b = static_cast<unsigned char>(s[i]);
        const int extra = b < 0x80 ? 0 : b >= 0xC0 && b < 0xE0 ? 1 : b >= 0xE0 && b < 0xF0 ? 2 : b >= 0xF0 && b < 0xF8 ? 3 : -1;
        if (extra < 0 || i + static_cast<std::size_t>(extra) >= s.size() + (extra == 0 ? 1 : 0)) return false;
        std::uint32_t code = extra == 0 ? b : b & (0x3F >> extra);
        for (int k = 1; k <= extra; ++k) {
            const auto c = static_cast<unsigned char>(s[i + k]);
            if ((c & 0xC0) != 0x80) return false;
            code = code << 6 | (c & 0x3F);
        }
        static constexpr std::uint32_t least[] = {0, 0x80, 0x800, 0x10000};
        if (code < least[extra] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
        i += static_cast<std::size_t>(extra) + 1;
    }
    return true;
}

std::string page_json(std::string_view text) {
    const bool latin1 = !well_formed_utf8(text);
    std::string out = "\"";
    for (char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (u < 0x20 || u == 0x7f || std::string_view("<>&%").find(c) != std::string_view::npos ||
                   (latin1 && u >= 0x80)) {
            static constexpr char hex[] = "0123456789abcdef";
            out += "\\u00";
            out += hex[u >> 4];
            out += hex[u & 15];
        } else {
            out += c;
        }
    }
    return out + "\"";
}

// ---- the window's data for our page.
std::int64_t bucket_length(std::int64_t days, std::int64_t most) {
    static constexpr std::int64_t lengths[] = {60,    120,   300,   600,    900,    1200,   1800,   3600,    7200,   10800,
                                               14400, 21600, 28800, 43200,  86400,  172800, 345600, 604800, 1209600, 2419200};
    const std::int64_t span = std::max<std::int64_t>(days, 1) * Day;
    for (std::int64_t w : lengths)
        if (span / w <= most) return w;
    return lengths[std::size(lengths) - 1];
}

struct Range {
    double lo = NAN, hi = NAN, sum = 0;
    std::int64_t n = 0;
    void add(double v) {
        if (std::isnan(v)) return;
        lo = n ? std::min(lo, v) : v;
        hi = n ? std::max(hi, v) : v;
        sum += v;
        ++n;
    }
    double mean() const { return n ? std::round(sum / static_cast<double>(n) * 100) / 100 : NAN; }
};

struct Group {
    std::int64_t slot, first_line, last_line, first_stamp, last_stamp;
    Range co2, hum;
};

std::int64_t slot_of(std::int64_t stamp, std::int64_t w) { return stamp / w - (stamp % w != 0 && stamp < 0); }

std::string island(const Lines& lines, std::int64_t complete, std::int64_t from, std::int64_t window_start,
                   std::int64_t days, WindowBudget budget) {
    const auto n = static_cast<std::int64_t>(lines.size());
    std::vector<Group> groups;
    std::int64_t full_from = from, w = 0;
    if (n - from > budget.full) {
        w = bucket_length(days, budget.buckets);
        // Groups are made of lines with their line end only: the last line may still be cut short.
        for (std::int64_t i = from; i < complete; ++i) {
            const std::string& line = lines[static_cast<std::size_t>(i)];
            if (unreadable(line)) continue;
            const Values v = values_of(line);
            if (groups.empty() || groups.back().slot != slot_of(v.stamp, w))
                groups.push_back({slot_of(v.stamp, w), i, i, v.stamp, v.stamp, {}, {}});
            Group& g = groups.back();
            g.last_line = i;
            g.last_stamp = v.stamp;
            g.co2.add(v.co2);
            g.hum.add(v.hum);
        }
        // The last budget.full lines at full resolution, from the start of the group they would cut.
        full_from = std::max(from, n - budget.full);
        for (const Group& g : groups)
            if (g.first_line < full_from && g.last_line >= full_from) full_from = g.first_line;
        std::erase_if(groups, [&](const Group& g) { return g.last_line >= full_from; });
    }
    std::vector<std::string> t, co2, hum, rssi, span, co2_lo, co2_hi, hum_lo, hum_hi;
    std::uint64_t before = 0;
    const auto at = [&](std::int64_t stamp) {
        // Each stamp after the first as the difference to the one before, wrapping in 64 bits.
        t.push_back(std::to_string(static_cast<std::int64_t>(static_cast<std::uint64_t>(stamp) - before)));
        before = static_cast<std::uint64_t>(stamp);
    };
    for (const Group& g : groups) {
        at(g.first_stamp);
        co2.push_back(json_value(g.co2.mean()));
        hum.push_back(json_value(g.hum.mean()));
        span.push_back(std::to_string(std::max<std::int64_t>(0, g.last_stamp - g.first_stamp)));
        co2_lo.push_back(json_value(g.co2.lo));
        co2_hi.push_back(json_value(g.co2.hi));
        hum_lo.push_back(json_value(g.hum.lo));
        hum_hi.push_back(json_value(g.hum.hi));
    }
    for (std::int64_t i = full_from; i < n; ++i) {
        const std::string& line = lines[static_cast<std::size_t>(i)];
        if (unreadable(line)) continue;
        const Values v = values_of(line);
        at(v.stamp);
        co2.push_back(json_value(v.co2));
        hum.push_back(json_value(v.hum));
        rssi.push_back(json_value(v.rssi));
    }
    const auto list = [](const char* name, const std::vector<std::string>& items) {
        std::string s = std::string(",\"") + name + "\":[";
        for (std::size_t i = 0; i < items.size(); ++i) s += (i ? "," : "") + items[i];
        return s + "]";
    };
    return "{\"start\":" + std::to_string(window_start) + ",\"w\":" + std::to_string(w) +
           ",\"buckets\":" + std::to_string(groups.size()) + list("t", t) + list("co2", co2) + list("hum", hum) +
           list("rssi", rssi) + list("span", span) + list("co2_lo", co2_lo) + list("co2_hi", co2_hi) +
           list("hum_lo", hum_lo) + list("hum_hi", hum_hi) + "}";
}

// ---- the template: each placeholder replaced in this order, left to right, the inserted text not
// searched again for the same placeholder but searched for the later ones.
void replace_every(std::string& s, std::string_view what, std::string_view with) {
    std::string out;
    std::size_t from = 0;
    for (std::size_t at; (at = s.find(what, from)) != std::string::npos; from = at + what.size())
        out += s.substr(from, at - from) + std::string(with);
    s = out + s.substr(from);
}

}  // namespace

std::string reference_range_csv(const fs::path& data_file, std::int64_t from, std::int64_t to) {
    std::string out = "time,co2 (ppm),humidity (%),signal (dBm)\r\n";
    const auto csv_value = [](double v) { return std::isnan(v) ? std::string() : json_value(v); };
    for (const std::string& line : split_lines(read_file(data_file), Nul::in_line)) {
        if (unreadable(line)) continue;
        const Values v = values_of(line);
        if (v.stamp < from || v.stamp > to) continue;
        std::int64_t days = v.stamp / Day, secs = v.stamp % Day;
        if (secs < 0) secs += Day, --days;
        const Date d = date_of(days);
        std::string year = std::to_string(d.year);
        if (year.size() < 4) year.insert(0, 4 - year.size(), '0');
        out += year + "-" + two(d.month) + "-" + two(d.day) + "T" + two(secs / 3600) + ":" + two(secs / 60 % 60) + ":" +
               two(secs % 60) + "," + csv_value(v.co2) + "," + csv_value(v.hum) + "," + csv_value(v.rssi) + "\r\n";
    }
    return out;
}

void reference_create_high_chart(SharedState& state, WindowBudget budget) {
    if (!file_identity(state.paths.DataFile)) return;
    const std::string text = read_file(state.paths.DataFile);
    const Lines lines = split_lines(text, Nul::in_line);
    const auto n = static_cast<std::int64_t>(lines.size());
    const bool ended = !text.empty() && (text.back() == '\n' || text.back() == '\r');
    const std::int64_t complete = ended ? n : n - 1;

    std::vector<std::int64_t> readable;
    for (std::int64_t k = 0; k < n; ++k)
        if (!unreadable(lines[static_cast<std::size_t>(k)])) readable.push_back(k);
    if (readable.empty()) throw Error("List index out of bounds (-1)");
    const std::int64_t first = readable.front(), last = readable.back();
    const std::string& last_line = lines[static_cast<std::size_t>(last)];

    // The window: the days setting, at most the whole days between the first and the last stamp
    // (a last stamp that is no number is the last line's count of fields), and "<1" for none.
    const auto last_fields = fields_of(last_line);
    const std::int64_t last_stamp =
        whole_number(last_fields[0]).value_or(static_cast<std::int64_t>(last_fields.size()));
    __extension__ using Wide = __int128;
    std::int64_t days = static_cast<std::int64_t>(
        std::min<Wide>(state.settings.days(), (static_cast<Wide>(last_stamp) - stamp_of(lines[static_cast<std::size_t>(first)])) / Day));
    const bool less_than = days == 0;
    if (less_than) days = 1;
    const std::int64_t start = static_cast<std::int64_t>(static_cast<Wide>(last_stamp) - static_cast<Wide>(days) * Day);

    // The first readable line at or after the window's start among lines 0..upto.
    const auto first_inside = [&](std::int64_t upto) -> std::optional<std::int64_t> {
        for (std::int64_t k : readable)
            if (k <= upto && stamp_of(lines[static_cast<std::size_t>(k)]) >= start) return k;
        return std::nullopt;
    };

    // The series: the readable lines after the first one inside the window, up to the last line
    // (the last line alone when none before it is inside).
    std::int64_t plotted_from = last + 1;
    if (first < last) plotted_from = first_inside(last - 1) ? *first_inside(last - 1) + 1 : last;
    std::string left = "[", right = "[";
    for (std::int64_t k = plotted_from; k <= last; ++k) {
        const std::string& line = lines[static_cast<std::size_t>(k)];
        if (unreadable(line)) continue;
        const auto f = fields_of(line);
        const std::string date = date_text(stamp_of(line));
        left += "[Date.UTC(" + date + ")," + series_text(f[1]) + "],";
        right += "[Date.UTC(" + date + ")," + series_text(f[2]) + "],";
    }
    left += "],";
    right += "],";

    const Values latest = values_of(last_line);
    const std::string rssi = state.first_sensor().reading->rssi_text();
    const std::string title = state.settings.title(), left_title = state.settings.left_title(),
                      right_title = state.settings.right_title();
    const std::pair<std::string_view, std::string> values[] = {
        {"%%TITLES%%", "{\"title\":" + page_json(title) + ",\"left\":" + page_json(left_title) +
                           ",\"right\":" + page_json(right_title) +
                           // The bands the page colours by (below 800 good, below 1400 fair, else poor)
                           // and its overdue warning (past 4 usual gaps, and at least 300 s).
                           ",\"bands\":[{\"name\":\"good\",\"below\":800},{\"name\":\"fair\",\"below\":1400},{\"name\":\"poor\",\"below\":null}],\"overdue\":{\"gaps\":4,\"least\":300}}"},
        {"%%READINGS%%", island(lines, complete, first_inside(last).value_or(last), start, days, budget)},
        {"%%LATEST%%", "{\"t\":" + std::to_string(latest.stamp) + ",\"co2\":" + json_value(latest.co2) +
                           ",\"hum\":" + json_value(latest.hum) + ",\"rssi\":" + json_value(latest.rssi) + "}"},
        {"%%TITLE%%", title},
        {"%%TYPE%%", "line"},
        {"%%VGRID%%", "0"},
        {"%%HGRID%%", "1"},
        {"%%GRIDCOLOUR%%", "#cccccc"},
        {"%%LEFTTICKINTERVAL%%", "null"},
        {"%%RIGHTTICKINTERVAL%%", "10"},
        {"%%DAYS%%", std::string("Chart for ") + (less_than ? "<" : "") + std::to_string(days) + (days == 1 ? " day" : " days")},
        {"%%FORMAT%%", "0"},
        {"%%HTML%%", number_text(rssi) ? rssi : ""},
        {"%%LEFTAXIS%%", left_title},
        {"%%RIGHTAXIS%%", right_title},
        {"%%HOVER%%", ""},
        {"%%LEFTSCALE%%", "linear"},
        {"%%LEFTMAX%%", "null"},
        {"%%LEFTMIN%%", "0"},
        {"%%RIGHTSCALE%%", "linear"},
        {"%%RIGHTMIN%%", "20"},
        {"%%RIGHTMAX%%", "100"},
        {"%%LEFTDATA%%", left},
        {"%%RIGHTDATA%%", right},
    };
    Lines page = read_lines(state.paths.TemplateFile);
    for (std::string& line : page)
        for (const auto& [name, value] : values) replace_every(line, name, value);
    write_lines(state.paths.ChartFile, page, Flush::no);
    state.events->chart_written(state.paths.ChartFile);
}

}  // namespace aerolyn::chart
