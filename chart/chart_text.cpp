// The text rules of the chart page: number and date texts, window, template fill.
#include "chart/chart_text.h"

#include <algorithm>
#include <array>
#include <charconv>

#include "base/clock.h"
#include "base/convert.h"
#include "base/error.h"
#include "base/json_text.h"
#include "base/text.h"
#include "chart/co2_bands.h"

namespace aerolyn::chart {

void index_error(std::int64_t i) {
    throw Error(format_message("List index out of bounds (%d)", {std::to_string(i)}));
}

bool is_number_text(std::string_view s) {
    // Only the characters are checked here, so "-" and "" fail while "." and "1.2.3" pass;
    // series_value sorts those out afterwards.
    if (!s.empty() && s.front() == '-') s.remove_prefix(1);
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return (c >= '0' && c <= '9') || c == '.'; });
}

// The result is a view into the caller's text or the literal "null", so the line it came from must
// outlive it. The checks judge the digits without the sign, but an accepted value keeps its "-".
std::string_view series_value(std::string_view value) {
    if (!is_number_text(value)) return "null";
    std::string_view digits = value.front() == '-' ? value.substr(1) : value;
    const auto point = digits.find('.');
    const std::string_view whole = digits.substr(0, point);
    const std::string_view fraction = point == std::string_view::npos ? std::string_view{} : digits.substr(point + 1);
    // The split is at the first point: "1.2.3" gives whole "1" and fraction "2.3", whose own point
    // rejects it. "5." and ".5" pass, as one side has digits; "." has none on either side.
    if (fraction.find('.') != std::string_view::npos || (whole.empty() && fraction.empty())) return "null";
    // A leading zero makes an octal literal of digits 0 to 7 in the page's (sloppy) script: it must
    // not take a fraction, and only a single significant digit keeps its decimal value.
    if (whole.size() > 1 && whole.front() == '0' && whole.find_first_of("89") == std::string_view::npos) {
        // "007" has one significant digit and stays 7, and "000" has none and stays 0. "010" has
        // two and would be read as 8, so it becomes null, as does "00.5". "0.5" never gets here,
        // since its whole part is a single digit.
        const auto significant = whole.find_first_not_of('0');
        const std::size_t count = significant == std::string_view::npos ? 0 : whole.size() - significant;
        if (point != std::string_view::npos || count > 1) return "null";
    }
    return value;
}

namespace {

// Every point ends with a comma, the last one too, so points can be appended without knowing what
// follows; a trailing comma adds no element to a JavaScript array literal.
void append_point(std::string& series, std::string_view date, std::string_view value) {
    series += "[Date.UTC(";
    series += date;
    series += "),";
    series += value;
    series += "],";
}

}  // namespace

// The result goes inside Date.UTC(...), which counts months from 0, hence the month less 1. A day,
// hour or minute written 00 to 09 still has its decimal value in script, because one digit after a
// zero reads the same in octal.
std::string date_text(std::int64_t stamp) {
    const LocalDateTime t = civil_from_stamp(stamp);
    std::string out = std::to_string(t.year);
    out += ',';
    out += std::to_string(t.month - 1);
    out += ',';
    append_two_digits(out, t.day);
    out += ',';
    append_two_digits(out, t.hour);
    out += ',';
    append_two_digits(out, t.minute);
    return out;
}

bool add_plotted_line(std::string_view line, std::string& left, std::string& right) {
    const LineStamp stamp = read_stamp(line);
    // Leaving before either append keeps the two series at the same number of points, with equal
    // dates at equal positions.
    if (!stamp.readable()) return false;
    std::array<std::string_view, 3> fields;
    split_fields(line, fields);
    const std::string date = date_text(stamp.or_zero());
    // An empty or non-numeric field becomes null rather than dropping the point, so one bad value
    // leaves the other series' value in place.
    append_point(left, date, series_value(fields[1]));
    append_point(right, date, series_value(fields[2]));
    return true;
}

TimeWindow time_window(std::int64_t first_stamp, std::int64_t last_stamp, std::int32_t days_setting) {
    // The difference of two 64-bit stamps needs 65 bits.
    __extension__ using Wide = __int128;
    // Whole days only, the rest cut off: stamps 7.5 days apart give 7. With a setting of 30 the
    // window is then 7 days, and with a setting of 3 it is 3.
    const Wide span = (static_cast<Wide>(last_stamp) - first_stamp) / SecondsPerDay;
    TimeWindow w;
    w.days_shown = static_cast<std::int64_t>(std::min<Wide>(days_setting, span));
    // Reached when the stamps lie less than a day apart, or when the setting is 0. Stamps five
    // hours apart give "<1 day" and a start one full day before the last stamp, so both stamps
    // fall inside the window.
    if (w.days_shown == 0) {
        w.days_shown = 1;
        w.less_than = true;
    }
    w.start = static_cast<std::int64_t>(static_cast<Wide>(last_stamp) - static_cast<Wide>(w.days_shown) * SecondsPerDay);
    return w;
}

std::string days_text(const TimeWindow& w) {
    return std::string("Chart for ") + (w.less_than ? "<" : "") + std::to_string(w.days_shown) +
           (w.days_shown == 1 ? " day" : " days");
}

// The result is built in a second string, so many hits don't shift the tail each time. The
// searched text must not be empty: the position would never advance and the loop would not end.
void replace_all(std::string& s, std::string_view what, std::string_view with) {
    std::size_t pos = s.find(what);
    if (pos == std::string::npos) return;
    std::string out;
    out.reserve(s.size() + with.size());
    std::size_t from = 0;
    while (pos != std::string::npos) {
        out.append(s, from, pos - from);
        out += with;
        from = pos + what.size();
        pos = s.find(what, from);
    }
    out.append(s, from, std::string::npos);
    s = std::move(out);
}

namespace {

// Where a placeholder's text comes from: fixed, or one of the page's values.
enum class Source { Fixed, Title, LeftTitle, RightTitle, Days, Signal, LeftData, RightData, Readings, Latest, Titles };

// The fixed text is read only when the source is Fixed; the other entries leave it empty.
struct Placeholder {
    std::string_view name;
    Source source;
    std::string_view fixed = {};
};

// In replacement order: a user text that holds a later placeholder gets that placeholder replaced
// too. The data placeholders come first, so a user text is never searched for them and a template
// without them gets the same page whatever the data; what they put in holds no "%%".
constexpr Placeholder placeholders[] = {
    {"%%TITLES%%", Source::Titles},
    {"%%READINGS%%", Source::Readings},
    {"%%LATEST%%", Source::Latest},
    {"%%TITLE%%", Source::Title},
    {"%%TYPE%%", Source::Fixed, "line"},
    {"%%VGRID%%", Source::Fixed, "0"},
    {"%%HGRID%%", Source::Fixed, "1"},
    {"%%GRIDCOLOUR%%", Source::Fixed, "#cccccc"},
    {"%%LEFTTICKINTERVAL%%", Source::Fixed, "null"},
    {"%%RIGHTTICKINTERVAL%%", Source::Fixed, "10"},
    {"%%DAYS%%", Source::Days},
    {"%%FORMAT%%", Source::Fixed, "0"},
    {"%%HTML%%", Source::Signal},
    {"%%LEFTAXIS%%", Source::LeftTitle},
    {"%%RIGHTAXIS%%", Source::RightTitle},
    {"%%HOVER%%", Source::Fixed, ""},
    {"%%LEFTSCALE%%", Source::Fixed, "linear"},
    {"%%LEFTMAX%%", Source::Fixed, "null"},
    {"%%LEFTMIN%%", Source::Fixed, "0"},
    {"%%RIGHTSCALE%%", Source::Fixed, "linear"},
    {"%%RIGHTMIN%%", Source::Fixed, "20"},
    {"%%RIGHTMAX%%", Source::Fixed, "100"},
    {"%%LEFTDATA%%", Source::LeftData},
    {"%%RIGHTDATA%%", Source::RightData},
};

}  // namespace

std::string titles_island(const UserTexts& u) {
    JsonObject island(JsonFor::page);
    island.text("title", u.title).text("left", u.left_title).text("right", u.right_title);
    if (!u.data_file.empty()) island.text("data", u.data_file);
    island.raw("bands", co2_bands_json()).raw("overdue", overdue_json());
    return island.done();
}

NeededValues needed_values(const std::vector<std::string>& template_lines, const UserTexts& user) {
    const auto has_series = [](std::string_view s) {
        return s.find("%%LEFTDATA%%") != std::string_view::npos || s.find("%%RIGHTDATA%%") != std::string_view::npos;
    };
    // A user text put in by an earlier replacement gets the series too.
    const bool user_series = has_series(user.title) || has_series(user.left_title) || has_series(user.right_title);
    NeededValues need;
    for (const std::string& line : template_lines) {
        if (line.find("%%") == std::string::npos) continue;
        if (has_series(line) || user_series) need.series = true;
        // User texts aren't checked for this name or for the latest reading's: both are replaced
        // before the titles go in, so a title holding them keeps them as plain text.
        if (line.find("%%READINGS%%") != std::string::npos) need.readings = true;
        if (line.find("%%LATEST%%") != std::string::npos) need.latest = true;
    }
    return need;
}

namespace {

// The text each placeholder puts in on one template line.
class LineTexts {
public:
    // The user texts are fetched once per object, so all placeholders on one line see the same
    // titles.
    LineTexts(const std::string& line, const PageValues& values, const std::function<UserTexts()>& user_texts)
        : values_(values), user_(user_texts()) {
        // The owner's own texts, put in unchanged; our page takes them from the titles island.
        if (line.find("%%TITLES%%") != std::string::npos) titles_ = titles_island(user_);
    }
    // The views returned point into this object, the page values or the constant table, so they
    // must be used while the first two live.
    std::string_view operator()(const Placeholder& p) const {
        switch (p.source) {
            case Source::Fixed: return p.fixed;
            case Source::Title: return user_.title;
            case Source::LeftTitle: return user_.left_title;
            case Source::RightTitle: return user_.right_title;
            case Source::Titles: return titles_;
            case Source::Days: return values_.days_text;
            case Source::Signal: return values_.signal_text;
            case Source::LeftData: return values_.left_series;
            case Source::RightData: return values_.right_series;
            case Source::Readings: return values_.readings;
            case Source::Latest: return values_.latest;
        }
        // Each Source has its case above; without a default, a compiler can warn when a new one is
        // left out.
        return {};
    }

private:
    const PageValues& values_;
    const UserTexts user_;
    std::string titles_;
};

}  // namespace

std::vector<std::string> fill_template(const std::vector<std::string>& template_lines, const PageValues& values,
                                       const std::function<UserTexts()>& user_texts) {
    std::vector<std::string> page;
    page.reserve(template_lines.size());
    for (const std::string& line : template_lines) {
        if (line.find("%%") == std::string::npos) {
            page.push_back(line);
            continue;
        }
        const LineTexts text(line, values, user_texts);
        std::string s = line;
        // Table order decides what nests: a title holding "%%DAYS%%" shows the days text, while an
        // axis title holding "%%TITLE%%" keeps it, as that entry has already run.
        for (const Placeholder& p : placeholders) replace_all(s, p.name, text(p));
        page.push_back(std::move(s));
    }
    return page;
}

// The table is run in two parts around its readings entry, which is itself skipped, so the
// readings come from the pieces and not from the page values.
void fill_page(const std::vector<std::string>& template_lines, const PageValues& values,
               const std::function<UserTexts()>& user_texts, const TextPieces& readings, TextPieces& page) {
    const auto readings_at = std::find_if(std::begin(placeholders), std::end(placeholders),
                                          [](const Placeholder& p) { return p.source == Source::Readings; });
    // The entry is used without a check, so the table must keep one whose source is Readings.
    const std::string_view name = readings_at->name;
    for (const std::string& line : template_lines) {
        if (line.find("%%") == std::string::npos) {
            page.add_copy(line);
            page.add_copy("\r\n");
            continue;
        }
        const LineTexts text(line, values, user_texts);
        std::string s = line;
        for (auto p = std::begin(placeholders); p != readings_at; ++p) replace_all(s, p->name, text(*p));
        // Found as replace_all finds it; no later placeholder can reach into the readings (a
        // JSON object, "{" to "}", without "%"), so each stretch around them is filled alone.
        for (std::size_t from = 0;;) {
            // "a%%READINGS%%b" gives the part "a", the readings, then the part "b". A line without
            // the name is one part and leaves the loop on the first pass.
            const std::size_t at = s.find(name, from);
            std::string part = s.substr(from, at == std::string::npos ? std::string::npos : at - from);
            for (auto p = readings_at + 1; p != std::end(placeholders); ++p) replace_all(part, p->name, text(*p));
            // The part is gone after this pass, so the page takes its own copy.
            page.add_copy(part);
            if (at == std::string::npos) break;
            page.add(readings);
            from = at + name.size();
        }
        page.add_copy("\r\n");
    }
}

}  // namespace aerolyn::chart
