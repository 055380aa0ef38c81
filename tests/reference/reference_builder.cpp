// The chart page from the whole data file, step by step.
#include "reference/reference_builder.h"

#include "app/convert.h"
#include "app/file_io.h"
#include "chart/chart_text.h"
#include "chart/page_writer.h"

namespace aerolyn::chart {

namespace {

// The first line 0..last whose stamp, or that of a line before it, is at or after start.
std::int64_t first_in_window(const std::vector<std::string>& lines, std::int64_t last, std::int64_t start) {
    for (std::int64_t k = 0; k <= last; ++k) {
        const auto fields = split_fields(lines[static_cast<std::size_t>(k)]);
        if (!fields.empty() && str_to_int64_def(fields[0], 0) >= start) return k;
    }
    return -1;
}

std::string reference_island(const std::vector<std::string>& lines, const TimeWindow& window, WindowBudget budget) {
    const auto n = static_cast<std::int64_t>(lines.size());
    const std::int64_t k = first_in_window(lines, n - 1, window.start);
    const std::int64_t first = k < 0 ? n - 1 : k;
    std::vector<Bucket> buckets;
    std::int64_t full_from = first, width = 0;
    if (n - first > budget.full) {
        width = bucket_seconds(window.days_shown, budget.buckets);
        // Only lines with their line end: the data file's last line may be cut short.
        for (std::int64_t i = first; i < n - 1; ++i)
            if (auto r = reading_of_line(lines[static_cast<std::size_t>(i)])) add_to_buckets(buckets, *r, i, width);
        full_from = full_resolution_start(buckets, first, n, budget.full);
        std::erase_if(buckets, [&](const Bucket& b) { return b.last_line >= full_from; });
    }
    std::vector<Reading> full;
    for (std::int64_t i = full_from; i < n; ++i)
        if (auto r = reading_of_line(lines[static_cast<std::size_t>(i)])) full.push_back(*r);
    return island_text(window.start, width, buckets, full);
}

}  // namespace

void reference_create_high_chart(SharedState& state, WindowBudget budget) {
    if (!data_file_exists(state.paths.DataFile)) return;
    const std::vector<std::string> lines = read_lines(state.paths.DataFile);
    const std::int64_t n = static_cast<std::int64_t>(lines.size());
    if (n == 0) index_error(-1);

    const auto last_fields = split_fields(lines.back());
    const std::int64_t last_stamp =
        try_str_to_int64(field(last_fields, 0)).value_or(static_cast<std::int64_t>(last_fields.size()));
    const std::int64_t first_stamp = stamp_or(split_fields(lines.front()), 0);
    const TimeWindow window = time_window(first_stamp, last_stamp, state.settings.days());

    std::int64_t start_line = 1;
    if (n > 1) {
        start_line = n - 1;
        for (std::int64_t k = 0; k <= n - 2; ++k) {
            if (stamp_or(split_fields(lines[static_cast<std::size_t>(k)]), 0) >= window.start) {
                start_line = k + 1;
                break;
            }
        }
    }

    PageSources sources;
    sources.series = [&] {
        std::string left = "[", right = "[";
        for (std::int64_t k = start_line; k < n; ++k) add_plotted_line(lines[static_cast<std::size_t>(k)], left, right);
        left += "],";
        right += "],";
        return std::pair{std::move(left), std::move(right)};
    };
    sources.readings = [&] { return reference_island(lines, window, budget); };
    sources.latest = [&] { return latest_text(reading_of_line(lines.back())); };
    write_chart_page(state, window, sources);
}

}  // namespace aerolyn::chart
