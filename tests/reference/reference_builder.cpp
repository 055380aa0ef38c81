// The chart page from the whole data file, step by step.
#include "reference/reference_builder.h"

#include "app/convert.h"
#include "app/file_io.h"
#include "chart/chart_text.h"
#include "chart/page_writer.h"

namespace aerolyn::chart {

namespace {

// A line every reader skips: a NUL in it, or fewer than three fields.
bool unreadable(const std::string& line) {
    return line.find('\0') != std::string::npos || split_fields(line).size() < 3;
}

// Field 0 as a whole number, 0 when it is none.
std::int64_t stamp_of(const std::string& line) { return str_to_int64_def(split_fields(line)[0], 0); }

// The first readable line 0..last whose stamp is at or after start.
std::int64_t first_in_window(const std::vector<std::string>& lines, std::int64_t last, std::int64_t start) {
    for (std::int64_t k = 0; k <= last; ++k) {
        const std::string& line = lines[static_cast<std::size_t>(k)];
        if (!unreadable(line) && stamp_of(line) >= start) return k;
    }
    return -1;
}

std::string reference_island(const std::vector<std::string>& lines, std::int64_t complete, std::int64_t last,
                             const TimeWindow& window, WindowBudget budget) {
    const auto n = static_cast<std::int64_t>(lines.size());
    const std::int64_t k = first_in_window(lines, last, window.start);
    const std::int64_t first = k < 0 ? last : k;
    std::vector<Bucket> buckets;
    std::int64_t full_from = first, width = 0;
    if (n - first > budget.full) {
        width = bucket_seconds(window.days_shown, budget.buckets);
        // Only lines with their line end: the data file's last line may be cut short.
        for (std::int64_t i = first; i < complete; ++i)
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
    const std::string text = read_file(state.paths.DataFile);
    const std::vector<std::string> lines = split_lines(text, Nul::in_line);
    const std::int64_t n = static_cast<std::int64_t>(lines.size());
    const bool ended = !text.empty() && (text.back() == '\n' || text.back() == '\r');
    const std::int64_t complete = ended ? n : n - 1;
    std::int64_t first = -1, last = -1;
    for (std::int64_t k = 0; k < n; ++k) {
        if (unreadable(lines[static_cast<std::size_t>(k)])) continue;
        if (first < 0) first = k;
        last = k;
    }
    if (last < 0) index_error(-1);
    const std::string& last_line = lines[static_cast<std::size_t>(last)];

    const auto last_fields = split_fields(last_line);
    const std::int64_t last_stamp =
        try_str_to_int64(last_fields[0]).value_or(static_cast<std::int64_t>(last_fields.size()));
    const std::int64_t first_stamp = stamp_of(lines[static_cast<std::size_t>(first)]);
    const TimeWindow window = time_window(first_stamp, last_stamp, state.settings.days());

    std::int64_t start_line = last + 1;
    if (first < last) {
        const std::int64_t k = first_in_window(lines, last - 1, window.start);
        start_line = k < 0 ? last : k + 1;
    }

    PageSources sources;
    sources.series = [&] {
        std::string left = "[", right = "[";
        for (std::int64_t k = start_line; k <= last; ++k) add_plotted_line(lines[static_cast<std::size_t>(k)], left, right);
        left += "],";
        right += "],";
        return std::pair{std::move(left), std::move(right)};
    };
    sources.readings = [&] { return reference_island(lines, complete, last, window, budget); };
    sources.latest = [&] { return latest_text(reading_of_line(last_line)); };
    write_chart_page(state, window, sources);
}

}  // namespace aerolyn::chart
