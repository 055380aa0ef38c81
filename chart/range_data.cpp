// A time range's readings as an island or as CSV.
#include "chart/range_data.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "base/clock.h"
#include "base/json_text.h"
#include "base/text.h"
#include "chart/bucket_width.h"

namespace aerolyn::chart {

namespace {

void put_time(std::string& out, std::int64_t stamp) { put_iso_date_time(out, stamp); }

void put_csv_value(std::string& out, double v) {
    // NaN adds nothing, so the field stays empty between its commas and the columns after it keep
    // their places.
    if (!std::isnan(v)) put_json_number(out, v);
}

bool read_spans(LineSource& source, std::span<const LineSpan> spans, const LineVisitor& visit) {
    // An empty or reversed span is passed over without a read; the first read that fails ends the
    // walk, leaving later spans unread.
    for (const LineSpan& s : spans)
        if (s.first < s.end && !source.read(s.first, s.end, visit)) return false;
    return true;
}

}  // namespace

std::optional<std::string> range_island(LineSource& source, std::span<const LineSpan> spans, TimeRange range,
                                        WindowBudget budget) {
    std::vector<Reading> full;
    std::vector<Bucket> buckets;
    // Between any two stamps, from at or before to, the difference fits 64 bits unsigned, not signed.
    const std::uint64_t span =
        range.to > range.from ? static_cast<std::uint64_t>(range.to) - static_cast<std::uint64_t>(range.from) : 0;
    const bool by_points = range.points > 0;
    if (by_points) {
        budget.full = std::min(budget.full, range.points);
        // A points count can only lower the budgets, and at least one bucket is always asked for.
        budget.buckets = std::max<std::int64_t>(1, std::min(budget.buckets, range.points));
    }
    std::int64_t lines = 0;
    // Lines are counted before any is read, since the width must be known for the first reading.
    // Unreadable lines and those stamped outside the range count too: with budget.full at 1000,
    // spans 0 to 600 and 900 to 1500 make 1200 lines and so buckets, even if few readings remain.
    for (const LineSpan& s : spans) lines += std::max<std::int64_t>(0, s.end - s.first);
    const bool bucketed = lines > budget.full;
    std::int64_t width = 0;
    if (bucketed && by_points)
        width = even_bucket_seconds(span, budget.buckets);
    else if (bucketed)
        width = round_bucket_seconds(span, budget.buckets);
    const bool ok = read_spans(source, spans, [&](std::int64_t line, std::string_view text) {
        const auto r = reading_of_line(text);
        if (!r || !range.holds(r->stamp)) return;
        // Only one of the two lists is ever filled; without buckets the island's width stays 0.
        if (bucketed) add_to_buckets(buckets, *r, line, width);
        else full.push_back(*r);
    });
    // Points gathered before a failed read are dropped, so a partial island is never returned.
    if (!ok) return std::nullopt;
    return island_text(range.from, width, buckets, full);
}

std::optional<std::string> range_csv(LineSource& source, std::span<const LineSpan> spans, TimeRange range) {
    std::string out = "time,co2 (ppm),humidity (%),signal (dBm)\r\n";
    const bool ok = read_spans(source, spans, [&](std::int64_t, std::string_view text) {
        const auto r = reading_of_line(text);
        // The same filter as in range_island, but no budget applies: the text grows with each
        // reading held.
        if (!r || !range.holds(r->stamp)) return;
        put_time(out, r->stamp);
        out += ',';
        put_csv_value(out, r->co2);
        out += ',';
        put_csv_value(out, r->hum);
        out += ',';
        put_csv_value(out, r->rssi);
        out += "\r\n";
    });
    if (!ok) return std::nullopt;
    return out;
}

}  // namespace aerolyn::chart
