// The overview of every sensor for the page Rooms.htm: the first sensor (named by "Room Name")
// and each room with its latest CO2, humidity and time, a few recent CO2 values for a sparkline,
// and its page's address, as JSON (GET /rooms.json). Device ids are no part of it.
#pragma once
#include <string>
#include <vector>

#include "chart/recent_readings.h"

namespace aerolyn {

struct OverviewSensor {
    std::string name;  // the room's name; the first sensor's from "Room Name"
    std::string page;  // its chart page, relative to the overview's address
    std::vector<chart::RecentReading> recent;  // oldest first
};

struct OverviewFacts {
    std::int64_t now = 0;  // local wall-clock time taken as UTC, as the data file's stamps
    std::int64_t stale_seconds = 0;
    std::int32_t alert_ppm = 0;
    std::string co2_title, humidity_title;
};

// {"now":..,"stale_seconds":..,"alert_ppm":..,"bands":[{"name":"good","below":800},..,{"name":..,
// "below":null}],"co2_title":..,"humidity_title":..,"rooms":[{"name":..,
// "page":..,"time":..|null,"co2":..|null,"humidity":..|null,"recent":[co2,...]}, ...]}
std::string overview_json(const OverviewFacts& facts, const std::vector<OverviewSensor>& sensors);

}  // namespace aerolyn
