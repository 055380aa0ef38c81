// The escaper for outside texts in our pages.
#include "base/html_text.h"

#include <gtest/gtest.h>

namespace aerolyn {
namespace {

TEST(html_escape, leaves_utf8_letters_and_takes_other_bytes_as_latin1) {
    const std::pair<std::string, std::string> cases[] = {
        {"Temp\xc3\xa9rature \xe2\x82\xac", "Temp\xc3\xa9rature \xe2\x82\xac"},   // valid UTF-8 stays
        {"Temp\xe9rature <x>", "Temp&#233;rature &lt;x&gt;"},                       // a Latin-1 settings text
        {"\xc3", "&#195;"},                                                         // cut sequence
        {"\xf0\x9f\x8c\xa1 CO2", "\xf0\x9f\x8c\xa1 CO2"},                           // four bytes
        {"", ""},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(html_escape(in), out) << in;
}

}  // namespace
}  // namespace aerolyn
