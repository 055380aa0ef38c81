// The ladder of round bucket lengths and the rule that climbs it, with the even length past its top.
#include "chart/bucket_width.h"

#include <algorithm>
#include <climits>

namespace aerolyn::chart {

std::int64_t round_bucket_seconds(std::uint64_t span, std::int64_t buckets) {
    static constexpr std::int64_t ladder[] = {1,     2,     5,     10,    15,     30,     60,     120,
                                              300,   600,   900,   1200,  1800,   3600,   7200,   10800,
                                              14400, 21600, 28800, 43200, 86400,  172800, 345600, 604800,
                                              1209600, 2419200, 31536000};
    const auto n = static_cast<std::uint64_t>(std::max<std::int64_t>(buckets, 1));
    for (std::int64_t w : ladder)
        if (span / static_cast<std::uint64_t>(w) < n) return w;
    return even_bucket_seconds(span, buckets);
}

std::int64_t even_bucket_seconds(std::uint64_t span, std::int64_t buckets) {
    const auto n = static_cast<std::uint64_t>(std::max<std::int64_t>(buckets, 1));
    // Capped before the + 1: the whole stamp range in one bucket would wrap to a length of 0.
    return static_cast<std::int64_t>(std::min<std::uint64_t>(span / n, INT64_MAX - 1) + 1);
}

}  // namespace aerolyn::chart
