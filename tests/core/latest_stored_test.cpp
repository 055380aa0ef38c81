// The latest reading of a data file read from its end: the same line whether the short tail, the
// longer one or only the whole text holds it, and none when no line is a reading.
#include <gtest/gtest.h>

#include "core/latest_stored.h"
#include "support/temp_dir.h"

namespace aerolyn {
namespace {

using testing::TempDir;
using testing::write_bytes;

// Lines that are no reading (their CO2 is not a number), exactly n bytes of them.
std::string no_readings(std::size_t n) {
    const std::string line = "1700000500;abc;def;-1\r\n";
    std::string text;
    while (n - text.size() >= line.size() + 4) text += line;
    text += std::string(n - text.size() - 2, 'x') + "\r\n";
    return text;
}

const std::string earlier = "1700000000;600;40;-60\r\n";
const std::string latest = "1700000100;812;45.5;-67\r\n";

TEST(latest_stored_in, finds_the_last_reading_wherever_it_lies_from_the_end) {
    struct Case {
        const char* name;
        std::string text;
    };
    const std::vector<Case> cases{
        {"a short file", earlier + latest},
        {"a long file ending in it", earlier + no_readings(200 * 1024) + latest},
        {"then a torn line", earlier + no_readings(200 * 1024) + latest + "17000002"},
        // Where the first tail's cut line falls on it: found by the longer tail.
        {"starting just at the first tail", earlier + no_readings(100 * 1024) + latest + no_readings(4096 - latest.size())},
        // Where it cuts inside it, what is left ("0;812;45.5;-67") would read as a reading of its own.
        {"cut inside by the first tail", earlier + no_readings(100 * 1024) + latest + no_readings(4096 - latest.size() + 9)},
        {"before 8 KB that are no readings", earlier + no_readings(100 * 1024) + latest + no_readings(8 * 1024)},
        {"before 100 KB that are no readings", earlier + latest + no_readings(100 * 1024)},
        {"before 10 KB, in a file of 20 KB", earlier + no_readings(10 * 1024) + latest + no_readings(10 * 1024)},
    };
    for (const Case& c : cases) {
        TempDir dir;
        write_bytes(dir / "HCData.txt", c.text);
        const std::optional<StoredLatest> got = latest_stored_in(dir / "HCData.txt");
        ASSERT_TRUE(got) << c.name;
        EXPECT_EQ(got->stamp, 1700000100) << c.name;
        EXPECT_EQ(got->co2, 812.0f) << c.name;
        EXPECT_EQ(got->humidity, 45.5f) << c.name;
        EXPECT_EQ(got->signal, -67.0) << c.name;
    }
}

TEST(latest_stored_in, gives_none_without_a_reading) {
    TempDir dir;
    EXPECT_FALSE(latest_stored_in(dir / "missing.txt"));
    for (const std::string& text : {std::string(), no_readings(100), no_readings(300 * 1024)}) {
        write_bytes(dir / "HCData.txt", text);
        EXPECT_FALSE(latest_stored_in(dir / "HCData.txt")) << text.size() << " bytes";
    }
}

}  // namespace
}  // namespace aerolyn
