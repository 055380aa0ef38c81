// The programs' options: each form of each option, the help and version requests, and every way an
// argument list can be wrong.
#include "settings/command_line.h"

#include <gtest/gtest.h>

namespace aerolyn {
namespace {

using Action = CommandLine::Action;

// An empty list is a plain run, with folder and settings left unset, not empty, so a caller can
// tell an option that was not given from one that was.
TEST(command_line, no_arguments_change_nothing) {
    const CommandLine c = parse_command_line({});
    EXPECT_EQ(c.action, Action::run);
    EXPECT_FALSE(c.folder);
    EXPECT_FALSE(c.settings);
    EXPECT_FALSE(c.verbose);
}

TEST(command_line, options_take_their_value_after_a_blank_or_an_equals_sign) {
    // The two lists hold the same options in different orders, one with blanks and one with equals
    // signs, and share one set of expectations, so neither order nor form may change the result.
    for (const auto& args : {std::vector<std::string>{"--folder", "/var/lib/a", "--settings", "/etc/a.ini", "--verbose"},
                             std::vector<std::string>{"--settings=/etc/a.ini", "--verbose", "--folder=/var/lib/a"}}) {
        const CommandLine c = parse_command_line(args);
        EXPECT_EQ(c.action, Action::run);
        EXPECT_EQ(c.folder, fs::path("/var/lib/a"));
        EXPECT_EQ(c.settings, fs::path("/etc/a.ini"));
        EXPECT_TRUE(c.verbose);
    }
    // A value may begin with "-" or hold "=".
    EXPECT_EQ(parse_command_line({"--folder", "-odd"}).folder, fs::path("-odd"));
    // Just the first "=" splits the argument: the name is --settings and the value is a=b.ini.
    EXPECT_EQ(parse_command_line({"--settings=a=b.ini"}).settings, fs::path("a=b.ini"));
}

TEST(command_line, help_and_version_win_over_everything_that_parses) {
    EXPECT_EQ(parse_command_line({"--help"}).action, Action::help);
    EXPECT_EQ(parse_command_line({"-h"}).action, Action::help);
    EXPECT_EQ(parse_command_line({"--version"}).action, Action::version);
    // Help is expected although --version stands before it, so the request that comes first does
    // not settle the action.
    EXPECT_EQ(parse_command_line({"--folder", "x", "--version", "--help"}).action, Action::help);
    // An error before or after them is still an error.
    EXPECT_EQ(parse_command_line({"--help", "--bogus"}).action, Action::usage_error);
}

TEST(command_line, wrong_arguments_are_usage_errors_that_say_what_was_wrong) {
    struct Case {
        std::vector<std::string> args;
        const char* error;
    };
    // An unknown option is quoted whole, with its value, as in '--folders=/a'. Nothing after
    // --folder, nothing after "=" and an empty next argument all count as a missing value.
    const Case cases[] = {
        {{"--bogus"}, "unknown option '--bogus'"},
        {{"-x"}, "unknown option '-x'"},
        {{"--folders=/a"}, "unknown option '--folders=/a'"},
        {{"stray"}, "unexpected argument 'stray'"},
        {{"--", "stray"}, "unexpected argument 'stray'"},
        {{"--folder"}, "option --folder needs a value"},
        {{"--settings="}, "option --settings needs a value"},
        {{"--folder", ""}, "option --folder needs a value"},
        {{"--verbose=1"}, "option --verbose takes no value"},
        {{"--help=me"}, "option --help takes no value"},
    };
    for (const Case& c : cases) {
        const CommandLine line = parse_command_line(c.args);
        EXPECT_EQ(line.action, Action::usage_error) << c.args[0];
        EXPECT_EQ(line.error, c.error) << c.args[0];
    }
    // "--" alone is no error; it is the word after it that the table above expects to be refused.
    EXPECT_EQ(parse_command_line({"--"}).action, Action::run);
}

TEST(command_line, a_toolkit_gets_what_the_parser_does_not_know) {
    // The second argument, true, sends unknown words to others in their order, where by default
    // they are usage errors. Parsing stops at "--", which is passed on too, so the --help behind
    // it leaves the action at run.
    const CommandLine c = parse_command_line({"-platform", "offscreen", "--verbose", "--style=fusion", "--", "--help"}, true);
    EXPECT_EQ(c.action, Action::run);
    EXPECT_TRUE(c.verbose);
    EXPECT_EQ(c.others, (std::vector<std::string>{"-platform", "offscreen", "--style=fusion", "--", "--help"}));
}

TEST(command_line, usage_and_version_texts_name_the_program) {
    const std::string usage = usage_text("aerolyn-server");
    // Searching backwards from position 0 can match just at the start, so this checks what the
    // text begins with.
    EXPECT_EQ(usage.rfind("Usage: aerolyn-server [--folder DIR] [--settings FILE] [--verbose]\n", 0), 0u) << usage;
    // The two blanks in front find the option's own line in the list; in the first line a "["
    // stands before the name.
    for (const char* option : {"--folder DIR", "--settings FILE", "--verbose", "--help", "--version"})
        EXPECT_NE(usage.find("  " + std::string(option)), std::string::npos) << option;
    EXPECT_NE(usage.find("aerolyn-server.ini"), std::string::npos);
    EXPECT_EQ(version_text("aerolyn", "1.2.3"), "aerolyn 1.2.3\n");
}

}  // namespace
}  // namespace aerolyn
