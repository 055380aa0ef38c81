// What the tray shows, as a small function of the latest reading and the time: its CO2 value on
// the band's colour, or grey once readings are overdue (the chart page's quiet time), which of
// several sensors it shows, and where the latest reading comes from at start: the data file's last
// lines.
#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

namespace aerolyn::ui {

struct LatestCo2 {
    float ppm = 0;
    std::int64_t stamp = 0;  // local wall-clock seconds, as stored
};

// Overdue after four usual gaps between readings, and never before five minutes: the page's rule.
std::int64_t quietSeconds(std::int64_t usualGap);

struct TrayState {
    std::optional<float> ppm;  // none before the first reading
    bool stale = false;        // no reading for the quiet time
};
TrayState trayState(const std::optional<LatestCo2>& latest, std::int64_t usualGap, std::int64_t now);

// One sensor's latest reading, for the choice among several.
struct SensorLatest {
    std::optional<LatestCo2> latest;
    std::int64_t usualGap = 60;
};
// The sensor the tray shows, the one the rooms overview puts first: the highest CO2 of those with
// a reading less than freshSeconds old; when none has one, the highest of all. An equal value goes
// to the earlier sensor. Its state greys by its own quiet time. None before any reading.
struct TrayChoice {
    std::optional<std::size_t> sensor;
    TrayState state;
};
TrayChoice worstSensor(const std::vector<SensorLatest>& sensors, std::int64_t now, std::int64_t freshSeconds);

// The last stored reading whose CO2 and humidity are numbers, and the usual gap (the median of the last gaps, 60 s
// when unknown), from the data file's end; none when there is no such line or no file.
struct StoredLatest {
    std::optional<LatestCo2> latest;
    std::int64_t usualGap = 60;
};
StoredLatest latestStored(const std::filesystem::path& dataFile);

}  // namespace aerolyn::ui
