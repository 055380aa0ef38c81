// HTTP dates: the one form we write, and the three a client may send back.
#include "http/http_date.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace aerolyn {
namespace {

// Turns times into text and back: one test compares written dates and reads the current time back,
// the other feeds accepted and rejected texts to the parser. Both build on this one second, which
// three spellings of the same date must yield alike.
constexpr std::time_t Nov6 = 784111777;  // 1994-11-06 08:49:37 UTC

TEST(http_date, writes_the_preferred_form_in_utc) {
    EXPECT_EQ(http_date(Nov6), "Sun, 06 Nov 1994 08:49:37 GMT");
    EXPECT_EQ(http_date(0), "Thu, 01 Jan 1970 00:00:00 GMT");
    EXPECT_EQ(http_date(951782400), "Tue, 29 Feb 2000 00:00:00 GMT");
    EXPECT_EQ(http_date(-1), "Wed, 31 Dec 1969 23:59:59 GMT");
    const auto now = parse_http_date(http_date_now());
    ASSERT_TRUE(now);
    // The clock is read twice, once for the text and once here, so a second may tick over in
    // between.
    EXPECT_LE(std::abs(*now - std::time(nullptr)), 2);
}

TEST(http_date, reads_every_form_a_client_sends_and_nothing_else) {
    struct Case {
        const char* text;
        std::optional<std::time_t> t;
    };
    // A two-digit 94 means 1994. A blank may pad the day in the third form, but the first form
    // wants two digits for the hour.
    for (const Case& c : std::initializer_list<Case>{
             {"Sun, 06 Nov 1994 08:49:37 GMT", Nov6},
             {"Sunday, 06-Nov-94 08:49:37 GMT", Nov6},
             {"Sun Nov  6 08:49:37 1994", Nov6},
             {"Tue, 29 Feb 2000 00:00:00 GMT", 951782400},
             {"Thu, 01 Jan 2037 00:00:00 GMT", 2114380800},
             {"", std::nullopt},
             {"yesterday", std::nullopt},
             {"Sun, 06 Nov 1994 08:49:37 UTC", std::nullopt},
             {"Sun, 06 Nov 1994 8:49:37 GMT", std::nullopt},
             {"Sun, 06 Xyz 1994 08:49:37 GMT", std::nullopt},
             {"Sun, 06 Nov 1994 24:00:00 GMT", std::nullopt},
             {"Sun, 00 Nov 1994 08:49:37 GMT", std::nullopt},
             {"Sun, 06 Nov 1994 08:49:37 GMT ", std::nullopt},
         })
        EXPECT_EQ(parse_http_date(c.text), c.t) << c.text;
}

}  // namespace
}  // namespace aerolyn
