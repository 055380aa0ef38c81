// A time range's readings as an island or as CSV.
#include "chart/range_data.h"

#include <cmath>
#include <vector>

#include "base/clock.h"
#include "base/json_text.h"
#include "base/text.h"

namespace aerolyn::chart {

namespace {

void put_time(std::string& out, std::int64_t stamp) { put_iso_date_time(out, stamp); }

void put_csv_value(std::string& out, double v) {
    if (!std::isnan(v)) put_json_number(out, v);
}

}  // namespace

std::int64_t range_bucket_seconds(std::int64_t span, std::int64_t buckets) {
    static constexpr std::int64_t ladder[] = {1,     2,     5,     10,    15,     30,     60,     120,
                                              300,   600,   900,   1200,  1800,   3600,   7200,   10800,
                                              14400, 21600, 28800, 43200, 86400,  172800, 345600, 604800,
                                              1209600, 2419200, 31536000};
    for (std::int64_t w : ladder)
        if (span / w < buckets) return w;
    return span / buckets + 1;
}

std::optional<std::string> range_island(LineSource& source, std::int64_t first, std::int64_t end, TimeRange range,
                                        WindowBudget budget) {
    std::vector<Reading> full;
    std::vector<Bucket> buckets;
    // The span needs 65 bits at the ends of the stamps' range; a range that long is all buckets anyway.
    const std::int64_t span = range.to - range.from > 0 ? range.to - range.from : 0;
    const bool bucketed = end - first > budget.full;
    const std::int64_t width = bucketed ? range_bucket_seconds(span, budget.buckets) : 0;
    const bool ok = source.read(first, end, [&](std::int64_t line, std::string_view text) {
        const auto r = reading_of_line(text);
        if (!r || !range.holds(r->stamp)) return;
        if (bucketed) add_to_buckets(buckets, *r, line, width);
        else full.push_back(*r);
    });
    if (!ok) return std::nullopt;
    return island_text(range.from, width, buckets, full);
}

std::optional<std::string> range_csv(LineSource& source, std::int64_t first, std::int64_t end, TimeRange range) {
    std::string out = "time,co2 (ppm),humidity (%),signal (dBm)\r\n";
    const bool ok = source.read(first, end, [&](std::int64_t, std::string_view text) {
        const auto r = reading_of_line(text);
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
