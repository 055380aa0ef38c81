// The CO2 bands that every view colours a value by (the chart page, the rooms overview, the tray),
// and when a sensor's readings are overdue, written down once; the pages get them as data (the
// chart page in its titles island, the overview's in /rooms.json).
#pragma once
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/json_text.h"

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

// [{"name":"good","below":800},...], the last band's "below" null.
inline std::string co2_bands_json() {
    std::string out = "[";
    for (std::size_t i = 0; i < Co2Bands.size(); ++i) {
        JsonObject band;
        band.text("name", Co2Bands[i].name);
        if (i + 1 < Co2Bands.size()) band.number("below", Co2Bands[i].below);
        else band.null("below");
        out += (i ? "," : "") + band.done();
    }
    return out + "]";
}

// A sensor's readings are overdue past this many of its usual gaps between them, and never sooner
// than OverdueLeastSeconds: a sensor that sends every few seconds is not called overdue at once.
inline constexpr std::int64_t OverdueGaps = 4;
inline constexpr std::int64_t OverdueLeastSeconds = 300;

constexpr std::int64_t overdue_seconds(std::int64_t usual_gap) {
    return std::max<std::int64_t>(OverdueGaps * std::max<std::int64_t>(usual_gap, 1), OverdueLeastSeconds);
}

// {"gaps":4,"least":300}
inline std::string overdue_json() {
    JsonObject rule;
    rule.integer("gaps", OverdueGaps).integer("least", OverdueLeastSeconds);
    return rule.done();
}

}  // namespace aerolyn::chart
