// The reading counters and the latest stored reading, and their exposition for Prometheus.
#include "intake/metrics.h"

#include <charconv>
#include <cmath>
#include <string_view>

#include "intake/exposition.h"

#ifndef AEROLYN_VERSION
#error "AEROLYN_VERSION names the program's version"
#endif

namespace aerolyn {

namespace {

// Counts decided readings per sensor, keeps the latest stored one of each and writes both as
// Prometheus text. The constructor publishes a table holding just the first sensor, and set_rooms
// replaces it with a larger copy; lookups and exposition work on the table they fetched, without
// taking rooms_mutex_. reading_decided raises atomic counters and, under the sensor's own mutex,
// replaces the latest reading, which exposition copies out under the same mutex.
template <typename T>
std::string number_text(T value) {
    char buf[64];
    // With no format given, to_chars writes the shortest text that reads back as the same T,
    // whatever the locale: the float 0.1f gives 0.1, where widening it to double first would give
    // 0.10000000149011612.
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
    return ec == std::errc() ? std::string(buf, end) : std::string("NaN");
}

std::string stamp_text(double seconds) {
    char buf[64];
    // Fixed notation, because the shortest form of a round stamp is an exponent: 1700000000.0
    // becomes 1700000000.000 here, not 1.7e+09.
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, seconds, std::chars_format::fixed, 3);
    return ec == std::errc() ? std::string(buf, end) : std::string("NaN");
}

using exposition::family;
using exposition::label_value;
using exposition::sample;
using exposition::series;

// The refused outcomes in the order they are listed.
constexpr ReadingOutcome refused[] = {ReadingOutcome::other_id, ReadingOutcome::not_a_number,
                                      ReadingOutcome::implausible, ReadingOutcome::incomplete,
                                      ReadingOutcome::too_long};

}  // namespace

ReadingMetrics::ReadingMetrics(std::function<std::string()> more) : more_(std::move(more)) {
    owned_.push_back(std::make_unique<Figures>());
    Figures* first = owned_.front().get();
    // The first sensor is filed under the empty name and keeps an empty label, so a reading or
    // call with no room finds it through the same lookup as a room's.
    sensors_.set(Sensors{{first}, {{std::string(), first}}});
}

bool ReadingMetrics::is_metrics_request(const Request& request) {
    return (request.command == "GET" || request.command == "HEAD") && request.path == "/metrics" && request.query.empty();
}

void ReadingMetrics::set_rooms(const std::vector<std::string>& names) {
    // Held from the copy to the publishing: two calls at once would otherwise start from the same
    // table, and the later one would drop the rooms the earlier one added.
    std::lock_guard lock(rooms_mutex_);
    Sensors next = *sensors_.get();
    for (const std::string& name : names) {
        // Skips rooms already known, a name given twice, and the empty name, which is the first
        // sensor's. A room missing from names stays in the table with its counts.
        if (next.by_room.count(name)) continue;
        auto figures = std::make_unique<Figures>();
        // The label is complete before the table is published, so readers may use it without a
        // lock.
        figures->label = "room=\"" + label_value(name) + "\"";
        next.by_room.emplace(name, figures.get());
        next.in_order.push_back(figures.get());
        owned_.push_back(std::move(figures));
    }
    sensors_.set(std::move(next));
}

ReadingMetrics::Figures* ReadingMetrics::figures_of(const std::string& room) const {
    const std::shared_ptr<const Sensors> sensors = sensors_.get();
    const auto it = sensors->by_room.find(room);
    // The pointer outlives the table it was found in, since owned_ keeps the Figures even after a
    // newer table is set.
    return it == sensors->by_room.end() ? nullptr : it->second;
}

void ReadingMetrics::restore_latest(float co2, float humidity, std::optional<double> signal, double stored_at,
                                    const std::string& room) {
    Figures* f = figures_of(room);
    if (!f) return;
    std::lock_guard lock(f->latest_mutex);
    // Test and write share one lock, so a reading stored meanwhile is not overwritten by the older
    // one from the data file.
    if (!f->latest) f->latest = Latest{co2, humidity, signal, stored_at};
}

void ReadingMetrics::set_sensor_quiet(bool quiet, const std::string& room) {
    if (Figures* f = figures_of(room)) f->quiet.store(quiet, std::memory_order_relaxed);
}

void ReadingMetrics::reading_decided(const DecidedReading& reading) {
    Figures* f = figures_of(reading.room);
    if (!f) return;
    // The outcome's number is the index, so outcome_count must cover each enumerator. Relaxed
    // order is enough because no other data is read on the strength of a count.
    f->counts[static_cast<std::size_t>(reading.outcome)].fetch_add(1, std::memory_order_relaxed);
    // Refused and failed readings end here, counted but leaving the latest reading and the quiet
    // flag alone; so does a stored one lacking either value, which the next line dereferences.
    if (reading.outcome != ReadingOutcome::stored || !reading.left_value || !reading.right_value) return;
    Latest latest{*reading.left_value, *reading.right_value, reading.signal_value,
                  static_cast<double>(reading.at.utc_ms) / 1000.0};
    std::lock_guard lock(f->latest_mutex);
    f->latest = latest;
    f->quiet.store(false, std::memory_order_relaxed);
}

std::string ReadingMetrics::exposition() const {
    const std::shared_ptr<const Sensors> found = sensors_.get();
    const std::vector<Figures*>& sensors = found->in_order;
    std::vector<std::optional<Latest>> latest;
    bool any_latest = false, any_signal = false;
    for (const Figures* f : sensors) {
        std::lock_guard lock(f->latest_mutex);
        // Copied under the lock so that one reading's values and time stay together across the
        // gauges below; latest[i] belongs to sensors[i]. The counters are read later, so a reading
        // landing in between can show in them and not yet in the gauges.
        latest.push_back(f->latest);
        any_latest = any_latest || f->latest;
        any_signal = any_signal || (f->latest && f->latest->signal);
    }
    auto count = [](const Figures* f, ReadingOutcome o) {
        return number_text(f->counts[static_cast<std::size_t>(o)].load(std::memory_order_relaxed));
    };
    std::string out;
    // One family's samples, every sensor's together under its one header: those with a latest
    // reading (and a signal, where asked for).
    auto latest_samples = [&](const char* name, const char* help, bool signal_only,
                              const std::function<std::string(const Latest&)>& value) {
        // Without this, a family with no samples would still get its header. signal_only also
        // guards the signal's lambda, which dereferences the optional.
        if (!(signal_only ? any_signal : any_latest)) return;
        family(out, name, "gauge", help);
        for (std::size_t i = 0; i < sensors.size(); ++i)
            if (latest[i] && (!signal_only || latest[i]->signal)) sample(out, series(name, {}, sensors[i]->label), value(*latest[i]));
    };

    latest_samples("aerolyn_co2_ppm", "CO2 concentration of the latest stored reading, in ppm.", false,
                   [](const Latest& l) { return number_text(l.co2); });
    latest_samples("aerolyn_humidity_percent", "Relative humidity of the latest stored reading, in percent.", false,
                   [](const Latest& l) { return number_text(l.humidity); });
    latest_samples("aerolyn_signal_dbm", "Signal strength the sensor sent with the latest stored reading, in dBm.", true,
                   [](const Latest& l) { return number_text(*l.signal); });
    latest_samples("aerolyn_last_stored_reading_timestamp_seconds",
                   "When the latest reading was stored, in seconds since 1970 (UTC).", false,
                   [](const Latest& l) { return stamp_text(l.stored_at); });
    family(out, "aerolyn_sensor_quiet", "gauge",
           "1 while no reading has come for 10 minutes (the log then says no reading since), else 0.");
    for (const Figures* f : sensors)
        sample(out, series("aerolyn_sensor_quiet", {}, f->label), f->quiet.load(std::memory_order_relaxed) ? "1" : "0");
    family(out, "aerolyn_readings_stored_total", "counter", "Readings appended to the data file.");
    for (const Figures* f : sensors)
        sample(out, series("aerolyn_readings_stored_total", {}, f->label), count(f, ReadingOutcome::stored));
    family(out, "aerolyn_readings_refused_total", "counter", "Reading requests not stored, by reason.");
    for (const Figures* f : sensors)
        for (ReadingOutcome o : refused) {
            // A room is found by its id and its texts' length, so these two never come to one.
            if (!f->label.empty() && (o == ReadingOutcome::other_id || o == ReadingOutcome::too_long)) continue;
            // Written at 0 too, so a reason's series exists before its first refusal. The first
            // sensor gets all five reasons, a room three.
            sample(out, series("aerolyn_readings_refused_total", "reason=\"" + std::string(outcome_name(o)) + "\"", f->label),
                   count(f, o));
        }
    family(out, "aerolyn_append_failures_total", "counter", "Readings the data file could not take.");
    for (const Figures* f : sensors)
        sample(out, series("aerolyn_append_failures_total", {}, f->label), count(f, ReadingOutcome::append_failed));
    family(out, "aerolyn_build_info", "gauge", "The program's version.");
    // The version is joined by literal concatenation, so AEROLYN_VERSION must be defined as a
    // quoted string.
    sample(out, "aerolyn_build_info{version=\"" AEROLYN_VERSION "\"}", "1");
    // An empty std::function throws when called, hence the test.
    if (more_) out += more_();
    return out;
}

}  // namespace aerolyn
