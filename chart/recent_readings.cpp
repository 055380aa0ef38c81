// The overview's last readings of a data file: its tail at start, then each append's lines.
#include "chart/recent_readings.h"

#include "base/error.h"
#include "store/stored_line.h"
#include "store/stored_tail.h"

namespace aerolyn::chart {

namespace {

// Enough for the kept lines at any plausible length; a longer tail only costs the read.
constexpr std::uint64_t TailBytes = 16 * 1024;

}  // namespace

bool read_recent(std::string_view line, RecentReading& out) {
    const std::optional<StoredValues> v = read_stored_values(line);
    if (!v || !v->stamp.is_number() || !v->co2 || !v->humidity) return false;
    out = {v->stamp.value, *v->co2, *v->humidity};
    return true;
}

void RecentReadings::load(const fs::path& data_file) {
    StoredTail tail;
    try {
        tail = stored_tail(data_file, TailBytes);
    } catch (const IoError&) {
        return;
    }
    std::lock_guard lock(mutex_);
    readings_.clear();
    take(tail.text);
}

void RecentReadings::data_appended(const FileIdentity&, const FileIdentity&, std::string_view bytes) {
    std::lock_guard lock(mutex_);
    take(bytes);
}

void RecentReadings::take(std::string_view bytes) {
    while (!bytes.empty()) {
        const std::size_t end = bytes.find_first_of("\r\n");
        const std::string_view line = bytes.substr(0, end);
        RecentReading r;
        if (read_recent(line, r)) {
            readings_.push_back(r);
            if (readings_.size() > Kept) readings_.pop_front();
        }
        if (end == std::string_view::npos) break;
        bytes.remove_prefix(end + 1);
    }
}

std::vector<RecentReading> RecentReadings::snapshot() const {
    std::lock_guard lock(mutex_);
    return {readings_.begin(), readings_.end()};
}

}  // namespace aerolyn::chart
