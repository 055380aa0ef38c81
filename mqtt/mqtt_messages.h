// What the MQTT publisher sends: the topics under the configured prefix, the state message of a
// stored reading, and Home Assistant's discovery messages for the three sensors. Pure functions.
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

// The prefix with every character but letters, digits, "_" and "-" made "_": Home Assistant's
// node and object ids.
std::string node_id(std::string_view prefix);

std::string state_topic(std::string_view prefix);
std::string availability_topic(std::string_view prefix);

// {"co2":812,"humidity":45.3,"rssi":-67,"time":"2026-12-24T17:40:00Z"}; rssi null when it is none;
// the time in UTC, from milliseconds since 1970.
std::string state_payload(float co2, float humidity, std::optional<double> rssi, std::int64_t stored_at_utc_ms);

// After this long without a reading Home Assistant shows the sensors unavailable (expire_after),
// until the next one: the quiet time of the log's "no reading since" and of /metrics.
inline constexpr int SensorQuietSeconds = 10 * 60;

// One retained configuration per sensor (CO2, humidity, signal) under "<discovery_prefix>/sensor/",
// with the entity id Home Assistant should give it (default_entity_id) and the publisher (origin).
std::vector<MqttMessage> discovery_messages(std::string_view prefix, std::string_view version,
                                            std::string_view discovery_prefix = "homeassistant");

}  // namespace aerolyn
