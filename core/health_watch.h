// Watches what the user must hear of without looking at the files: readings that cannot be
// stored, a chart page that is no longer rebuilt, a sensor gone quiet. Each is told once when it
// starts and once when it ends, never once per request.
#pragma once
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "app/shared_state.h"
#include "chart/chart_builder.h"
#include "intake/device_protocol.h"

namespace aerolyn {

class HealthWatch : public ReadingSink, public ChartWatch {
public:
    // Quiet for this long after the last reading (or the start) counts as no readings.
    static constexpr std::int64_t QuietSeconds = 10 * 60;

    explicit HealthWatch(SharedState& state);

    void reading_decided(const DecidedReading& reading) override;
    // The chart rebuild after stored readings: worked, or failed with this message.
    void chart_built() override;
    void chart_failed(const std::string& message) override;
    // The one-minute timer: tells of readings that stopped coming while the server listens. The
    // quiet is counted from the last reading, or from the first tick that found it listening.
    void tick(bool listening);

private:
    void tell(const std::string& text, bool trouble);

    SharedState& state_;
    std::mutex mutex_;
    std::optional<std::int64_t> last_reading_;  // stamp of the last reading of the device
    bool quiet_ = false, append_failing_ = false, chart_failing_ = false;
};

}  // namespace aerolyn
