// The readings of a time range, for our page's zoom and its CSV download: read from the lines the
// index places in the range, so the cost follows the range asked and not the file's length.
#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include <span>

#include "chart/data_index.h"
#include "chart/window_data.h"

namespace aerolyn::chart {

// The range's stamps, both included, and the points it is drawn on (0: as many as the budget).
struct TimeRange {
    std::int64_t from = 0, to = 0;
    std::int64_t points = 0;
    bool holds(std::int64_t t) const { return from <= t && t <= to; }
};

// The readings of the lines of spans (in order, apart) stamped inside the range, as the island our
// page reads: every one when the spans hold at most budget.full lines, else buckets of a round
// length (round_bucket_seconds), at most budget.buckets of them. A range drawn on a number of points has both budgets cut
// to those and its buckets a point wide (not rounded), so each is a column of the drawing. nullopt
// when the source failed to read.
std::optional<std::string> range_island(LineSource& source, std::span<const LineSpan> spans, TimeRange range,
                                        WindowBudget budget = {});

// The same readings as CSV with a header line, every one of them, CR LF after each line: the
// time as 2024-05-01T12:00:00, then CO2, humidity and signal, a value that is no number left empty.
std::optional<std::string> range_csv(LineSource& source, std::span<const LineSpan> spans, TimeRange range);

}  // namespace aerolyn::chart
