// The MQTT topics and payloads, written with our JSON writer.
#include "mqtt/mqtt_messages.h"


#include "base/clock.h"
#include "base/json_text.h"

namespace aerolyn {

namespace {

struct Sensor {
    const char* object;  // object id suffix and JSON field
    const char* name;
    const char* device_class;
    const char* unit;
    bool diagnostic;
};
// Each row becomes one discovery message per device. Its object must also be a field that
// state_payload writes, since the value template reads value_json.<object>;
// former_discovery_removals walks the same rows.
constexpr Sensor sensors[] = {
    {"co2", "CO2", "carbon_dioxide", "ppm", false},
    {"humidity", "Humidity", "humidity", "%", false},
    {"rssi", "Signal", "signal_strength", "dBm", true},
};

}  // namespace

bool valid_topic_prefix(std::string_view prefix) {
    // The length 3 is given so that the NUL belongs to the set; without it the literal would end
    // before the NUL.
    return !prefix.empty() && prefix.find_first_of(std::string_view("+#\0", 3)) == std::string_view::npos;
}

// Works byte by byte and keeps the length, so a two-byte UTF-8 letter becomes "__". Different
// texts can meet in one id: "a b" and "a_b" both give "a_b".
std::string node_id(std::string_view text) {
    std::string id(text);
    for (char& c : id) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
        if (!plain) c = '_';
    }
    return id;
}

std::string entity_slug(std::string_view text) {
    std::string slug(text);
    for (char& c : slug) {
        // Lower-cased before the test below, which would otherwise turn capitals into "_":
        // "Home/Air" gives "home_air".
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) c = '_';
    }
    return slug;
}

std::string state_topic(std::string_view prefix) { return std::string(prefix) + "/state"; }
std::string availability_topic(std::string_view prefix) { return std::string(prefix) + "/availability"; }

std::string state_payload(float co2, float humidity, std::optional<double> rssi, std::int64_t stored_at_utc_ms) {
    // Whole seconds, rounded down, of UTC: the stamp's own calendar.
    std::string when;
    // Division truncates toward zero, so a negative remainder takes one more second off: -1500 ms
    // gives -1 - 1 = -2, while 1500 ms gives 1.
    put_iso_date_time(when, stored_at_utc_ms / 1000 - (stored_at_utc_ms % 1000 < 0 ? 1 : 0));
    when += 'Z';

    JsonObject payload;
    payload.number("co2", co2).number("humidity", humidity);
    if (rssi) payload.number("rssi", *rssi);
    else payload.null("rssi");
    return payload.text("time", when).done();
}

DiscoveryDevice sensor_device(std::string_view prefix, std::string_view install_id, std::string_view name,
                              std::string_view page_address) {
    DiscoveryDevice d;
    // Installs without an id share the bare "aerolyn", and with it their unique ids and discovery
    // topics on one broker.
    d.id = install_id.empty() ? "aerolyn" : "aerolyn_" + node_id(install_id);
    d.name = name;
    d.entity = entity_slug(prefix);
    d.state_topic = state_topic(prefix);
    d.availability_topic = std::string(prefix) + "/sensor/availability";
    if (!page_address.empty()) d.page = std::string(page_address) + "HighChart.htm";
    return d;
}

DiscoveryDevice room_device(std::string_view prefix, std::string_view install_id, std::string_view room_name,
                            std::string_view room_folder, std::string_view page_address) {
    DiscoveryDevice d;
    // The folder sets a room apart from the first sensor's device, which has the same stem without
    // a suffix.
    d.id = (install_id.empty() ? "aerolyn" : "aerolyn_" + node_id(install_id)) + "_" + node_id(room_folder);
    d.name = room_name;
    d.area = room_name;
    d.entity = entity_slug(std::string(prefix) + "_" + std::string(room_folder));
    // The folder stands as it is in the topics and the link; only the ids are cleaned.
    // MqttPublisher::start maps the room's name to this state topic, so readings and discovery
    // must both take it from here.
    d.state_topic = std::string(prefix) + "/rooms/" + std::string(room_folder) + "/state";
    d.availability_topic = std::string(prefix) + "/rooms/" + std::string(room_folder) + "/availability";
    if (!page_address.empty()) d.page = std::string(page_address) + "rooms/" + std::string(room_folder) + "/HighChart.htm";
    return d;
}

std::vector<MqttMessage> discovery_messages(const DiscoveryDevice& device, std::string_view availability_topic,
                                            std::string_view version, std::string_view discovery_prefix) {
    JsonObject d;
    // The list is finished JSON, so it goes in through raw; as text it would become one quoted
    // string. Home Assistant groups the sensors into one device by this shared identifier.
    d.raw("identifiers", "[" + json_string(device.id) + "]").text("name", device.name).text("model", "Aerolyn");
    d.text("sw_version", version);
    if (!device.page.empty()) d.text("configuration_url", device.page);
    if (!device.area.empty()) d.text("suggested_area", device.area);
    const std::string about = d.done();
    const std::string origin = JsonObject().text("name", "Aerolyn").text("sw_version", version).done();
    std::vector<MqttMessage> messages;
    for (const Sensor& s : sensors) {
        JsonObject c;
        // Inside this function availability_topic is the parameter, the program's own topic, and
        // hides the function of that name. With mode "all" both topics in the list must say
        // "online" before the sensor shows as available.
        c.text("name", s.name)
            .text("unique_id", device.id + "_" + s.object)
            .text("default_entity_id", "sensor." + device.entity + "_" + s.object)
            .text("state_topic", device.state_topic)
            .text("value_template", std::string("{{ value_json.") + s.object + " }}")
            .text("device_class", s.device_class)
            .text("unit_of_measurement", s.unit)
            .text("state_class", "measurement")
            .raw("availability", "[" + JsonObject().text("topic", availability_topic).done() + "," +
                                     JsonObject().text("topic", device.availability_topic).done() + "]")
            .text("availability_mode", "all")
            .integer("expire_after", SensorQuietSeconds);
        if (s.diagnostic) c.text("entity_category", "diagnostic");
        c.raw("device", about).raw("origin", origin);
        // The publisher also calls this at start just to collect the topics, and clears kept ones
        // that are no longer among them. They must therefore depend only on the device, the
        // discovery prefix and the table, not on passing state.
        messages.push_back({std::string(discovery_prefix) + "/sensor/" + device.id + "/" + s.object + "/config", c.done()});
    }
    return messages;
}

// The topics begin with a fixed "homeassistant", whatever discovery prefix is configured, and use
// the cleaned prefix as the device part: "home/air" gives
// "homeassistant/sensor/home_air/co2/config".
std::vector<MqttMessage> former_discovery_removals(std::string_view prefix) {
    std::vector<MqttMessage> messages;
    for (const Sensor& s : sensors)
        messages.push_back({"homeassistant/sensor/" + node_id(prefix) + "/" + s.object + "/config", ""});
    return messages;
}

bool valid_page_address(std::string_view address) {
    std::string_view rest;
    for (std::string_view scheme : {"http://", "https://"})
        if (address.size() > scheme.size() && address.substr(0, scheme.size()) == scheme) rest = address.substr(scheme.size());
    if (rest.empty() || rest.front() == '/' || rest.front() == ':') return false;  // no host
    // As unsigned char, UTF-8 bytes from 0x80 up pass; as a signed char they would be negative and
    // fail the test against the space.
    for (unsigned char c : address)
        if (c <= ' ' || c == '"' || c == '<' || c == '>' || c == '\\' || c == 0x7f) return false;
    return true;
}

}  // namespace aerolyn
