// The tray's state from the latest reading and the time, and the latest reading from the data file.
#include "ui/tray_state.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/file_io.h"
#include "chart/window_data.h"

namespace aerolyn::ui {

std::int64_t quietSeconds(std::int64_t usualGap) { return std::max<std::int64_t>(4 * std::max<std::int64_t>(usualGap, 1), 300); }

TrayState trayState(const std::optional<LatestCo2>& latest, std::int64_t usualGap, std::int64_t now) {
    if (!latest) return {};
    return {latest->ppm, now - latest->stamp > quietSeconds(usualGap)};
}

TrayChoice worstSensor(const std::vector<SensorLatest>& sensors, std::int64_t now) {
    TrayChoice worst;
    for (std::size_t i = 0; i < sensors.size(); ++i) {
        const TrayState s = trayState(sensors[i].latest, sensors[i].usualGap, now);
        if (!s.ppm) continue;
        const bool better = !worst.sensor || (worst.state.stale && !s.stale) ||
                            (worst.state.stale == s.stale && *s.ppm > *worst.state.ppm);
        if (better) worst = {i, s};
    }
    return worst;
}

StoredLatest latestStored(const std::filesystem::path& dataFile) {
    StoredLatest result;
    std::string tail;
    try {
        const ReadFile file(dataFile);
        const std::uint64_t size = file.identity().size;
        if (size == 0) return result;
        // The last few dozen lines are enough for the latest reading and the usual gap.
        const std::uint64_t want = std::min<std::uint64_t>(size, 8192);
        tail.resize(static_cast<std::size_t>(want));
        tail.resize(file.read_at(size - want, tail.data(), tail.size()));
        if (want < size) tail.erase(0, std::min(tail.size(), tail.find('\n') + 1));  // a cut first line
    } catch (const Error&) {
        return result;  // no file, or none to read: the tray waits for a reading
    }
    std::vector<std::int64_t> stamps;
    std::size_t start = 0;
    while (start < tail.size()) {
        std::size_t end = tail.find('\n', start);
        if (end == std::string::npos) end = tail.size();
        std::string_view line(tail.data() + start, end - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (const auto r = chart::reading_of_line(line); r && r->stamp > 0) {
            stamps.push_back(r->stamp);
            if (!std::isnan(r->co2)) result.latest = LatestCo2{static_cast<float>(r->co2), r->stamp};
        }
        start = end + 1;
    }
    std::vector<std::int64_t> gaps;
    for (std::size_t i = 1; i < stamps.size(); ++i)
        if (stamps[i] > stamps[i - 1]) gaps.push_back(stamps[i] - stamps[i - 1]);
    if (!gaps.empty()) {
        std::nth_element(gaps.begin(), gaps.begin() + static_cast<std::ptrdiff_t>(gaps.size() / 2), gaps.end());
        result.usualGap = gaps[gaps.size() / 2];
    }
    return result;
}

}  // namespace aerolyn::ui
