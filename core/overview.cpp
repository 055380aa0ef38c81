// The overview's JSON, written from the sensors' recent readings.
#include "core/overview.h"

#include "base/json_text.h"
#include "chart/co2_bands.h"

namespace aerolyn {

namespace {

// [{"name":"good","below":800},...], the last band's "below" null.
std::string bands_json() {
    std::string out = "[";
    for (std::size_t i = 0; i < chart::Co2Bands.size(); ++i) {
        JsonObject band;
        band.text("name", chart::Co2Bands[i].name);
        if (i + 1 < chart::Co2Bands.size()) band.number("below", chart::Co2Bands[i].below);
        else band.null("below");
        out += (i ? "," : "") + band.done();
    }
    return out + "]";
}

}  // namespace

std::string overview_json(const OverviewFacts& facts, const std::vector<OverviewSensor>& sensors) {
    std::string out = "{\"now\":" + std::to_string(facts.now) + ",\"stale_seconds\":" +
                      std::to_string(facts.stale_seconds) + ",\"alert_ppm\":" + std::to_string(facts.alert_ppm) + ",\"bands\":" + bands_json() +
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
