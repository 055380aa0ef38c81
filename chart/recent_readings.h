// The last readings of one sensor's data file, kept in memory for the overview page: taken from the
// file's tail once at start, then from the lines each append adds, so looking at them reads no
// file and costs the same whatever the history.
#pragma once
#include <cstdint>
#include <deque>
#include <mutex>
#include <string_view>
#include <vector>

#include "store/data_store.h"

namespace aerolyn::chart {

struct RecentReading {
    std::int64_t stamp = 0;  // as in the data file
    double co2 = 0, humidity = 0;
};

class RecentReadings : public DataFileListener {
public:
    static constexpr std::size_t Kept = 60;

    // The last readings of the file as it stands; none when it is missing or cannot be read.
    void load(const fs::path& data_file);

    void data_appended(const FileIdentity& before, const FileIdentity& after, std::string_view bytes) override;
    // A trim keeps the recent lines, so what is held stays true.
    void data_rewritten() override {}

    // Oldest first, at most Kept.
    std::vector<RecentReading> snapshot() const;

private:
    void take(std::string_view bytes);

    mutable std::mutex mutex_;
    std::deque<RecentReading> readings_;
};

// One stored line read as a reading: its stamp and its two values as numbers; false when one of
// them is not a number (the line is then no part of the overview).
bool read_recent(std::string_view line, RecentReading& out);

}  // namespace aerolyn::chart
