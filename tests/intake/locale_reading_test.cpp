// A reading's decimal point under real locales: "." reads whatever the locale, "," never does (not
// even where it is the locale's mark), and the line stored keeps the sensor's own texts.
#include <gtest/gtest.h>

#include "server_fixture.h"
#include "support/made_locale.h"

using namespace aerolyn;
using namespace aerolyn::testing;

TEST(locale_reading, a_point_reads_on_every_locale_and_a_comma_on_none) {
    struct Case {
        const char* right;
        bool stored_c, stored_en, stored_de;
    };
    const Case cases[] = {
        {"45.3", true, true, true},     {"45", true, true, true},      {"45,3", false, false, false},
        {".5e2", false, false, false},  {"45.3.1", false, false, false}, {"45,3.1", false, false, false},
        {"45.", true, true, true},      {"4,5,", false, false, false}, {"45;3", false, false, false},
        {",5", false, false, false},
    };
    TempDir locales_dir;
    MadeLocales locales(locales_dir / "locales");
    for (const char* locale : {"C", "en_US", "de_DE"}) {
        locales.use(locale);
        ServerFixture f;
        f.state.regional = regional_from_locale;
        std::vector<std::string> expected;
        for (const Case& c : cases) {
            const bool stored = std::string(locale) == "C" ? c.stored_c
                                : std::string(locale) == "en_US" ? c.stored_en : c.stored_de;
            const auto answer = f.get(std::string("/?id=co2_sensor&leftaxis=812.0&rightaxis=") + c.right + "&rssi=-67");
            EXPECT_EQ(answer.body, std::string("\"Aerolyn\" received: co2_sensor,  812.0,   ") + c.right)
                << locale << " " << c.right;
            if (stored) expected.push_back(std::to_string(unix_stamp(f.state.clock())) + ";812.0;" + c.right + ";-67");
        }
        EXPECT_EQ(split_lines(f.data()), expected) << locale;
        // The locale really is the one named, or the table shows nothing.
        EXPECT_EQ(regional_from_locale().decimal_separator, std::string(locale) == "de_DE" ? ',' : '.') << locale;
    }
}
