// The end of every chart build: template fill, atomic page write, the "page written" event.
#include "chart/page_writer.h"

#include "app/file_io.h"

namespace aerolyn::chart {

bool data_file_exists(const fs::path& path) { return file_identity(path).has_value(); }

void write_chart_page(SharedState& state, const TimeWindow& window, const PageSources& sources) {
    std::vector<std::string> template_lines;
    try {
        template_lines = read_lines(state.paths.TemplateFile);
    } catch (...) {
        sources.series();
        throw;
    }
    const auto user_texts = [&state] {
        return UserTexts{state.settings.title(), state.settings.left_title(), state.settings.right_title()};
    };
    const NeededValues need = needed_values(template_lines, user_texts());
    PageValues values;
    values.days_text = days_text(window);
    const std::string rssi = state.reading.rssi_text();
    if (is_number_text(rssi)) values.html = rssi;
    if (need.series) std::tie(values.left_series, values.right_series) = sources.series();
    if (need.readings) values.readings = sources.readings();
    if (need.latest) values.latest = sources.latest();
    const auto page = fill_template(template_lines, values, user_texts);
    write_lines(state.paths.ChartFile, page, Flush::no);
    state.events->chart_written(state.paths.ChartFile);
}

}  // namespace aerolyn::chart
