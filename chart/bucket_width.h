// The round lengths of time the chart's buckets are made of, and the one rule that picks a length
// for a span of time and a number of buckets.
#pragma once
#include <cstdint>

namespace aerolyn::chart {

// The shortest round length (1 s, 2 s, 5 s, ... an hour, ... four weeks, a year) of which the span
// holds fewer than `buckets` whole ones, so that its readings fall into at most that many buckets;
// past a year the length even_bucket_seconds gives. Fewer than one bucket counts as one.
std::int64_t round_bucket_seconds(std::uint64_t span, std::int64_t buckets);
// The shortest length, not rounded, that cuts the span into at most that many buckets (a bucket a
// point wide, for a drawing of that many points). Any span, the longest two stamps make included,
// gives a length of at least a second. Fewer than one bucket counts as one.
std::int64_t even_bucket_seconds(std::uint64_t span, std::int64_t buckets);

}  // namespace aerolyn::chart
