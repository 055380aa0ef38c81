// The reading counters and the latest stored reading, and their exposition for Prometheus.
#include "intake/metrics.h"

#include <charconv>
#include <cmath>

#ifndef AEROLYN_VERSION
#error "AEROLYN_VERSION names the program's version"
#endif

namespace aerolyn {

namespace {

template <typename T>
std::string number_text(T value) {
    char buf[64];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
    return ec == std::errc() ? std::string(buf, end) : std::string("NaN");
}

std::string stamp_text(double seconds) {
    char buf[64];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, seconds, std::chars_format::fixed, 3);
    return ec == std::errc() ? std::string(buf, end) : std::string("NaN");
}

void family(std::string& out, const char* name, const char* type, const char* help) {
    out += "# HELP ";
    out += name;
    out += ' ';
    out += help;
    out += "\n# TYPE ";
    out += name;
    out += ' ';
    out += type;
    out += '\n';
}

void sample(std::string& out, const std::string& name, const std::string& value) {
    out += name;
    out += ' ';
    out += value;
    out += '\n';
}

// The refused outcomes in the order they are listed.
constexpr ReadingOutcome refused[] = {ReadingOutcome::other_id, ReadingOutcome::not_a_number,
                                      ReadingOutcome::implausible, ReadingOutcome::incomplete,
                                      ReadingOutcome::too_long};

}  // namespace

bool ReadingMetrics::is_metrics_request(const Request& request) {
    return (request.command == "GET" || request.command == "HEAD") && request.path == "/metrics" && request.query.empty();
}

void ReadingMetrics::restore_latest(float co2, float humidity, std::optional<double> signal, double stored_at) {
    std::lock_guard lock(latest_mutex_);
    if (!latest_) latest_ = Latest{co2, humidity, signal, stored_at};
}

void ReadingMetrics::reading_decided(const DecidedReading& reading) {
    if (!reading.room.empty()) return;  // the first sensor's figures only, until they carry a room
    counts_[static_cast<std::size_t>(reading.outcome)].fetch_add(1, std::memory_order_relaxed);
    if (reading.outcome != ReadingOutcome::stored || !reading.left_value || !reading.right_value) return;
    Latest latest{*reading.left_value, *reading.right_value, reading.signal_value,
                  static_cast<double>(reading.at.utc_ms) / 1000.0};
    std::lock_guard lock(latest_mutex_);
    latest_ = latest;
    quiet_.store(false, std::memory_order_relaxed);
}

std::string ReadingMetrics::exposition() const {
    std::optional<Latest> latest;
    {
        std::lock_guard lock(latest_mutex_);
        latest = latest_;
    }
    auto count = [this](ReadingOutcome o) {
        return number_text(counts_[static_cast<std::size_t>(o)].load(std::memory_order_relaxed));
    };

    std::string out;
    if (latest) {
        family(out, "aerolyn_co2_ppm", "gauge", "CO2 concentration of the latest stored reading, in ppm.");
        sample(out, "aerolyn_co2_ppm", number_text(latest->co2));
        family(out, "aerolyn_humidity_percent", "gauge", "Relative humidity of the latest stored reading, in percent.");
        sample(out, "aerolyn_humidity_percent", number_text(latest->humidity));
        if (latest->signal) {
            family(out, "aerolyn_signal_dbm", "gauge", "Signal strength the sensor sent with the latest stored reading, in dBm.");
            sample(out, "aerolyn_signal_dbm", number_text(*latest->signal));
        }
        family(out, "aerolyn_last_stored_reading_timestamp_seconds", "gauge",
               "When the latest reading was stored, in seconds since 1970 (UTC).");
        sample(out, "aerolyn_last_stored_reading_timestamp_seconds", stamp_text(latest->stored_at));
    }
    family(out, "aerolyn_sensor_quiet", "gauge",
           "1 while no reading has come for 10 minutes (the log then says no reading since), else 0.");
    sample(out, "aerolyn_sensor_quiet", quiet_.load(std::memory_order_relaxed) ? "1" : "0");
    family(out, "aerolyn_readings_stored_total", "counter", "Readings appended to the data file.");
    sample(out, "aerolyn_readings_stored_total", count(ReadingOutcome::stored));
    family(out, "aerolyn_readings_refused_total", "counter", "Reading requests not stored, by reason.");
    for (ReadingOutcome o : refused)
        sample(out, "aerolyn_readings_refused_total{reason=\"" + std::string(outcome_name(o)) + "\"}", count(o));
    family(out, "aerolyn_append_failures_total", "counter", "Readings the data file could not take.");
    sample(out, "aerolyn_append_failures_total", count(ReadingOutcome::append_failed));
    family(out, "aerolyn_build_info", "gauge", "The program's version.");
    sample(out, "aerolyn_build_info{version=\"" AEROLYN_VERSION "\"}", "1");
    if (more_) out += more_();
    return out;
}

}  // namespace aerolyn
