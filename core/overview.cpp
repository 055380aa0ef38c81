// The overview's JSON, written from the sensors' recent readings.
#include "core/overview.h"

#include <charconv>

#include "app/html_text.h"

namespace aerolyn {

namespace {

std::string number(double v) {
    char buf[32];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
    return ec == std::errc() ? std::string(buf, end) : "null";
}

}  // namespace

std::string overview_json(const OverviewFacts& facts, const std::vector<OverviewSensor>& sensors) {
    std::string out = "{\"now\":" + std::to_string(facts.now) + ",\"stale_seconds\":" +
                      std::to_string(facts.stale_seconds) + ",\"alert_ppm\":" + std::to_string(facts.alert_ppm) +
                      ",\"co2_title\":" + json_text(facts.co2_title) + ",\"humidity_title\":" +
                      json_text(facts.humidity_title) + ",\"rooms\":[";
    for (std::size_t i = 0; i < sensors.size(); ++i) {
        const OverviewSensor& s = sensors[i];
        if (i) out += ',';
        out += "{\"name\":" + json_text(s.name) + ",\"page\":" + json_text(s.page);
        if (s.recent.empty()) {
            out += ",\"time\":null,\"co2\":null,\"humidity\":null";
        } else {
            const chart::RecentReading& last = s.recent.back();
            out += ",\"time\":" + std::to_string(last.stamp) + ",\"co2\":" + number(last.co2) +
                   ",\"humidity\":" + number(last.humidity);
        }
        out += ",\"recent\":[";
        for (std::size_t k = 0; k < s.recent.size(); ++k) {
            if (k) out += ',';
            out += number(s.recent[k].co2);
        }
        out += "]}";
    }
    out += "]}";
    return out;
}

}  // namespace aerolyn
