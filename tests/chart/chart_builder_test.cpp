// The chart page builder on real files: the window, the start line, the series, the page and its
// failures, each run by the indexed builder and by the whole-file reference alike.
#include <gtest/gtest.h>

#include "base/error.h"
#include "chart/chart_text.h"
#include "chart_fixture.h"
#include "support/fault_guard.h"
#include "support/throws.h"

namespace aerolyn::testing {
namespace {

enum class Impl { indexed, reference };

class Builder : public ::testing::TestWithParam<Impl> {
protected:
    void build() {
        if (GetParam() == Impl::indexed)
            builder.CreateHighChart();
        else
            chart::reference_create_high_chart(f.state);
    }
    std::string built() {
        build();
        return f.page();
    }
    void expect_failure(const std::string& text) { EXPECT_EQ(thrown_text<Error>([&] { build(); }), text); }

    ChartFolder f;
    ChartBuilder builder{f.state};
};

std::string point(const std::string& date, const std::string& value) {
    return "[Date.UTC(" + date + ")," + value + "],";
}

TEST_P(Builder, one_line_plots_nothing_and_shows_less_than_a_day) {
    f.data(data_line(stamp_of(2023, 11, 14, 22, 13, 20)));
    EXPECT_EQ(built(), "Chart for <1 day|[],|[],|\r\n");
    EXPECT_EQ(f.events.pages, 1);
    EXPECT_EQ(f.events.last, f.state.paths.ChartFile);
}

TEST_P(Builder, two_lines_plot_only_the_second_whatever_the_times) {
    const auto t = stamp_of(2023, 11, 14, 22, 13, 20);
    f.data(data_line(t + 10 * 86400) + data_line(t, ";415;41.5;-67"));
    const std::string date = "2023,10,14,22,13";
    // The last stamp lies ten days before the first: the days shown are negative.
    EXPECT_EQ(built(), "Chart for -10 days|[" + point(date, "415") + "],|[" + point(date, "41.5") + "],|\r\n");
}

TEST_P(Builder, the_first_line_inside_the_window_is_not_plotted) {
    // Four examined lines at 100..400; the last line puts the window start at 50, 250 or 450.
    struct Case {
        std::int64_t window_start;
        std::vector<int> plotted;  // examined stamps that are plotted, the last line besides
    };
    for (const Case& c : {Case{250, {400}}, Case{450, {}}, Case{50, {200, 300, 400}}}) {
        const std::int64_t last = c.window_start + 86400;
        std::string file = data_line(100, ";1;50;x") + data_line(200, ";2;50;x") + data_line(300, ";3;50;x") +
                           data_line(400, ";4;50;x") + data_line(last, ";9;50;x");
        f.data(file);
        std::string left = "[";
        for (int s : c.plotted) left += point(chart::date_text(s), std::to_string(s / 100));
        left += point(chart::date_text(last), "9") + "],";
        const std::string page = built();
        const auto bar = page.find('|') + 1;
        EXPECT_EQ(page.substr(bar, page.find("],|") + 2 - bar), left) << c.window_start;
    }
}

TEST_P(Builder, the_window_follows_the_span_and_the_days_setting) {
    const auto t0 = stamp_of(2024, 3, 1, 0, 0, 0);
    const std::int64_t hour = 3600, day = 86400;
    struct Case {
        std::int64_t span;
        int days;
        std::string text;
        std::int64_t first_plotted;  // hours after t0
    };
    for (const Case& c : {Case{2 * day + 23 * hour, 7, "Chart for 2 days", 24},  // the first 23 hours left out
                          Case{day - 1, 7, "Chart for <1 day", 1},               // all but the first line
                          Case{5 * day, 1, "Chart for 1 day", 97},
                          Case{day, 1000, "Chart for 1 day", 1}}) {
        f.state.settings.set_days(c.days);
        std::string file;
        for (std::int64_t s = t0; s < t0 + c.span; s += hour) file += data_line(s);
        file += data_line(t0 + c.span);
        f.data(file);
        const std::string page = built();
        EXPECT_EQ(page.substr(0, page.find('|')), c.text);
        const std::string first = point(chart::date_text(t0 + c.first_plotted * hour), "415");
        EXPECT_EQ(page.substr(page.find('|') + 1, first.size() + 1), "[" + first) << c.text;
    }
}

TEST_P(Builder, an_unreadable_last_stamp_counts_its_fields) {
    const auto t = stamp_of(2023, 11, 14, 22, 13, 20);
    f.data(data_line(t) + data_line(t + 60) + "later;1;2;3\r\n");
    const std::int64_t days = (4 - t) / 86400;
    const std::string page = built();
    EXPECT_EQ(page.substr(0, page.find('|')), "Chart for " + std::to_string(days) + " days");
    // The last line is plotted at stamp 0.
    EXPECT_NE(page.find(point("1970,0,01,00,00", "1")), std::string::npos);
}

TEST_P(Builder, series_hold_dates_and_number_texts) {
    const auto t = stamp_of(2023, 12, 31, 23, 59, 59);
    // The line at t is the first inside the window; every line after it is plotted as it is.
    f.data(data_line(100) + data_line(t) + data_line(t, ";41.5;-3;x") + data_line(0, ";abc;12,5;x") +
           "nope;1.2.3;08;x\r\n" + data_line(t, ";;55;-67") + data_line(4102444800, ";-0.5;.5;x") +
           data_line(t + 60, ";415;41.5;x"));
    std::string left = "[";
    left += point("2023,11,31,23,59", "41.5") + point("1970,0,01,00,00", "null") +
                             point("1970,0,01,00,00", "null") + point("2023,11,31,23,59", "55") +
                             point("2100,0,01,00,00", "-0.5") + point("2024,0,01,00,00", "415");
    left += "],";
    std::string right = "[";
    right += point("2023,11,31,23,59", "-3") + point("1970,0,01,00,00", "null") +
                              point("1970,0,01,00,00", "08") + point("2023,11,31,23,59", "-67") +
                              point("2100,0,01,00,00", ".5") + point("2024,0,01,00,00", "41.5");
    right += "],";
    f.state.settings.set_days(1000);
    EXPECT_EQ(built(), "Chart for 1000 days|" + left + "|" + right + "|\r\n");
}

TEST_P(Builder, a_quote_joins_fields) {
    const auto t = stamp_of(2023, 11, 14, 22, 13, 20);
    f.data(data_line(t) + data_line(t + 60, ";\"4;5\";41;x"));
    EXPECT_NE(built().find(point("2023,10,14,22,14", "null") + "],|[" + point("2023,10,14,22,14", "41")),
              std::string::npos);
    // Without its closing quote the rest of the line is one field: no right value, so the line is
    // passed over and the one before it is the last.
    f.data(data_line(t) + data_line(t + 60) + data_line(t + 120, ";\"4;5;41;x"));
    EXPECT_EQ(built(), "Chart for <1 day|[" + point("2023,10,14,22,14", "415") + "],|[" +
                           point("2023,10,14,22,14", "41.5") + "],|\r\n");
}

TEST_P(Builder, unreadable_lines_are_passed_over_wherever_they_are) {
    const auto t = stamp_of(2023, 11, 14, 22, 13, 20);
    const std::string ok = data_line(t), later = data_line(t + 60, ";500;50;x");
    const std::string nul(1, '\0');
    const std::string page = "Chart for <1 day|[" + point("2023,10,14,22,14", "500") + "],|[" +
                             point("2023,10,14,22,14", "50") + "],|\r\n";
    // Empty lines, too few fields (writes cut short) and NUL bytes (what a power cut leaves), first,
    // between, last, and a last line without its line end.
    for (const std::string& file :
         {";;;\r\n" + ok + later, ok + "\r\n" + later, ok + later + "\r\n", ok + "1798180000;70\r\n" + later,
          ok + later + "1798180000;812;", ok + "17000" + nul + "00000;1;2;3\r\n" + later,
          ok + later + std::string(4096, '\0'), nul + nul + "\r\n" + ok + nul + "\r\n" + later + nul,
          ok + std::string(300, '\0') + "\r\n" + later}) {
        f.data(file);
        EXPECT_EQ(built(), page) << file;
    }
}

TEST_P(Builder, a_file_without_a_readable_line_fails_with_the_index) {
    for (const std::string& file : {std::string(), std::string("\r\n"), std::string(";;;\r\n1700000000;5\r\n"),
                                    std::string(512, '\0')}) {
        f.data(file);
        write_bytes(f.state.paths.ChartFile, "old page");
        expect_failure("List index out of bounds (-1)");
        EXPECT_EQ(f.page(), "old page");
    }
    EXPECT_EQ(f.events.pages, 0);
}

TEST_P(Builder, line_ends_follow_the_line_list_rule_and_a_nul_costs_only_its_line) {
    const auto t = stamp_of(2023, 11, 14, 22, 13, 20);
    // CR alone, LF alone, CR LF; the line with a NUL is passed over, the lines after it are read.
    f.data(std::to_string(t) + ";1;50;x\r" + std::to_string(t + 60) + ";2;51;x\n" + std::to_string(t + 120) +
           ";3;52;x" + std::string(1, '\0') + "\r\n" + data_line(t + 180));
    EXPECT_EQ(built(), "Chart for <1 day|[" + point("2023,10,14,22,14", "2") + point("2023,10,14,22,16", "415") +
                           "],|[" + point("2023,10,14,22,14", "51") + point("2023,10,14,22,16", "41.5") + "],|\r\n");
}

TEST_P(Builder, rssi_goes_in_only_as_a_number_text) {
    f.data(data_line(100) + data_line(200));
    struct Case {
        std::string rssi, shown;
    };
    for (const Case& c : {Case{"", ""}, Case{"-67", "-67"}, Case{"strong", ""}, Case{"<b>", ""}}) {
        f.state.reading.set(CurrentValues{"1", "2", c.rssi, 0, 0});
        const std::string page = built();
        EXPECT_EQ(page.substr(page.rfind('|') + 1), c.shown + "\r\n") << c.rssi;
    }
}

TEST_P(Builder, templates_follow_the_line_list_rule) {
    f.data(data_line(100) + data_line(200));
    f.templ("a\n%%DAYS%%\n\nb");
    EXPECT_EQ(built(), "a\r\nChart for <1 day\r\n\r\nb\r\n");
    f.templ(std::string("one\r\ntwo") + '\0' + "three\r\n");
    EXPECT_EQ(built(), "one\r\ntwo\r\n");
    f.templ("");
    EXPECT_EQ(built(), "");
}

TEST_P(Builder, user_texts_go_into_any_template_unchanged) {
    f.data(data_line(100) + data_line(200));
    f.templ("<title>%%TITLE%%</title><script>var t='%%LEFTAXIS%%', u=\"%%RIGHTAXIS%%\";</script>");
    f.state.settings.set_title("CO<sub>2</sub> & 'x' </title> %%DAYS%%");
    f.state.settings.set_left_title("Feuchte \\ x\\');");
    f.state.settings.set_right_title("\" & \xe4 %%TITLES%%");
    EXPECT_EQ(built(),
              "<title>CO<sub>2</sub> & 'x' </title> Chart for <1 day</title>"
              "<script>var t='Feuchte \\ x\\');', u=\"\" & \xe4 %%TITLES%%\";</script>\r\n");
}

TEST_P(Builder, our_template_gets_the_titles_as_inert_data) {
    f.data(data_line(100) + data_line(200));
    f.templ("<h1 id=\"title\"></h1><script type=\"application/json\" id=\"titles\">%%TITLES%%</script>");
    f.state.settings.set_title("</script><script>x()</script> %%DAYS%% \\");
    f.state.settings.set_left_title("Luftqualit\xe4t");
    f.state.settings.set_right_title("\"%%TITLE%%\"");
    EXPECT_EQ(built(),
              "<h1 id=\"title\"></h1><script type=\"application/json\" id=\"titles\">"
              "{\"title\":\"\\u003c/script\\u003e\\u003cscript\\u003ex()\\u003c/script\\u003e \\u0025\\u0025DAYS\\u0025\\u0025 \\\\\","
              "\"left\":\"Luftqualit\\u00e4t\",\"right\":\"\\\"\\u0025\\u0025TITLE\\u0025\\u0025\\\"\",\"bands\":[{\"name\":\"good\",\"below\":800},{\"name\":\"fair\",\"below\":1400},{\"name\":\"poor\",\"below\":null}],\"overdue\":{\"gaps\":4,\"least\":300}}</script>\r\n");
}

TEST_P(Builder, a_missing_data_file_does_nothing) {
    write_bytes(f.state.paths.ChartFile, "old page");
    build();
    fs::create_directory(f.state.paths.DataFile);  // a folder of that name is no file
    build();
    EXPECT_EQ(f.page(), "old page");
    EXPECT_EQ(f.events.pages, 0);
}

TEST_P(Builder, a_missing_template_keeps_the_old_page) {
    f.data(data_line(100) + data_line(200));
    write_bytes(f.state.paths.ChartFile, "old page");
    fs::remove(f.state.paths.TemplateFile);
    expect_failure("Cannot open file \"" + f.state.paths.TemplateFile.string() + "\". No such file or directory");
    EXPECT_EQ(f.page(), "old page");
    // The data file is read first: its failure is the one reported.
    f.data("");
    expect_failure("List index out of bounds (-1)");
    EXPECT_EQ(f.page(), "old page");
    EXPECT_EQ(f.events.pages, 0);
}

// The template is kept between builds and read again whenever its file changes: edited in place,
// replaced, removed.
TEST_P(Builder, a_changed_template_is_read_again) {
    f.data(data_line(100) + data_line(200));
    f.templ("one %%DAYS%%");
    build();
    EXPECT_EQ(f.page().rfind("one ", 0), 0u) << f.page();
    f.templ("two, longer %%DAYS%%");
    build();
    EXPECT_EQ(f.page().rfind("two, longer ", 0), 0u) << f.page();
    const fs::path other = f.state.paths.TemplateFile.string() + ".new";
    write_bytes(other, "three %%DAYS%%");
    fs::rename(other, f.state.paths.TemplateFile);
    build();
    EXPECT_EQ(f.page().rfind("three ", 0), 0u) << f.page();
    fs::remove(f.state.paths.TemplateFile);
    expect_failure("Cannot open file \"" + f.state.paths.TemplateFile.string() + "\". No such file or directory");
    f.templ("four %%DAYS%%");
    build();
    EXPECT_EQ(f.page().rfind("four ", 0), 0u) << f.page();
}

TEST_P(Builder, a_page_that_cannot_be_written_keeps_the_old_page) {
    f.data(data_line(100) + data_line(200));
    write_bytes(f.state.paths.ChartFile, "old page");
    const fs::path chart = f.state.paths.ChartFile;
    {
        FaultGuard guard(fail_at("write", chart, ENOSPC));
        expect_failure("Cannot create file \"" + chart.string() + "\". No space left on device");
    }
    EXPECT_EQ(f.page(), "old page");
    EXPECT_EQ(f.events.pages, 0);
    // No temporary file is left beside it.
    int files = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(f.dir.path())) ++files;
    EXPECT_EQ(files, 3);  // Data, the template and the page
}

TEST_P(Builder, the_page_is_replaced_without_a_flush) {
    // Made again from the data file at every start: no flush, so a failing one is never met.
    f.data(data_line(100) + data_line(200));
    write_bytes(f.state.paths.ChartFile, "old page");
    std::vector<std::string> calls;
    {
        FaultGuard guard([&](std::string_view op, const fs::path& p) {
            if (p == f.state.paths.ChartFile) calls.emplace_back(op);
            return op == "fsync" ? EIO : 0;
        });
        build();
    }
    EXPECT_NE(f.page(), "old page");
    EXPECT_EQ(f.events.pages, 1);
    EXPECT_NE(std::find(calls.begin(), calls.end(), "rename"), calls.end()) << "replaced atomically";
    EXPECT_EQ(std::find(calls.begin(), calls.end(), "fsync"), calls.end());
}

TEST_P(Builder, a_data_file_that_cannot_be_read_keeps_the_old_page) {
    const std::string data = data_line(100) + data_line(200);
    f.data(data);
    const fs::path& file = f.state.paths.DataFile;
    const std::string failure = "Cannot open file \"" + file.string() + "\". Input/output error";
    for (const char* when : {"nothing read before", "all read before"}) {
        write_bytes(f.state.paths.ChartFile, "old page");
        {
            FaultGuard guard(fail_at("read", file, EIO));
            expect_failure(failure);
        }
        EXPECT_EQ(f.page(), "old page") << when;
        EXPECT_EQ(read_bytes(file), data) << when;
        EXPECT_EQ(f.events.pages, 0) << when;
        // Read once whole, so the next failure is met reading only the plotted lines.
        builder.CreateHighChart();
        f.events.pages = 0;
    }
}

INSTANTIATE_TEST_SUITE_P(Both, Builder, ::testing::Values(Impl::indexed, Impl::reference),
                         [](const auto& info) { return info.param == Impl::indexed ? "indexed" : "reference"; });

}  // namespace
}  // namespace aerolyn::testing
