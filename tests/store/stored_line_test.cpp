// The stored line: written with its four fields whatever was received, and read back by the
// stamp readers of the chart and of the trim.
#include <gtest/gtest.h>

#include "store/stored_line.h"

namespace aerolyn {
namespace {

TEST(stored_line, keeps_four_fields_whatever_the_texts_hold) {
    EXPECT_EQ(format_stored_line(1742801402, {"812", "45.3", "-67"}), "1742801402;812;45.3;-67\r\n");
    EXPECT_EQ(format_stored_line(-5, {"a;b", "c\r\nd", std::string("e\0f", 3)}), "-5;a b;c  d;e f\r\n");
    std::string out = "x";
    append_stored_line(out, 4102444800, {"1", "2", "3"});
    EXPECT_EQ(out, "x4102444800;1;2;3\r\n");
    const std::string line = format_stored_line(7, {"12,5", "4 5", "\"q"});
    EXPECT_EQ(split_fields(line.substr(0, line.size() - 2)).size(), 4u);
}

TEST(stored_line, reads_the_stamp_as_the_chart_and_the_trim_take_it) {
    struct Case {
        std::string line;
        std::optional<std::string_view> first;
        std::optional<std::int64_t> stamp;
        std::optional<std::string_view> trim_text;
    } cases[] = {
        {"1742801402;812;45.3;-67", "1742801402", 1742801402, "1742801402"},
        {";5;6", "5", 5, std::nullopt},              // empty fields are dropped for the chart
        {"", std::nullopt, std::nullopt, std::nullopt},
        {";;", std::nullopt, std::nullopt, std::nullopt},
        {"  12;x", "  12", 12, "  12"},              // leading blanks read
        {"12 ;x", "12 ", std::nullopt, "12 "},       // a trailing one does not
        {"$FF;x", "$FF", 255, "$FF"},
        {"\"1;2\";x", "\"1;2\"", std::nullopt, "\"1"},
        {"abc", "abc", std::nullopt, std::nullopt},  // no ";": the trim does not look at it
        {"12345678901234;1", "12345678901234", 12345678901234, std::nullopt},  // 14 characters
        {"1234567890123;1", "1234567890123", 1234567890123, "1234567890123"},
        {"99999999999999999999;1", "99999999999999999999", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(first_field(c.line), c.first) << c.line;
        EXPECT_EQ(read_stamp(c.line), c.stamp) << c.line;
        EXPECT_EQ(leading_stamp_text(c.line), c.trim_text) << c.line;
    }
}

}  // namespace
}  // namespace aerolyn
