// The overview's last readings of a data file: its tail at start, then each append's lines.
#include "chart/recent_readings.h"

#include <array>
#include <charconv>
#include <cmath>

#include "base/error.h"
#include "base/file_io.h"
#include "store/stored_line.h"

namespace aerolyn::chart {

namespace {

// Enough for the kept lines at any plausible length; a longer tail only costs the read.
constexpr std::uint64_t TailBytes = 16 * 1024;

bool number(std::string_view text, double& out) {
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    return ec == std::errc() && end == text.data() + text.size() && std::isfinite(out);
}

}  // namespace

bool read_recent(std::string_view line, RecentReading& out) {
    std::array<std::string_view, 3> fields;
    if (split_fields(line, fields) < 3) return false;
    const LineStamp stamp = read_stamp(line);
    if (!stamp.is_number()) return false;
    out.stamp = stamp.value;
    return number(fields[1], out.co2) && number(fields[2], out.humidity);
}

void RecentReadings::load(const fs::path& data_file) {
    std::string tail;
    try {
        const ReadFile file(data_file);
        const std::uint64_t size = file.identity().size;
        const std::uint64_t from = size > TailBytes ? size - TailBytes : 0;
        tail.resize(static_cast<std::size_t>(size - from));
        tail.resize(file.read_at(from, tail.data(), tail.size()));
        // The first line of a cut tail is only part of one.
        if (from > 0) {
            const std::size_t first_end = tail.find('\n');
            tail.erase(0, first_end == std::string::npos ? tail.size() : first_end + 1);
        }
    } catch (const IoError&) {
        return;
    }
    std::lock_guard lock(mutex_);
    readings_.clear();
    take(tail);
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
