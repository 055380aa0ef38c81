// The overview's JSON, written from the sensors' recent readings.
#include "core/overview.h"

#include "base/json_text.h"
#include "chart/co2_bands.h"

namespace aerolyn {

std::string overview_json(const OverviewFacts& facts, const std::vector<OverviewSensor>& sensors) {
    std::string out = "{\"now\":" + std::to_string(facts.now) + ",\"stale_seconds\":" +
                      std::to_string(facts.stale_seconds) + ",\"alert_ppm\":" + std::to_string(facts.alert_ppm) + ",\"bands\":" + chart::co2_bands_json() +
                      ",\"co2_title\":" + json_string(facts.co2_title, JsonFor::page) + ",\"humidity_title\":" +
                      json_string(facts.humidity_title, JsonFor::page) + ",\"rooms\":[";
    for (std::size_t i = 0; i < sensors.size(); ++i) {
        const OverviewSensor& s = sensors[i];
        if (i) out += ',';
        out += "{\"name\":" + json_string(s.name, JsonFor::page) + ",\"page\":" + json_string(s.page, JsonFor::page);
        if (s.recent.empty()) {
            out += ",\"time\":null,\"co2\":null,\"humidity\":null";
        } else {
            const chart::RecentReading& last = s.recent.back();
            out += ",\"time\":" + std::to_string(last.stamp) + ",\"co2\":" + json_number(last.co2) +
                   ",\"humidity\":" + json_number(last.humidity);
        }
        out += ",\"recent\":[";
        for (std::size_t k = 0; k < s.recent.size(); ++k) {
            if (k) out += ',';
            out += json_number(s.recent[k].co2);
        }
        out += "]}";
    }
    out += "]}";
    return out;
}

}  // namespace aerolyn
