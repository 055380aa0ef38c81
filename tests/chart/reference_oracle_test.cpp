// The whole-file reference as an oracle: it makes the series from the data file's lines by its own
// rules, so a series damaged the way a fault in the product's series texts would damage it is
// reported as different, never reproduced.
#include <gtest/gtest.h>

#include "chart_fixture.h"

namespace aerolyn::testing {
namespace {

std::string point(const std::string& date, const std::string& value) { return "[Date.UTC(" + date + ")," + value + "],"; }

TEST(reference_oracle, reports_a_damaged_series_as_different) {
    ChartFolder f;
    const auto t = stamp_of(2024, 3, 1, 12, 0, 0);
    f.data(data_line(t, ";400;40;-60") +             // the first line inside the window: not plotted
           data_line(t + 60, ";0950;41.5;-61") +     // a 9: the script reads it as decimal
           data_line(t + 120, ";010;-.5;-62") +      // octal in the script: null
           data_line(t + 180, ";1.2.3;\"4;5\"") +    // no numbers; the quote keeps its ";"
           data_line(t + 200, ";7") +                // two fields: unreadable, skipped
           data_line(t + 240, ";500;45;-63"));
    const Outcome oracle = run_build([&] { chart::reference_create_high_chart(f.state); }, f.state.paths.ChartFile);

    const auto page = [](const std::string& left, const std::string& right) {
        return Outcome{false, "Chart for <1 day|[" + left + "],|[" + right + "],|\r\n"};
    };
    // The points of a series at 12:mm of the day, one for each (minute, value).
    const auto series = [](std::initializer_list<std::pair<const char*, const char*>> points, const char* month = "2") {
        std::string s;
        for (const auto& [minute, value] : points) s += point(std::string("2024,") + month + ",01,12," + minute, value);
        return s;
    };
    const std::string left = series({{"01", "0950"}, {"02", "null"}, {"03", "null"}, {"04", "500"}});
    const std::string right = series({{"01", "41.5"}, {"02", "-.5"}, {"03", "null"}, {"04", "45"}});
    EXPECT_EQ(oracle, page(left, right));

    const struct {
        const char* fault;
        Outcome page;
    } damaged[] = {
        {"an octal-looking value kept", page(series({{"01", "0950"}, {"02", "010"}, {"03", "null"}, {"04", "500"}}), right)},
        {"a number text with two points kept",
         page(series({{"01", "0950"}, {"02", "null"}, {"03", "1.2.3"}, {"04", "500"}}), right)},
        {"a value with a minus and no digit before the point dropped",
         page(left, series({{"01", "41.5"}, {"02", "null"}, {"03", "null"}, {"04", "45"}}))},
        {"months counted from 1", page(series({{"01", "0950"}, {"02", "null"}, {"03", "null"}, {"04", "500"}}, "3"),
                                       series({{"01", "41.5"}, {"02", "-.5"}, {"03", "null"}, {"04", "45"}}, "3"))},
        {"the first line inside the window plotted", page(series({{"00", "400"}}) + left, series({{"00", "40"}}) + right)},
        {"an unreadable line plotted",
         page(series({{"01", "0950"}, {"02", "null"}, {"03", "null"}, {"03", "7"}, {"04", "500"}}),
              series({{"01", "41.5"}, {"02", "-.5"}, {"03", "null"}, {"03", "null"}, {"04", "45"}}))},
        {"the last line left out", page(series({{"01", "0950"}, {"02", "null"}, {"03", "null"}}),
                                        series({{"01", "41.5"}, {"02", "-.5"}, {"03", "null"}}))},
    };
    for (const auto& d : damaged) EXPECT_NE(oracle, d.page) << d.fault;
}

}  // namespace
}  // namespace aerolyn::testing
