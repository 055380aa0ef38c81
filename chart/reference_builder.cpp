// The chart page from the whole data file, step by step.
#include "chart/reference_builder.h"

#include "app/convert.h"
#include "app/file_io.h"
#include "chart/chart_text.h"
#include "chart/page_writer.h"

namespace aerolyn::chart {

// Builds the page in one run over the data file's lines, all held in memory. The first and last
// stamps give the time window, a scan from the front finds where plotting starts, and the lines
// from there on are appended to two bracketed series for the page. Without a data file it returns
// and writes nothing.
void reference_create_high_chart(SharedState& state) {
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
                // Plotting starts one line after the match: when index 4 is the first at or after
                // window.start, start_line is 5. Without a match it stays n - 1, the last line
                // alone.
                start_line = k + 1;
                break;
            }
        }
    }

    std::string left = "[", right = "[";
    for (std::int64_t k = start_line; k < n; ++k) add_plotted_line(lines[static_cast<std::size_t>(k)], left, right);
    left += "],";
    right += "],";
    write_chart_page(state, window, std::move(left), std::move(right));
}

}  // namespace aerolyn::chart
