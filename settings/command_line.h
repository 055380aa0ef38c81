// The options both programs take: where the program folder and the settings file are, more
// logging, and the help and version texts. A pure parser over the argument list, no files touched.
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/fs.h"

namespace aerolyn {

struct CommandLine {
    enum class Action { run, help, version, usage_error };
    Action action = Action::run;
    std::optional<fs::path> folder;    // --folder DIR: data, settings, page and served files
    std::optional<fs::path> settings;  // --settings FILE
    bool verbose = false;              // --verbose
    // What the parser did not know, in order, when the caller keeps them for a toolkit of its own
    // (the desktop program's Qt options); otherwise the first of them is a usage error.
    std::vector<std::string> others;
    std::string error;  // for usage_error: what was wrong, one line
};

// args: the arguments after the program's name. Options take "--name VALUE" or "--name=VALUE";
// "--" ends the options. keep_others: pass unknown arguments on instead of refusing them.
CommandLine parse_command_line(const std::vector<std::string>& args, bool keep_others = false);

// The usage text for the program named so, ending in a line end.
std::string usage_text(std::string_view program);

// "<program> <version>", ending in a line end.
std::string version_text(std::string_view program, std::string_view version);

}  // namespace aerolyn
