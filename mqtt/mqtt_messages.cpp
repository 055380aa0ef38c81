// The MQTT topics and payloads, written with our JSON writer.
#include "mqtt/mqtt_messages.h"

#include <ctime>

#include "app/json_text.h"

namespace aerolyn {

namespace {

struct Sensor {
    const char* object;  // object id suffix and JSON field
    const char* name;
    const char* device_class;
    const char* unit;
    bool diagnostic;
};
constexpr Sensor sensors[] = {
    {"co2", "CO2", "carbon_dioxide", "ppm", false},
    {"humidity", "Humidity", "humidity", "%", false},
    {"rssi", "Signal", "signal_strength", "dBm", true},
};

}  // namespace

bool valid_topic_prefix(std::string_view prefix) {
    return !prefix.empty() && prefix.find_first_of(std::string_view("+#\0", 3)) == std::string_view::npos;
}

std::string node_id(std::string_view prefix) {
    std::string id(prefix);
    for (char& c : id) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
        if (!plain) c = '_';
    }
    return id;
}

std::string state_topic(std::string_view prefix) { return std::string(prefix) + "/state"; }
std::string availability_topic(std::string_view prefix) { return std::string(prefix) + "/availability"; }

std::string state_payload(float co2, float humidity, std::optional<double> rssi, std::int64_t stored_at_utc_ms) {
    const std::time_t t = static_cast<std::time_t>(stored_at_utc_ms / 1000 - (stored_at_utc_ms % 1000 < 0 ? 1 : 0));
    std::tm utc{};
    gmtime_r(&t, &utc);
    char when[32];
    std::strftime(when, sizeof when, "%Y-%m-%dT%H:%M:%SZ", &utc);

    return "{\"co2\":" + json_number(co2) + ",\"humidity\":" + json_number(humidity) +
           ",\"rssi\":" + (rssi ? json_number(*rssi) : std::string("null")) + ",\"time\":" + json_string(when) + "}";
}

std::vector<MqttMessage> discovery_messages(std::string_view prefix, std::string_view version,
                                            std::string_view discovery_prefix) {
    const std::string node = node_id(prefix);
    const std::string device = "{\"identifiers\":[" + json_string(node) +
                               "],\"name\":\"Aerolyn\",\"model\":\"Aerolyn\",\"sw_version\":" + json_string(version) + "}";
    std::vector<MqttMessage> messages;
    for (const Sensor& s : sensors) {
        const std::string object = node + "_" + s.object;
        std::string payload = "{\"name\":" + json_string(s.name) + ",\"unique_id\":" + json_string(object) +
                              ",\"default_entity_id\":" + json_string("sensor." + object) + ",\"state_topic\":" +
                              json_string(state_topic(prefix)) + ",\"value_template\":" +
                              json_string(std::string("{{ value_json.") + s.object + " }}") +
                              ",\"device_class\":" + json_string(s.device_class) +
                              ",\"unit_of_measurement\":" + json_string(s.unit) +
                              ",\"state_class\":\"measurement\",\"availability_topic\":" +
                              json_string(availability_topic(prefix)) + ",\"expire_after\":" +
                              std::to_string(SensorQuietSeconds) + ",";
        if (s.diagnostic) payload += "\"entity_category\":\"diagnostic\",";
        payload += "\"device\":" + device + ",\"origin\":{\"name\":\"Aerolyn\",\"sw_version\":" + json_string(version) + "}}";
        messages.push_back({std::string(discovery_prefix) + "/sensor/" + node + "/" + s.object + "/config", std::move(payload)});
    }
    return messages;
}

}  // namespace aerolyn
