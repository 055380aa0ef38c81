// The latest reading the data file holds, for the figures a restart would otherwise lose: the last
// readable line whose CO2 and humidity read as numbers by the stored line's one value rule, with
// its own time.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/fs.h"

namespace aerolyn {

struct StoredLatest {
    std::int64_t stamp = 0;   // the line's own stamp: local wall-clock seconds taken as UTC
    std::int64_t utc_ms = 0;  // the same moment in UTC, by the local time zone
    float co2 = 0, humidity = 0;
    std::optional<double> signal;
};

// From the data file's lines, last first; none when no line qualifies.
std::optional<StoredLatest> latest_stored(const std::vector<std::string>& lines);
// The same of a data file, read from its end by stored_tail: its last 4 KB, then its last 64 KB,
// and its whole text only when those hold no such line. None when the file is missing or cannot be read.
std::optional<StoredLatest> latest_stored_in(const fs::path& data_file);

}  // namespace aerolyn
