// What the MQTT publisher sends: the topics under the configured prefix, the state message of a
// stored reading, and Home Assistant's discovery messages for the three sensors of each device
// (the first sensor, each room). Pure functions.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace aerolyn {

struct MqttMessage {
    std::string topic, payload;
};

// Whether a prefix gives topics a message can be published to: not empty, no wildcard, no NUL.
bool valid_topic_prefix(std::string_view prefix);

// The text with every character but letters, digits, "_" and "-" made "_": a part of a topic
// and of Home Assistant's unique ids.
std::string node_id(std::string_view text);
// The text lower-cased with every character but letters and digits made "_": a part of an entity id.
std::string entity_slug(std::string_view text);

std::string state_topic(std::string_view prefix);
std::string availability_topic(std::string_view prefix);

// {"co2":812,"humidity":45.3,"rssi":-67,"time":"2026-12-24T17:40:00Z"}; rssi null when it is none;
// the time in UTC, from milliseconds since 1970.
std::string state_payload(float co2, float humidity, std::optional<double> rssi, std::int64_t stored_at_utc_ms);

// After this long without a reading Home Assistant shows the sensors unavailable (expire_after),
// until the next one: the quiet time of the log's "no reading since" and of /metrics.
inline constexpr int SensorQuietSeconds = 10 * 60;

// One of Home Assistant's devices: the first sensor, or a room.
struct DiscoveryDevice {
    std::string id;           // unique per install and sensor: the ids and the discovery topics
    std::string name;         // the device's name in Home Assistant
    std::string entity;       // the stem of the entity ids it suggests: "sensor.<entity>_co2"
    std::string state_topic;
    // "online" while its sensor sends, "offline" once it has been quiet for the quiet time, so a
    // retained state that old is never shown as current
    std::string availability_topic;
    std::string page;         // its chart page (configuration_url); empty: none
    std::string area;         // the area Home Assistant puts it in at first (a room's name); empty: none
};

// The first sensor's device, its availability on "<prefix>/sensor/availability". install_id: this install's own id (never the sensor's device id);
// page_address: the program's web address ending in "/", empty when unknown.
DiscoveryDevice sensor_device(std::string_view prefix, std::string_view install_id, std::string_view name,
                              std::string_view page_address);
// A room's device, named as the room, its state on "<prefix>/rooms/<folder>/state" and its
// availability beside it.
DiscoveryDevice room_device(std::string_view prefix, std::string_view install_id, std::string_view room_name,
                            std::string_view room_folder, std::string_view page_address);

// One retained configuration per sensor (CO2, humidity, signal) under "<discovery_prefix>/sensor/",
// with the entity id Home Assistant should give it (default_entity_id) and the publisher (origin);
// available while both the program (availability_topic) and the device's sensor are.
std::vector<MqttMessage> discovery_messages(const DiscoveryDevice& device, std::string_view availability_topic,
                                            std::string_view version, std::string_view discovery_prefix);

// Empty retained messages on the discovery topics the program used before its ids were its
// install's own: Home Assistant removes those sensors, so the new ones take over their entity ids.
std::vector<MqttMessage> former_discovery_removals(std::string_view prefix);

// Whether a text is a web address Home Assistant takes as a device's link: http:// or https://,
// a host, and no space, quote or control character.
bool valid_page_address(std::string_view address);

}  // namespace aerolyn
