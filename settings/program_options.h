// What both programs do with their options before they run: the help and version texts printed,
// a usage error told with the usage, and a --folder that is no folder refused.
#pragma once
#include <optional>
#include <string>
#include <string_view>

#include "settings/command_line.h"

namespace aerolyn {

// Prints "<program>: <error>" and the usage to standard error; the exit status of a usage error, 2.
int usage_error(std::string_view program, const std::string& error);

// The exit status when the options end the program before it runs, nullopt when it runs: 0 after
// the help or the version, 2 after a usage error (exit_for_action), 1 for a --folder that is no
// folder, told on the log (exit_for_folder). The desktop program looks at Qt's options between.
std::optional<int> exit_for_action(const CommandLine& options, std::string_view program, std::string_view version);
std::optional<int> exit_for_folder(const CommandLine& options, std::string_view program);
std::optional<int> exit_before_running(const CommandLine& options, std::string_view program, std::string_view version);

}  // namespace aerolyn
