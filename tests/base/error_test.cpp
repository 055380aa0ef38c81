// The top-level failure text, the program title and the message substitution.
#include "base/error.h"

#include <gtest/gtest.h>

namespace aerolyn {
namespace {

// Checks three text helpers by example: the closing stop of a failure message, the title made from
// a program's file name, and the filling of places in a message.
TEST(error, failure_text_appends_a_stop_only_after_characters_above_the_stop) {
    struct Case {
        std::string message, shown;
    };
    // The last character is compared with "." (0x2E) as an unsigned byte; read as signed, 0xE9
    // would be negative and get no stop. An empty message has no last character and stays empty.
    const Case cases[] = {
        {"Unable to write to /x/a.ini", "Unable to write to /x/a.ini."},
        {"'' is not a valid time", "'' is not a valid time."},
        {"Done.", "Done."},
        {"Really!", "Really!"},   // '!' is below '.'
        {"a-", "a-"},             // '-' is below '.'
        {"path/", "path/."},      // '/' is above '.'
        {"0", "0."},
        {"caf\xe9", "caf\xe9."},  // a single-byte letter above 127
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(failure_text(c.message), c.shown) << c.message;
}

TEST(error, program_title_is_the_name_before_its_first_dot_with_later_letters_lowered) {
    EXPECT_EQ(program_title("Aerolyn.exe"), "Aerolyn");
    EXPECT_EQ(program_title("AEROLYN.EXE"), "Aerolyn");
    // The first letter is kept as it is, so a lower-case name is not raised.
    EXPECT_EQ(program_title("aerolyn-server"), "aerolyn-server");
    EXPECT_EQ(program_title("My.Program.bin"), "My");
    EXPECT_EQ(program_title("/opt/x/AeroLyn"), "Aerolyn");
}

TEST(error, format_message_fills_the_places_in_order) {
    EXPECT_EQ(format_message("Cannot open file \"%s\". %s", {"/a/b.txt", "No such file or directory"}),
              "Cannot open file \"/a/b.txt\". No such file or directory");
    EXPECT_EQ(format_message("'%s' is not a valid time", {""}), "'' is not a valid time");
    // Inserted text is not searched again, so the argument "%s" comes out as it stands.
    EXPECT_EQ(format_message("%d%% of %s", {"5", "%s"}), "5% of %s");
    // A place without an argument becomes empty.
    EXPECT_EQ(format_message("%s and %s", {"one"}), "one and ");
}

}  // namespace
}  // namespace aerolyn
