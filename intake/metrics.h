// The program's figures for Prometheus: the latest stored reading and counters of what became of
// the reading requests, kept as a reading sink and written in the text exposition format 0.0.4.
#pragma once
#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "intake/device_protocol.h"
#include "intake/request.h"

namespace aerolyn {

// The content type of the exposition format.
inline constexpr const char* metrics_content_type = "text/plain; version=0.0.4; charset=utf-8";

class ReadingMetrics : public ReadingSink {
public:
    ReadingMetrics() = default;
    ReadingMetrics(const ReadingMetrics&) = delete;
    ReadingMetrics& operator=(const ReadingMetrics&) = delete;

    // A GET of /metrics without a query: the one request answered with the figures, whatever
    // files the program folder holds.
    static bool is_metrics_request(const Request& request);

    void reading_decided(const DecidedReading& reading) override;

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
    std::array<std::atomic<std::uint64_t>, outcome_count> counts_{};
    mutable std::mutex latest_mutex_;
    std::optional<Latest> latest_;
};

}  // namespace aerolyn
