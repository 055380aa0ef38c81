// The end of every chart build: template fill, atomic page write, the "page written" event.
#include "chart/page_writer.h"

#include <sys/stat.h>

#include "app/file_io.h"

namespace aerolyn::chart {

bool data_file_exists(const fs::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

void write_chart_page(SharedState& state, const TimeWindow& window, std::string left_series,
                      std::string right_series) {
    const std::vector<std::string> template_lines = read_lines(state.paths.TemplateFile);
    PageValues values;
    values.days_text = days_text(window);
    const std::string rssi = state.reading.rssi_text();
    if (is_number_text(rssi)) values.html = rssi;
    values.left_series = std::move(left_series);
    values.right_series = std::move(right_series);
    const auto page = fill_template(template_lines, values, [&state] {
        return UserTexts{state.settings.title(), state.settings.left_title(), state.settings.right_title()};
    });
    write_lines(state.paths.ChartFile, page);
    state.events->chart_written(state.paths.ChartFile);
}

}  // namespace aerolyn::chart
