// The stored line: written with its four fields whatever was received, and read back by the one
// stamp reader of the chart and the trim, and the one value reader of every reader of values.
#include <gtest/gtest.h>

#include <random>

#include "base/convert.h"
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

using Kind = LineStamp::Kind;

// The rules written out plainly: unreadable with a NUL or fewer than three fields; field 0 as a
// whole number; leading when that number is all the text before the first ";" (1 to 13 characters).
LineStamp plainly(std::string_view line) {
    LineStamp s;
    if (line.find('\0') != std::string_view::npos) return s;
    const auto fields = split_fields(line);
    if (fields.size() < 3) return s;
    const auto v = try_str_to_int64(fields[0]);
    s.kind = v ? Kind::number : Kind::no_number;
    s.value = v.value_or(0);
    const auto semicolon = line.find(';');
    s.leading = v && semicolon != std::string_view::npos && semicolon >= 1 && semicolon <= 13 &&
                try_str_to_int64(line.substr(0, semicolon)) == v;
    return s;
}

bool same(const LineStamp& a, const LineStamp& b) {
    return a.kind == b.kind && a.value == b.value && a.leading == b.leading;
}

TEST(stored_line, reads_the_stamp_for_every_reader) {
    struct Case {
        std::string line;
        Kind kind;
        std::int64_t value;
        bool leading;
    } cases[] = {
        {"1742801402;812;45.3;-67", Kind::number, 1742801402, true},
        {";5;6;7", Kind::number, 5, false},                 // empty fields dropped: the trim does not look
        {"  12;x;y", Kind::number, 12, true},               // leading blanks read
        {"12 ;x;y", Kind::no_number, 0, false},             // a trailing one does not
        {"$FF;x;y", Kind::number, 255, true},
        {"-5;x;y", Kind::number, -5, true},
        {"0950;x;y", Kind::number, 950, true},
        {"\"1;2\";x;y", Kind::no_number, 0, false},
        {"12345678901234;1;2", Kind::number, 12345678901234, false},  // 14 characters
        {"1234567890123;1;2", Kind::number, 1234567890123, true},
        {"99999999999999999999;1;2", Kind::no_number, 0, false},
        {"1700000000;;55;-67", Kind::number, 1700000000, true},   // the empty left text dropped
        {"1700000000;\"4;5\";41;x", Kind::number, 1700000000, true},
        // Damage: cut in the value, cut after ";", no fields, NULs.
        {"1798180000;70", Kind::unreadable, 0, false},
        {"1798180000;812;", Kind::unreadable, 0, false},
        {"1700000000;\"4;5;41;x", Kind::unreadable, 0, false},  // the quote takes the rest
        {"", Kind::unreadable, 0, false},
        {";;", Kind::unreadable, 0, false},
        {std::string("1700000000;812;4\0" "5.3;-67", 24), Kind::unreadable, 0, false},
        {std::string(40, '\0'), Kind::unreadable, 0, false},
    };
    for (const auto& c : cases) {
        const LineStamp s = read_stamp(c.line);
        EXPECT_EQ(s.kind, c.kind) << c.line;
        EXPECT_EQ(s.value, c.value) << c.line;
        EXPECT_EQ(s.leading, c.leading) << c.line;
        EXPECT_TRUE(same(s, plainly(c.line))) << c.line;
    }
}

TEST(stored_line, reads_random_lines_as_the_rules_written_out_do) {
    std::mt19937 rng(7);
    const std::string alphabet = std::string("0123456789;:/ -$x'\"a") + '\0';
    for (int i = 0; i < 50000; ++i) {
        std::string line(std::uniform_int_distribution<int>(0, 28)(rng), ' ');
        for (char& ch : line) ch = alphabet[std::uniform_int_distribution<std::size_t>(0, alphabet.size() - 1)(rng)];
        // Most of them open as the append writes a line, so the quick path is tried too.
        if (i % 3 != 0)
            line.insert(0, std::to_string(rng()).substr(0, std::uniform_int_distribution<std::size_t>(1, 10)(rng)) +
                               std::to_string(rng()) + (i % 3 == 1 ? ";812;" : ""));
        ASSERT_TRUE(same(read_stamp(line), plainly(line))) << line;
    }
}

TEST(stored_line, reads_a_value_by_one_rule_whatever_the_locale_that_stored_it) {
    const struct {
        const char* text;
        std::optional<double> value;
    } cases[] = {
        {"812", 812},   {"45.3", 45.3}, {"-67", -67},         {"0950", 950},        {".5", 0.5},
        {"5.", 5},      {"1e3", {}},    {"12,5", {}},         {"1.2.3", {}},        {"+5", {}},
        {" 5", {}},     {"5 ", {}},     {"abc", {}},          {"", {}},             {".", {}},
        {"-", {}},      {"--5", {}},    {"inf", {}},          {"nan", {}},          {"0x10", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(stored_value(c.text), c.value) << c.text;
}

TEST(stored_line, reads_a_lines_values_each_by_that_rule) {
    const auto v = read_stored_values("1700000000;1e3;45,3;-67");
    ASSERT_TRUE(v);
    EXPECT_EQ(v->stamp.value, 1700000000);
    EXPECT_EQ(v->co2, std::nullopt);
    EXPECT_EQ(v->humidity, std::nullopt);
    EXPECT_EQ(v->signal, std::optional<double>(-67));
    const auto three = read_stored_values("1700000000;812;45.3");
    ASSERT_TRUE(three);
    EXPECT_EQ(three->co2, std::optional<double>(812));
    EXPECT_EQ(three->signal, std::nullopt);
    EXPECT_FALSE(read_stored_values("1700000000;812"));
    EXPECT_FALSE(read_stored_values(std::string("1700000000;812;4\0;-1", 20)));
}

}  // namespace
}  // namespace aerolyn
