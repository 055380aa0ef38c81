// The last line of the data file that reads as a reading.
#include "core/latest_stored.h"

#include "base/clock.h"
#include "base/line_list.h"
#include "store/stored_line.h"
#include "store/stored_tail.h"

namespace aerolyn {

std::optional<StoredLatest> latest_stored(const std::vector<std::string>& lines) {
    for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
        const std::optional<StoredValues> v = read_stored_values(*it);
        if (!v || !v->stamp.is_number() || !v->co2 || !v->humidity) continue;
        StoredLatest latest;
        latest.stamp = v->stamp.value;
        latest.utc_ms = utc_ms_of_local(civil_from_stamp(v->stamp.value));
        latest.co2 = static_cast<float>(*v->co2);
        latest.humidity = static_cast<float>(*v->humidity);
        latest.signal = v->signal;
        return latest;
    }
    return std::nullopt;
}

std::optional<StoredLatest> latest_stored_in(const fs::path& data_file) {
    // A few KB hold the last lines of any sane file; each room's start reads this, so the larger
    // tail and then the whole text only when the smaller held no reading.
    constexpr std::uint64_t tails[] = {4 * 1024, 64 * 1024, UINT64_MAX};
    try {
        for (const std::uint64_t bytes : tails) {
            const StoredTail tail = stored_tail(data_file, bytes);
            if (auto latest = latest_stored(split_lines(tail.text, Nul::in_line))) return latest;
            if (tail.whole) break;
        }
    } catch (const std::exception&) {
        // No data file yet, or one that cannot be read: the chart build says so.
    }
    return std::nullopt;
}

}  // namespace aerolyn
