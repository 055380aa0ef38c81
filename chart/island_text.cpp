// The data island our page reads, written from buckets and readings: the points' stamps as steps,
// each series as a list, the values a reading or bucket has written out once reused as they are.
#include <algorithm>
#include <cmath>

#include "base/json_text.h"
#include "chart/window_data.h"

namespace aerolyn::chart {

namespace {

// A bucket's mean as the island holds it: two places are more than any sensor resolves.
double rounded_mean(const Summary& s) { return std::round(s.mean() * 100) / 100; }

// The island with full_count readings after the buckets; bucket_at(i, texts) appends bucket i's
// values but its stamp to the lists of texts, full_at(i, co2, hum, rssi) reading i's to those, and
// each gives its stamp.
template <class BucketAt, class FullAt>
std::string write_island(std::int64_t window_start, std::int64_t width, std::span<const Bucket> buckets,
                         BucketAt&& bucket_at, std::size_t full_count, FullAt&& full_at) {
    std::string t, co2, hum, rssi, span, co2_lo, co2_hi, hum_lo, hum_hi;
    const std::size_t points = buckets.size() + full_count;
    t.reserve(points * 4);
    co2.reserve(points * 4);
    hum.reserve(points * 5);
    rssi.reserve(full_count * 4);
    for (std::string* s : {&span, &co2_lo, &co2_hi, &hum_lo, &hum_hi}) s->reserve(buckets.size() * 5);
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
        step(bucket_at(i, co2, hum, span, co2_lo, co2_hi, hum_lo, hum_hi));
    }
    for (std::size_t i = 0; i < full_count; ++i) {
        separate();
        if (i > 0) rssi += ',';
        step(full_at(i, co2, hum, rssi));
    }
    JsonObject island;
    island.reserve(t.size() + co2.size() + hum.size() + rssi.size() + span.size() + co2_lo.size() + co2_hi.size() +
                   hum_lo.size() + hum_hi.size() + 160);
    return island.integer("start", window_start)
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

// Appends a bucket's values but its stamp, each to its list, and gives its stamp.
std::int64_t put_bucket(const Bucket& b, std::string& co2, std::string& hum, std::string& span, std::string& co2_lo,
                        std::string& co2_hi, std::string& hum_lo, std::string& hum_hi) {
    put_json_number(co2, rounded_mean(b.co2));
    put_json_number(hum, rounded_mean(b.hum));
    // The clock set back inside a bucket: its span is still a length of time.
    put_json_int(span, std::max<std::int64_t>(0, b.last_stamp - b.first_stamp));
    put_json_number(co2_lo, b.co2.min);
    put_json_number(co2_hi, b.co2.max);
    put_json_number(hum_lo, b.hum.min);
    put_json_number(hum_hi, b.hum.max);
    return b.first_stamp;
}

}  // namespace

std::string island_text(std::int64_t window_start, std::int64_t width, std::span<const Bucket> buckets,
                        std::span<const Reading> full) {
    return write_island(window_start, width, buckets,
                        [&](std::size_t i, std::string& co2, std::string& hum, std::string& span, std::string& co2_lo,
                            std::string& co2_hi, std::string& hum_lo, std::string& hum_hi) {
                            return put_bucket(buckets[i], co2, hum, span, co2_lo, co2_hi, hum_lo, hum_hi);
                        },
                        full.size(),
                        [&](std::size_t i, std::string& co2, std::string& hum, std::string& rssi) {
                            put_json_number(co2, full[i].co2);
                            put_json_number(hum, full[i].hum);
                            put_json_number(rssi, full[i].rssi);
                            return full[i].stamp;
                        });
}

ReadingText reading_text(const Reading& r) {
    ReadingText text;
    put_json_number(text.co2, r.co2);
    put_json_number(text.hum, r.hum);
    put_json_number(text.rssi, r.rssi);
    return text;
}

BucketText bucket_text(const Bucket& b) {
    BucketText text;
    text.first_line = b.first_line;
    text.last_line = b.last_line;
    put_bucket(b, text.co2, text.hum, text.span, text.co2_lo, text.co2_hi, text.hum_lo, text.hum_hi);
    return text;
}

std::string island_text(std::int64_t window_start, std::int64_t width, std::span<const Bucket> buckets,
                        std::span<const BucketText> bucket_texts, std::span<const PlottedReading> recent,
                        std::span<const PlottedReading> tail) {
    return write_island(window_start, width, buckets,
                        [&](std::size_t i, std::string& co2, std::string& hum, std::string& span, std::string& co2_lo,
                            std::string& co2_hi, std::string& hum_lo, std::string& hum_hi) {
                            const BucketText& b = bucket_texts[i];
                            co2 += b.co2;
                            hum += b.hum;
                            span += b.span;
                            co2_lo += b.co2_lo;
                            co2_hi += b.co2_hi;
                            hum_lo += b.hum_lo;
                            hum_hi += b.hum_hi;
                            return buckets[i].first_stamp;
                        },
                        recent.size() + tail.size(),
                        [&](std::size_t i, std::string& co2, std::string& hum, std::string& rssi) {
                            const PlottedReading& p = i < recent.size() ? recent[i] : tail[i - recent.size()];
                            co2 += p.text.co2;
                            hum += p.text.hum;
                            rssi += p.text.rssi;
                            return p.reading.stamp;
                        });
}

std::string latest_text(const std::optional<Reading>& r) {
    if (!r) return "null";
    return JsonObject().integer("t", r->stamp).number("co2", r->co2).number("hum", r->hum).number("rssi", r->rssi).done();
}

}  // namespace aerolyn::chart
