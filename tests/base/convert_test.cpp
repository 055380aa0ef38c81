// Whole-number conversion: the strict form, the form with a default and the 64-bit form.
#include "base/convert.h"

#include <gtest/gtest.h>

#include <optional>

#include "base/error.h"
#include "support/throws.h"

namespace aerolyn {
namespace {

using testing::thrown_text;

// Runs tables of texts through the 32-bit and 64-bit whole-number readers. Each row goes through
// the optional form and the form with a default, which must agree on what counts as a number,
// while the strict form is checked for its value and its failure message. An empty expected value
// stands both for text that is no number and for a number out of range.
struct Case {
    const char* text;
    std::optional<std::int32_t> value;
};

TEST(convert, reads_decimal_hex_signs_and_range_edges) {
    // Hex digits fill the 32 bits, so $FFFFFFFF is -1, and a minus sign is applied afterwards:
    // -$10 is -16, and -$80000000 stays INT32_MIN. Range goes by value and not by digit count, so
    // the nine digits of $000000001 still give 1. Only blanks in front are skipped; a tab, or a
    // blank after the sign or at the end, is refused.
    const Case cases[] = {
        {"0", 0},
        {"42", 42},
        {"007", 7},
        {"2147483647", 2147483647},
        {"2147483648", std::nullopt},
        {"-2147483648", INT32_MIN},
        {"-2147483649", std::nullopt},
        {"99999999999999999999", std::nullopt},
        {"+5", 5},
        {"-5", -5},
        {"$FFFFFFFF", -1},
        {"$7FFFFFFF", INT32_MAX},
        {"$80000000", INT32_MIN},
        {"$100000000", std::nullopt},
        {"$000000001", 1},
        {"-$10", -16},
        {"-$80000000", INT32_MIN},
        {"0x1F", 31},
        {"0X1f", 31},
        {"x1", 1},
        {"X1", 1},
        {"$ff", 255},
        {"0x", std::nullopt},
        {"$", std::nullopt},
        {"x", std::nullopt},
        {"$G", std::nullopt},
        {" 12", 12},
        {"   -12", -12},
        {"12 ", std::nullopt},
        {"1 2", std::nullopt},
        {"- 12", std::nullopt},
        {"\t12", std::nullopt},
        {"", std::nullopt},
        {" ", std::nullopt},
        {"+", std::nullopt},
        {"-", std::nullopt},
        {"+-1", std::nullopt},
        {"--1", std::nullopt},
        {"2.5", std::nullopt},
        {"seven", std::nullopt},
        {"12a", std::nullopt},
        {"0x1G", std::nullopt},
        {"00x1", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(try_str_to_int(c.text), c.value) << "text '" << c.text << "'";
        // No row reads as -77, so this result can only come from the default.
        EXPECT_EQ(str_to_int_def(c.text, -77), c.value.value_or(-77)) << "text '" << c.text << "'";
    }
}

TEST(convert, strict_form_names_the_text_in_its_failure) {
    EXPECT_EQ(str_to_int("-$10"), -16);
    // The text is quoted unchanged, with its trailing blank, and the empty text leaves two bare
    // quotes.
    for (std::string_view text : {"12 ", "", "abc"}) {
        std::string expected = "'";
        expected += text;
        expected += "' is not a valid integer value";
        EXPECT_EQ(thrown_text<Error>([&] { str_to_int(text); }), expected);
    }
}

TEST(convert, wide_form_reaches_past_2038_and_uses_all_64_bits_in_hex) {
    struct Wide {
        const char* text;
        std::optional<std::int64_t> value;
    };
    // With 64 bits to fill, $FFFFFFFF is 4294967295 here, where the 32-bit form gives -1; it takes
    // sixteen F digits to reach -1, and a seventeenth digit that counts is refused.
    const Wide cases[] = {
        {"2147483648", 2147483648LL},
        {"1700000000", 1700000000LL},
        {"-62135596800", -62135596800LL},
        {"9223372036854775807", INT64_MAX},
        {"9223372036854775808", std::nullopt},
        {"-9223372036854775808", INT64_MIN},
        {"$FFFFFFFFFFFFFFFF", -1},
        {"$FFFFFFFF", 4294967295LL},
        {"$10000000000000000", std::nullopt},
        {" 17", 17},
        {"17 ", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(try_str_to_int64(c.text), c.value) << "text '" << c.text << "'";
        EXPECT_EQ(str_to_int64_def(c.text, 5), c.value.value_or(5)) << "text '" << c.text << "'";
    }
}

}  // namespace
}  // namespace aerolyn
