// The data file's end as the latest-reading readers take it: whole lines only, the whole file when
// it is short, and no link followed.
#include "store/stored_tail.h"

#include <gtest/gtest.h>

#include "base/error.h"
#include "support/temp_dir.h"

namespace aerolyn {
namespace {

TEST(stored_tail, holds_whole_lines_of_the_files_end) {
    testing::TempDir dir;
    const fs::path data = dir / "HCData.txt";
    const std::string text = "1;800;40;-1\r\n2;810;41;-1\r\n3;820;42;-1\r\n";  // 13 bytes a line
    testing::write_bytes(data, text);
    const struct {
        std::uint64_t bytes;
        const char* tail;
        bool whole;
    } cases[] = {
        {1000, "1;800;40;-1\r\n2;810;41;-1\r\n3;820;42;-1\r\n", true},
        {39, "1;800;40;-1\r\n2;810;41;-1\r\n3;820;42;-1\r\n", true},
        {30, "2;810;41;-1\r\n3;820;42;-1\r\n", false},  // the cut runs through the first line
        {20, "3;820;42;-1\r\n", false},                // and through the second
        {5, "", false},
        {0, "", false},
    };
    for (const auto& c : cases) {
        const StoredTail tail = stored_tail(data, c.bytes);
        EXPECT_EQ(tail.text, c.tail) << c.bytes;
        EXPECT_EQ(tail.whole, c.whole) << c.bytes;
    }
    testing::write_bytes(data, "");
    EXPECT_EQ(stored_tail(data, 100).text, "");
}

TEST(stored_tail, refuses_a_missing_file_and_a_link) {
    testing::TempDir dir;
    EXPECT_THROW(stored_tail(dir / "missing.txt", 100), IoError);
    testing::write_bytes(dir / "real.txt", "1;800;40;-1\r\n");
    fs::create_symlink(dir / "real.txt", dir / "HCData.txt");
    EXPECT_THROW(stored_tail(dir / "HCData.txt", 100), IoError);
}

}  // namespace
}  // namespace aerolyn
