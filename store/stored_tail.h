// The data file's last lines, for the readers that want only its latest readings (the rooms
// overview, the tray and the figures restored at start), so that a long file costs them a small
// read from its end.
#pragma once
#include <cstdint>
#include <string>

#include "base/fs.h"

namespace aerolyn {

struct StoredTail {
    std::string text;    // whole lines only: a line the cut ran through is left out
    bool whole = false;  // the file's whole text: nothing lies before it
};

// At most the last `bytes` of the file, read through one descriptor that follows no link. Throws
// IoError when the file cannot be opened or read.
StoredTail stored_tail(const fs::path& data_file, std::uint64_t bytes);

}  // namespace aerolyn
