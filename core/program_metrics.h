// The program's own figures for /metrics, beside the reading's: the MQTT connection and the
// readings it dropped, chart page
// failures, failed accepts, and the process (start time, resident memory, open descriptors) as
// Prometheus' client libraries name them.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace aerolyn {

struct ProgramFigures {
    std::optional<bool> mqtt_connected;  // none while publishing is off
    std::optional<std::uint64_t> mqtt_dropped;  // likewise
    std::uint64_t chart_failures = 0;  // the first sensor's page
    std::vector<std::pair<std::string, std::uint64_t>> room_chart_failures;  // each room's, by its name
    std::uint64_t failed_accepts = 0;
};

// The figures and the process's, in the exposition format (0.0.4).
std::string program_exposition(const ProgramFigures& figures);

// The process's figures from /proc: seconds since 1970 at its start, resident bytes, open and
// allowed descriptors; none where /proc cannot tell.
struct ProcessFigures {
    std::optional<double> start_time_seconds;
    std::optional<std::uint64_t> resident_bytes, open_fds, max_fds;
};
ProcessFigures process_figures();

}  // namespace aerolyn
