// The CO2 bands that every view colours a value by (the chart page, the rooms overview, the tray),
// written down once; the overview's page gets them in /rooms.json.
#pragma once
#include <array>
#include <cstddef>
#include <string_view>

namespace aerolyn::chart {

struct Co2BandEdge {
    std::string_view name;
    double below = 0;  // ppm; the last band has no upper end
};
inline constexpr std::array<Co2BandEdge, 3> Co2Bands{{{"good", 800}, {"fair", 1400}, {"poor", 0}}};

// The index in Co2Bands of the band a value lies in.
constexpr std::size_t co2_band(double ppm) {
    for (std::size_t i = 0; i + 1 < Co2Bands.size(); ++i)
        if (ppm < Co2Bands[i].below) return i;
    return Co2Bands.size() - 1;
}

}  // namespace aerolyn::chart
