// The end of every chart build: template fill, atomic page write, the "page written" event.
#include "chart/page_writer.h"

#include "base/file_io.h"
#include "settings/paths.h"

namespace aerolyn::chart {

bool data_file_exists(const fs::path& path) { return file_identity(path).has_value(); }

const std::vector<std::string>& TemplateCache::lines(const fs::path& path) {
    const std::optional<FileIdentity> now = file_identity(path);
    if (now && identity_ == now && path_ == path) return lines_;
    identity_.reset();
    lines_ = read_lines(path);
    // Read after the look: a change in between shows as a new identity at the next build.
    identity_ = now;
    path_ = path;
    return lines_;
}

void write_chart_page(SharedState& state, const SensorSite& site, const TimeWindow& window, const PageSources& sources,
                      TemplateCache* templates) {
    std::vector<std::string> read_now;
    const std::vector<std::string>* lines = &read_now;
    try {
        if (templates)
            lines = &templates->lines(state.paths.TemplateFile);
        else
            read_now = read_lines(state.paths.TemplateFile);
    } catch (...) {
        sources.series();
        throw;
    }
    const auto user_texts = [&state, &site] {
        // A room's page is its own, not a part of the first sensor's.
        std::string title = site.is_room() ? site.room : state.settings.title();
        // The window shows a room's page with the program folder as its base address.
        std::string data_file = site.is_room() ? site.DataFile.lexically_relative(state.paths.ProgramDir).generic_string() : "";
        return UserTexts{std::move(title), state.settings.left_title(), state.settings.right_title(), std::move(data_file)};
    };
    const NeededValues need = needed_values(*lines, user_texts());
    PageValues values;
    values.days_text = days_text(window);
    const std::string rssi = site.reading->rssi_text();
    if (is_number_text(rssi)) values.signal_text = rssi;
    if (need.series) std::tie(values.left_series, values.right_series) = sources.series();
    TextPieces readings, page;
    if (need.readings) sources.readings(readings);
    if (need.latest) values.latest = sources.latest();
    // The island, most of a long window's page, goes to the file as it is kept.
    fill_page(*lines, values, user_texts, readings, page);
    if (site.is_room()) {
        // A room's first page makes its folder; the first sensor's lies in the program folder.
        make_folder(site.ChartFile.parent_path());
    }
    const std::vector<std::string_view> pieces = page.views();
    write_file_atomic(site.ChartFile, pieces, Flush::no);
    state.events->chart_written(site.ChartFile);
}

}  // namespace aerolyn::chart
