// The chart page's text rules without files: field split, number texts, dates, the time window
// and the template fill.
#include <gtest/gtest.h>

#include <limits>

#include "base/line_list.h"
#include "chart/chart_text.h"
#include "support/throws.h"

namespace aerolyn::chart {
namespace {

// A double or single quote opens a stretch in which semicolons do not cut, and only the same kind
// of quote closes it, so 'a"b;c'd is one field. The quotes stay in the field, and one never closed
// runs to the end of the line. Since empty fields are dropped, later ones move up: "5;;7" gives 7
// as the second field, not the third.
TEST(field_split, cuts_at_semicolons_keeps_quotes_and_drops_empty_fields) {
    using V = std::vector<std::string>;
    struct Case {
        std::string line;
        V fields;
    };
    for (const Case& c : {Case{"1700000000;415;41.5;-67", {"1700000000", "415", "41.5", "-67"}},
                          Case{"5;;7", {"5", "7"}},
                          Case{";5", {"5"}},
                          Case{"", {}},
                          Case{";;;", {}},
                          Case{" a ; b", {" a ", " b"}},
                          Case{"1;\"4;5\";6", {"1", "\"4;5\"", "6"}},
                          Case{"1;'a\"b;c'd;e", {"1", "'a\"b;c'd", "e"}},
                          Case{"1;\"open;rest", {"1", "\"open;rest"}},
                          Case{"x\"\";y", {"x\"\"", "y"}}}) {
        const auto got = split_fields(c.line);
        EXPECT_EQ(V(got.begin(), got.end()), c.fields) << c.line;
    }
}

// What passes is written into a script unquoted, so JavaScript's own number rules decide. A
// leading zero followed by octal digits alone reads as octal: 010 would become 8 and is refused,
// while 007 is 7 either way. A digit 8 or 9 makes the number decimal again, so 08 and 09.5 stand,
// but 01.5 is a syntax error that would break the script.
TEST(series_value, keeps_number_texts_javascript_reads_as_written) {
    struct Case {
        std::string text, value;
    };
    for (const Case& c : {Case{"415", "415"}, Case{"41.5", "41.5"}, Case{"-3", "-3"}, Case{".5", ".5"},
                          Case{"5.", "5."}, Case{"0", "0"}, Case{"0.5", "0.5"}, Case{"08", "08"},
                          Case{"09.5", "09.5"}, Case{"007", "007"},
                          // not number texts
                          Case{"abc", "null"}, Case{"", "null"}, Case{"12,5", "null"}, Case{"-", "null"},
                          Case{"--5", "null"}, Case{"5-", "null"}, Case{" 5", "null"},
                          // number texts the page's script would refuse or misread
                          Case{"1.2.3", "null"}, Case{".", "null"}, Case{"-.", "null"}, Case{"01.5", "null"},
                          Case{"010", "null"}}) {
        EXPECT_EQ(series_value(c.text), c.value) << c.text;
    }
    // The looser of the two checks: it accepts 1.2.3, which series_value still turns into null.
    // Passing it therefore does not mean a text can go into the script.
    EXPECT_TRUE(is_number_text("1.2.3"));
    EXPECT_FALSE(is_number_text("-"));
}

// Months count from 0 and are not padded, while day, hour and minute have two digits: 1700000000
// is 14 November 2023, 22:13:20, and gives 2023,10,14,22,13. Seconds are cut, not rounded, so
// 23:59:59 stays in its day, and stamp -1 falls in the last minute of 1969 rather than in 1970.
TEST(date_text, is_the_wall_clock_date_without_seconds) {
    struct Case {
        std::int64_t stamp;
        std::string text;
    };
    for (const Case& c : {Case{1699999999 + 1, "2023,10,14,22,13"}, Case{1704067199, "2023,11,31,23,59"},
                          Case{0, "1970,0,01,00,00"}, Case{-1, "1969,11,31,23,59"},
                          Case{4102444800, "2100,0,01,00,00"}}) {
        EXPECT_EQ(date_text(c.stamp), c.text) << c.stamp;
    }
}

TEST(time_window, counts_whole_days_toward_zero) {
    struct Case {
        std::int64_t first, last;
        // The most days the window may span; fewer are taken when the stamps lie closer together.
        int days;
        std::string text;
        std::int64_t start;
    };
    const std::int64_t d = 86400;
    // The start is the last stamp less the days shown. For 0 to 3 days 23 hours the span is cut to
    // 3 days, so the start is 23 hours. Under one day the text says <1 day, yet a full day is
    // taken off: 86399 - 86400 = -1. A last stamp before the first gives negative days: 4 - 5d is
    // cut to -4, which puts the start at 4 + 4d, after the last stamp.
    for (const Case& c : {Case{0, 3 * d + 23 * 3600, 7, "Chart for 3 days", 23 * 3600},
                          Case{0, d - 1, 7, "Chart for <1 day", -1},
                          Case{d - 1, 0, 7, "Chart for <1 day", -d},  // a negative fraction is 0 too
                          Case{0, 10 * d, 7, "Chart for 7 days", 3 * d},
                          Case{0, 10 * d, 1, "Chart for 1 day", 9 * d},
                          Case{5 * d, 4, 7, "Chart for -4 days", 4 + 4 * d}}) {
        const TimeWindow w = time_window(c.first, c.last, c.days);
        EXPECT_EQ(days_text(w), c.text);
        EXPECT_EQ(w.start, c.start) << c.text;
    }
    // Stamps at the ends of 64 bits do not overflow.
    const auto lo = std::numeric_limits<std::int64_t>::min(), hi = std::numeric_limits<std::int64_t>::max();
    // The distance from lo to hi does not fit in a signed 64-bit number, so a plain last - first
    // would overflow before the limit of 1000 days could apply.
    EXPECT_EQ(time_window(lo, hi, 1000).start, hi - 1000 * d);
    const TimeWindow back = time_window(hi, lo, 1);
    EXPECT_TRUE(back.start >= lo && back.start <= hi);
    EXPECT_EQ(days_text(back).substr(0, 11), "Chart for -");
}

TEST(template_fill, replaces_placeholders_in_order_on_lines_with_percent_signs) {
    PageValues v{"Chart for 2 days", "-67", "[L],", "[R],", "{R}", "{L}"};
    int fetched = 0;
    // Counts its calls, so that the test can tell how often the fill asks for the user's texts.
    const auto texts = [&] {
        ++fetched;
        return UserTexts{"T %%DAYS%%", "left", "right"};
    };
    // Names match by exact case and need both percent signs on each side. The title itself holds
    // %%DAYS%%, which is filled because days are replaced after titles. In the last line the match
    // begins at the third percent sign, leaving a pair over on either side.
    const std::vector<std::string> lines = {
        "%%TITLE%%|%%TITLE%%|%%title%%|%TITLE%",
        "no placeholders %TITLE%",
        "%%TYPE%%,%%VGRID%%,%%HGRID%%,%%GRIDCOLOUR%%,%%LEFTTICKINTERVAL%%,%%RIGHTTICKINTERVAL%%",
        "%%DAYS%%,%%FORMAT%%,%%HTML%%,%%LEFTAXIS%%,%%RIGHTAXIS%%,[%%HOVER%%]",
        "%%LEFTSCALE%%,%%LEFTMAX%%,%%LEFTMIN%%,%%RIGHTSCALE%%,%%RIGHTMIN%%,%%RIGHTMAX%%",
        "%%LEFTDATA%% %%RIGHTDATA%%",
        "%%%%TITLE%%%% %%"};
    const std::vector<std::string> page = {"T Chart for 2 days|T Chart for 2 days|%%title%%|%TITLE%",
                                           "no placeholders %TITLE%",
                                           "line,0,1,#cccccc,null,10",
                                           "Chart for 2 days,0,-67,left,right,[]",
                                           "linear,null,0,linear,20,100",
                                           "[L], [R],",
                                           "%%T Chart for 2 days%% %%"};
    EXPECT_EQ(fill_template(lines, v, texts), page);
    EXPECT_EQ(fetched, 6);  // once for each line that holds "%%"
}

// The order of replacement shows in what survives of the titles. Readings and latest are filled
// before the titles go in, so those names inside a title stay as text. The series are filled after
// them, so %%LEFTDATA%% in the title still becomes [L],.
TEST(template_fill, data_placeholders_go_first_so_user_texts_keep_their_names) {
    const PageValues v{"Chart for 1 day", "", "[L],", "[R],", "{\"t\":[1]}", "null"};
    const auto texts = [] { return UserTexts{"%%READINGS%% %%LEFTDATA%%", "%%LATEST%%", "r"}; };
    EXPECT_EQ(fill_template({"%%READINGS%%|%%LATEST%%|%%TITLE%%|%%LEFTAXIS%%"}, v, texts),
              std::vector<std::string>{"{\"t\":[1]}|null|%%READINGS%% [L],|%%LATEST%%"});
}

// Filling around the readings must act as if their text stood in the line. In %%TY%%READINGS%%PE%%
// the halves on both sides would join to %%TYPE%% if the readings were simply left out, and would
// wrongly be filled with the chart type.
TEST(template_fill, the_page_as_pieces_is_the_filled_template_with_the_readings_in_place) {
    // Placeholders that meet the readings' own, or that only the readings' absence would make.
    const std::vector<std::string> lines = {
        "<script type=\"application/json\">%%READINGS%%</script>",
        "%%TY%%READINGS%%PE%%|%%%READINGS%%%|%%READINGS%%%%READINGS%%|%%READINGS%%TITLE%%",
        "%%READ%%TITLES%%INGS%% %%TITLES%%%%READINGS%%%%LATEST%%",
        "%%%%READINGS%%%%",
        "no placeholder READINGS",
        "",
        "%%DAYS%% %%HTML%% %%READINGS",
    };
    const std::string readings = R"({"start":5,"w":0,"t":[1,2],"co2":[415,null]})";
    PageValues values{"Chart for 1 day", "-67", "[L],", "[R],", readings, "null"};
    int fetched = 0;
    const auto texts = [&] {
        ++fetched;
        return UserTexts{"%%READINGS%% %%DAYS%%", "%%TYPE%%", "r%"};
    };
    const std::string whole = join_lines(fill_template(lines, values, texts));
    const int fetched_whole = fetched;
    fetched = 0;
    // The page's pieces are views into the readings string, so that string has to outlive both the
    // island and the page.
    TextPieces island, page;
    island.add(readings);
    values.readings.clear();  // taken from the pieces alone
    fill_page(lines, values, texts, island, page);
    EXPECT_EQ(page.joined(), whole);
    EXPECT_EQ(fetched, fetched_whole);
    int in_place = 0;
    // Equal addresses, not equal text, show that a piece is the original string. The eight are one
    // in the first line, five in the second and one each in the third and fourth; %%READINGS
    // without its closing signs is no placeholder.
    for (std::string_view v : page.views()) in_place += v.data() == readings.data();
    EXPECT_EQ(in_place, 8) << "the readings are not copied";
    TextPieces empty_page;
    fill_page({}, values, texts, island, empty_page);
    EXPECT_EQ(empty_page.joined(), "");
}

// The needs depend on the user's texts as well as on the template: a title is filled before the
// series, so a series name inside it must be found here too, or the series would be missing when
// the fill reaches it.
TEST(template_fill, asks_only_for_the_values_the_template_holds) {
    const UserTexts plain{"t", "l", "r"};
    struct Case {
        std::vector<std::string> lines;
        UserTexts user;
        bool series, readings, latest;
    } cases[] = {
        {{"<p>%%TITLE%% %%DAYS%%</p>", "x"}, plain, false, false, false},
        {{"a %%LEFTDATA%%"}, plain, true, false, false},
        {{"%%RIGHTDATA%%", "%%READINGS%%"}, plain, true, true, false},
        {{"%%LATEST%%"}, plain, false, false, true},
        {{"no percent LEFTDATA READINGS"}, plain, false, false, false},
        // A title that holds a series placeholder gets the series.
        {{"%%TITLE%%"}, {"%%RIGHTDATA%%", "l", "r"}, true, false, false},
    };
    for (const Case& c : cases) {
        const NeededValues need = needed_values(c.lines, c.user);
        EXPECT_EQ(need.series, c.series) << c.lines[0];
        EXPECT_EQ(need.readings, c.readings) << c.lines[0];
        EXPECT_EQ(need.latest, c.latest) << c.lines[0];
    }
}

// The search goes on behind the inserted text. Starting again from the front would find the
// placeholder inside its own replacement and never end. Matches do not overlap: aaaa holds aa at 0
// and 2, hence two b.
TEST(template_fill, an_inserted_text_is_not_searched_again_by_its_own_replacement) {
    std::string s = "%%TITLE%%%%TITLE%%";
    replace_all(s, "%%TITLE%%", "%%TITLE%%!");
    EXPECT_EQ(s, "%%TITLE%%!%%TITLE%%!");
    s = "aaaa";
    replace_all(s, "aa", "b");
    EXPECT_EQ(s, "bb");
}

TEST(titles_island, reads_back_as_the_titles_and_holds_nothing_a_page_or_a_placeholder_acts_on) {
    const struct {
        std::string text, json;
    } cases[] = {
        {"CO2 (ppm)", "\"CO2 (ppm)\""},
        {"Humidity %", "\"Humidity \\u0025\""},
        {"<a href=\"x\">'&'</a>\\", "\"\\u003ca href=\\\"x\\\"\\u003e'\\u0026'\\u003c/a\\u003e\\\\\""},
        {std::string("a\tb\x7f\n"), "\"a\\u0009b\\u007f\\u000a\""},
        {"Luftqualit\xc3\xa4t", "\"Luftqualit\xc3\xa4t\""},  // UTF-8 stays
        {"Luftqualit\xe4t", "\"Luftqualit\\u00e4t\""},        // a single-byte letter as Latin-1
    };
    // The bands and the overdue rule the page colours and warns by, after the titles.
    const std::string rules =
        ",\"bands\":[{\"name\":\"good\",\"below\":800},{\"name\":\"fair\",\"below\":1400},{\"name\":\"poor\","
        "\"below\":null}],\"overdue\":{\"gaps\":4,\"least\":300}}";
    for (const auto& c : cases) {
        EXPECT_EQ(titles_island({c.text, "l", "r"}), "{\"title\":" + c.json + ",\"left\":\"l\",\"right\":\"r\"" + rules) << c.text;
        // Checks the whole island, since the fixed parts around the titles must be free of these
        // characters as well.
        EXPECT_EQ(titles_island({c.text, "l", "r"}).find_first_of("<>&%"), std::string::npos) << c.text;
    }
}

}  // namespace
}  // namespace aerolyn::chart
