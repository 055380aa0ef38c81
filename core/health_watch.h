// Watches what the user must hear of without looking at the files: readings that cannot be
// stored, a chart page that is no longer rebuilt, a sensor gone quiet. Each is told once when it
// starts and once when it ends, never once per request. Each room has a watch of its own, which
// names the room in what it tells.
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "state/shared_state.h"
#include "chart/chart_builder.h"
#include "intake/device_protocol.h"

namespace aerolyn {

// Why a reading of the configured device is not stored, in words ("CO2 '1e3' is not a number",
// "implausible: humidity 150", "the rssi text is longer than 1024 bytes"); empty for one that is
// stored or failed in the data file.
std::string refusal_reason(const DecidedReading& reading);

class HealthWatch : public ReadingSink, public ChartWatch {
public:
    // Quiet for this long after the last reading (or the start) counts as no readings.
    static constexpr std::int64_t QuietSeconds = 10 * 60;

    // room: the name of the room watched, whose readings alone it takes; empty for the first
    // sensor, whose watch also takes the requests with an id of no sensor.
    explicit HealthWatch(SharedState& state, std::string room = {});

    void reading_decided(const DecidedReading& reading) override;
    // The chart rebuild after stored readings: worked, or failed with this message.
    void chart_built() override;
    void chart_failed(const std::string& message) override;
    // The one-minute timer: tells of readings that stopped coming while the server listens, and
    // then of requests that come with another id. The quiet is counted from the last reading, or
    // from the first tick that found it listening.
    void tick(bool listening);
    // The last stored reading's stamp from the data file at start, so a sensor quiet since before
    // the start is told of at the first tick that finds the server listening.
    void restore_last_reading(std::int64_t stamp);
    // Chart page rebuilds that failed, since the start.
    std::uint64_t chart_failures() const { return chart_failures_.load(std::memory_order_relaxed); }
    // Told each time the quiet begins or ends (for /metrics). Set before the server starts.
    void set_quiet_listener(std::function<void(bool)> listener) { quiet_listener_ = std::move(listener); }

private:
    void tell(const std::string& text, bool trouble);

    SharedState& state_;
    const std::string room_;
    std::mutex mutex_;
    std::optional<std::int64_t> last_reading_;  // stamp of the last reading of the device
    bool quiet_ = false, append_failing_ = false, chart_failing_ = false;
    std::string refusal_kind_;               // what kind of refusal was told last, empty: none
    std::optional<std::string> other_id_;    // an id that came since the last reading of the device
    bool other_id_told_ = false;
    bool heard_since_start_ = false;  // a reading of the sensor came since the start
    bool unknown_id_told_ = false;
    std::function<void(bool)> quiet_listener_;
    std::atomic<std::uint64_t> chart_failures_{0};
};

}  // namespace aerolyn
