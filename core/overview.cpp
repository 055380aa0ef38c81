// The overview's JSON, written from the sensors' recent readings.
#include "core/overview.h"

#include "base/json_text.h"
#include "chart/co2_bands.h"

namespace aerolyn {

// Each sensor becomes one room object, the objects are joined by commas, and that text goes as the
// "rooms" list into the outer object, beside the facts that hold for all rooms. Rooms keep the
// order of the sensors passed in, and no sensors leave the list empty.
std::string overview_json(const OverviewFacts& facts, const std::vector<OverviewSensor>& sensors) {
    std::string rooms;
    for (std::size_t i = 0; i < sensors.size(); ++i) {
        const OverviewSensor& s = sensors[i];
        if (i) rooms += ',';
        JsonObject room(JsonFor::page);
        room.text("name", s.name).text("page", s.page);
        // Calling back() on an empty vector is undefined, so a sensor without readings takes this
        // branch; the three keys are there either way.
        if (s.recent.empty()) {
            room.null("time").null("co2").null("humidity");
        } else {
            const chart::RecentReading& last = s.recent.back();
            room.integer("time", last.stamp).number("co2", last.co2).number("humidity", last.humidity);
        }
        std::string recent;
        for (std::size_t k = 0; k < s.recent.size(); ++k) {
            if (k) recent += ',';
            put_json_number(recent, s.recent[k].co2);
        }
        rooms += room.list("recent", recent).done();
    }
    return JsonObject(JsonFor::page)
        .integer("now", facts.now)
        .integer("stale_seconds", facts.stale_seconds)
        .integer("alert_ppm", facts.alert_ppm)
        .raw("bands", chart::co2_bands_json())
        .text("co2_title", facts.co2_title)
        .text("humidity_title", facts.humidity_title)
        .list("rooms", rooms)
        .done();
}

}  // namespace aerolyn
