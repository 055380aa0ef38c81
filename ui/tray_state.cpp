// The tray's state from the latest reading and the time, and the latest reading from the data file.
#include "ui/tray_state.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "store/stored_tail.h"
#include "chart/co2_bands.h"
#include "chart/window_data.h"

namespace aerolyn::ui {

std::int64_t quietSeconds(std::int64_t usualGap) { return chart::overdue_seconds(usualGap); }

TrayState trayState(const std::optional<LatestCo2>& latest, std::int64_t usualGap, std::int64_t now) {
    if (!latest) return {};
    return {latest->ppm, now - latest->stamp > quietSeconds(usualGap)};
}

TrayChoice worstSensor(const std::vector<SensorLatest>& sensors, std::int64_t now, std::int64_t freshSeconds) {
    std::optional<std::size_t> worst;
    bool worstFresh = false;
    for (std::size_t i = 0; i < sensors.size(); ++i) {
        const std::optional<LatestCo2>& latest = sensors[i].latest;
        if (!latest) continue;
        const bool fresh = now - latest->stamp < freshSeconds;
        const bool better = !worst || (fresh && !worstFresh) ||
                            (fresh == worstFresh && latest->ppm > sensors[*worst].latest->ppm);
        if (better) {
            worst = i;
            worstFresh = fresh;
        }
    }
    if (!worst) return {};
    return {worst, trayState(sensors[*worst].latest, sensors[*worst].usualGap, now)};
}

StoredLatest latestStored(const std::filesystem::path& dataFile) {
    StoredLatest result;
    std::string tail;
    try {
        // The last few dozen lines are enough for the latest reading and the usual gap.
        tail = stored_tail(dataFile, 8192).text;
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
            // The overview's latest reading too: its CO2 and humidity both numbers.
            if (!std::isnan(r->co2) && !std::isnan(r->hum)) result.latest = LatestCo2{static_cast<float>(r->co2), r->stamp};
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
