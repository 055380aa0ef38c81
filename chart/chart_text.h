// The text rules of the chart page: number texts, the date and series texts, the time window and
// the template fill (a data line's fields are the stored line's own split). Pure functions, so
// tests need no files.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "chart/text_pieces.h"
#include "store/stored_line.h"

namespace aerolyn::chart {

// The data line's field split is the stored line's own.
using aerolyn::split_fields;

// Throws Error "List index out of bounds (<i>)".
[[noreturn]] void index_error(std::int64_t i);

// One or more digits and points, at most one "-" in front.
bool is_number_text(std::string_view s);

// A value as the series holds it: the text itself when it is a number JavaScript can read, else
// "null" (a text such as 1.2.3 would stop the page's script).
std::string_view series_value(std::string_view value);

// "2023,10,14,22,13": year, month from 0, day, hour, minute (seconds dropped).
std::string date_text(std::int64_t stamp);

// Appends the points of one plotted data line to both series; false, and nothing appended, for a
// line the stamp reader finds unreadable.
bool add_plotted_line(std::string_view line, std::string& left, std::string& right);

struct TimeWindow {
    std::int64_t days_shown = 0;
    bool less_than = false;  // "<" before the days
    std::int64_t start = 0;  // lies between the first and the last stamp, so it never overflows
};
TimeWindow time_window(std::int64_t first_stamp, std::int64_t last_stamp, std::int32_t days_setting);

// "Chart for 7 days", "Chart for 1 day", "Chart for <1 day".
std::string days_text(const TimeWindow& w);

struct UserTexts {
    std::string title, left_title, right_title;
    // A room's data file relative to the program folder, for its page opened as a file; empty for
    // the first sensor, whose page's script knows its data file.
    std::string data_file = {};
};

// The three titles as one JSON object ({"title":…,"left":…,"right":…}) for our own page, which
// shows them as text, with "data" where a data file is given; the placeholders "%%TITLE%%" and
// the axis ones get the titles unchanged.
std::string titles_island(const UserTexts& texts);

struct PageValues {
    std::string days_text;
    std::string signal_text;  // for %%HTML%%: the current reading's signal strength, or empty when no number
    std::string left_series, right_series;
    std::string readings, latest;  // the window and the latest reading as data
};

// The values a template asks for that cost something to make.
struct NeededValues {
    bool series = false, readings = false, latest = false;
};
NeededValues needed_values(const std::vector<std::string>& template_lines, const UserTexts& user);

// Every template line that holds "%%" gets the placeholder replacements in their fixed order; the
// user texts are fetched anew for each such line.
std::vector<std::string> fill_template(const std::vector<std::string>& template_lines, const PageValues& values,
                                       const std::function<UserTexts()>& user_texts);

// The page that fill_template makes, each line followed by CR LF, as pieces: the readings put in
// where "%%READINGS%%" stands are the pieces given (an island_text, or its pieces), not copied.
void fill_page(const std::vector<std::string>& template_lines, const PageValues& values,
               const std::function<UserTexts()>& user_texts, const TextPieces& readings, TextPieces& page);

// Replaces every occurrence of what, left to right, without searching the inserted text again.
void replace_all(std::string& s, std::string_view what, std::string_view with);

}  // namespace aerolyn::chart
