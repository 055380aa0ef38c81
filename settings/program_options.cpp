// The options' steps before either program runs.
#include "settings/program_options.h"

#include <cstdio>

#include "base/file_io.h"
#include "base/log_line.h"

namespace aerolyn {

// Decides whether a program ends before its real work: an empty optional means go on, a number is
// the exit status. Requested texts go to stdout with 0, usage errors to stderr with 2, a missing
// folder to the log with 1. The action is settled before the folder is looked at, so "--help" with
// a missing folder still prints its text and returns 0.
int usage_error(std::string_view program, const std::string& error) {
    const std::string text = std::string(program) + ": " + error + "\n" + usage_text(program);
    std::fputs(text.c_str(), stderr);
    return 2;
}

std::optional<int> exit_for_action(const CommandLine& options, std::string_view program, std::string_view version) {
    switch (options.action) {
    case CommandLine::Action::help:
        std::fputs(usage_text(program).c_str(), stdout);
        return 0;
    case CommandLine::Action::version:
        std::fputs(version_text(program, version).c_str(), stdout);
        return 0;
    case CommandLine::Action::usage_error:
        return usage_error(program, options.error);
    case CommandLine::Action::run:
        break;
    }
    return std::nullopt;
}

std::optional<int> exit_for_folder(const CommandLine& options, std::string_view program) {
    // Without "--folder" there is nothing to check here. A path that is_folder refuses ends the
    // start instead of being created.
    if (!options.folder || is_folder(*options.folder)) return std::nullopt;
    log_line(Priority::error, std::string(program) + ": the folder " + options.folder->string() + " does not exist");
    return 1;
}

std::optional<int> exit_before_running(const CommandLine& options, std::string_view program, std::string_view version) {
    if (auto status = exit_for_action(options, program, version)) return status;
    return exit_for_folder(options, program);
}

}  // namespace aerolyn
