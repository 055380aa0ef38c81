// The data island our page reads, written from buckets and readings: the points' stamps as steps,
// each series as a list.
#include "chart/island_text.h"

#include <algorithm>
#include <cmath>

#include "base/json_text.h"
#include "chart/chart_text.h"

namespace aerolyn::chart {

std::optional<Reading> reading_of_line(std::string_view line) {
    const std::optional<StoredValues> v = read_stored_values(line);
    if (!v) return std::nullopt;
    return Reading{v->stamp.or_zero(), v->co2.value_or(no_value), v->humidity.value_or(no_value),
                   v->signal.value_or(no_value)};
}

void Summary::add(double v) {
    if (std::isnan(v)) return;
    if (count == 0 || v < min) min = v;
    if (count == 0 || v > max) max = v;
    sum += v;
    ++count;
}

namespace {

// A bucket's mean as the island holds it: two places are more than any sensor resolves.
double rounded_mean(const Summary& s) { return std::round(s.mean() * 100) / 100; }

}  // namespace

void put_bucket_values(const Bucket& b, std::string& co2, std::string& hum, std::string& span, std::string& co2_lo,
                       std::string& co2_hi, std::string& hum_lo, std::string& hum_hi) {
    put_json_number(co2, rounded_mean(b.co2));
    put_json_number(hum, rounded_mean(b.hum));
    // The clock set back inside a bucket: its span is still a length of time.
    put_json_int(span, std::max<std::int64_t>(0, b.last_stamp - b.first_stamp));
    put_json_number(co2_lo, b.co2.min);
    put_json_number(co2_hi, b.co2.max);
    put_json_number(hum_lo, b.hum.min);
    put_json_number(hum_hi, b.hum.max);
}

void put_reading_values(const Reading& r, std::string& co2, std::string& hum, std::string& rssi) {
    put_json_number(co2, r.co2);
    put_json_number(hum, r.hum);
    put_json_number(rssi, r.rssi);
}

std::string island_text(std::int64_t window_start, std::int64_t width, std::span<const Bucket> buckets,
                        std::span<const Reading> full) {
    std::string t, co2, hum, rssi, span, co2_lo, co2_hi, hum_lo, hum_hi;
    std::int64_t prev = 0;
    std::size_t count = 0;
    const auto separate = [&] {
        if (count++ > 0) {
            t += ',';
            co2 += ',';
            hum += ',';
        }
    };
    const auto step = [&](std::int64_t stamp) {
        // Stamps of a damaged file may lie further apart than 64 bits hold: the step wraps, never overflows.
        put_json_int(t, static_cast<std::int64_t>(static_cast<std::uint64_t>(stamp) - static_cast<std::uint64_t>(prev)));
        prev = stamp;
    };
    for (std::size_t i = 0; i < buckets.size(); ++i) {
        separate();
        if (i > 0)
            for (std::string* s : {&span, &co2_lo, &co2_hi, &hum_lo, &hum_hi}) *s += ',';
        put_bucket_values(buckets[i], co2, hum, span, co2_lo, co2_hi, hum_lo, hum_hi);
        step(buckets[i].first_stamp);
    }
    for (std::size_t i = 0; i < full.size(); ++i) {
        separate();
        if (i > 0) rssi += ',';
        put_reading_values(full[i], co2, hum, rssi);
        step(full[i].stamp);
    }
    return JsonObject()
        .integer("start", window_start)
        .integer("w", width)
        .integer("buckets", static_cast<std::int64_t>(buckets.size()))
        .list("t", t)
        .list("co2", co2)
        .list("hum", hum)
        .list("rssi", rssi)
        .list("span", span)
        .list("co2_lo", co2_lo)
        .list("co2_hi", co2_hi)
        .list("hum_lo", hum_lo)
        .list("hum_hi", hum_hi)
        .done();
}

std::string latest_text(const std::optional<Reading>& r) {
    if (!r) return "null";
    return JsonObject().integer("t", r->stamp).number("co2", r->co2).number("hum", r->hum).number("rssi", r->rssi).done();
}

}  // namespace aerolyn::chart
