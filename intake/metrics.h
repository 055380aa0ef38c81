// The program's figures for Prometheus: the latest stored reading and counters of what became of
// the reading requests, kept as a reading sink and written in the text exposition format 0.0.4.
// The first sensor's series carry no room label, so its dashboards and alerts stay as they are;
// each room's carry room="<name>".
#pragma once
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/published.h"
#include "intake/device_protocol.h"
#include "http/request.h"

namespace aerolyn {

// The content type of the exposition format.
inline constexpr const char* metrics_content_type = "text/plain; version=0.0.4; charset=utf-8";

class ReadingMetrics : public ReadingSink {
public:
    // more: figures after the reading's, already in the exposition format (the program's own:
    // MQTT, accepts, memory); none when empty.
    explicit ReadingMetrics(std::function<std::string()> more = {});
    ReadingMetrics(const ReadingMetrics&) = delete;
    ReadingMetrics& operator=(const ReadingMetrics&) = delete;

    // A GET or HEAD of /metrics without a query: the one request answered with the figures,
    // whatever files the program folder holds.
    static bool is_metrics_request(const Request& request);

    void reading_decided(const DecidedReading& reading) override;

    // The rooms by name, in the order their series are written: set at the settings load, and may
    // be set again while the server runs (a reload), which adds the rooms it did not know and keeps
    // every figure counted so far. A room's reading that names none of them is not counted.
    void set_rooms(const std::vector<std::string>& names);

    // The latest stored reading as the data file had it at start, so that the gauges and the
    // alert on their time hold over a restart. A reading stored since wins. room: empty for the
    // first sensor.
    void restore_latest(float co2, float humidity, std::optional<double> signal, double stored_at,
                        const std::string& room = {});
    // Whether the sensor has gone quiet (told by whoever watches the time; false until told).
    void set_sensor_quiet(bool quiet, const std::string& room = {});

    // Every figure, in the exposition format. The latest reading's samples are left out until a
    // reading has been stored, and the signal when its text is no number.
    std::string exposition() const;

private:
    struct Latest {
        float co2 = 0, humidity = 0;
        std::optional<double> signal;
        double stored_at = 0;  // seconds since 1970, UTC
    };

    static constexpr std::size_t outcome_count = 7;
    // One sensor's figures.
    struct Figures {
        std::string label;  // room="<name>", escaped; empty for the first sensor
        std::array<std::atomic<std::uint64_t>, outcome_count> counts{};
        mutable std::mutex latest_mutex;
        std::optional<Latest> latest;
        std::atomic<bool> quiet{false};
    };
    // Every sensor's, in the order written (the first sensor's first, then the rooms'), and by
    // room (the first sensor's by the empty name); replaced whole when rooms are added.
    struct Sensors {
        std::vector<Figures*> in_order;
        std::unordered_map<std::string, Figures*> by_room;
    };
    Figures* figures_of(const std::string& room) const;

    std::mutex rooms_mutex_;                      // taken by set_rooms alone
    std::vector<std::unique_ptr<Figures>> owned_;  // never removed: a reader may keep what it found
    Published<Sensors> sensors_;
    const std::function<std::string()> more_;
};

}  // namespace aerolyn
