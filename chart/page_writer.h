// The end of every chart build: the template filled with the window and the values it asks for,
// the page written atomically to the sensor's ChartFile, and the front end told.
#pragma once
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/file_io.h"
#include "state/shared_state.h"
#include "chart/chart_text.h"

namespace aerolyn::chart {

// Whether the data file exists as a file (a folder of that name does not count).
bool data_file_exists(const fs::path& path);

// The values that cost something, each made only when the template asks for it.
struct PageSources {
    std::function<std::pair<std::string, std::string>()> series;  // left and right series texts
    // Adds the readings island to the pieces; what they view stays as it is until the page is written.
    std::function<void(TextPieces&)> readings;
    std::function<std::string()> latest;
};

// The template's lines, read again only when its file's identity changes: one stat a build where
// there was an open, a read and a split. A missing or unreadable template is read (and fails) each time.
class TemplateCache {
public:
    const std::vector<std::string>& lines(const fs::path& path);

private:
    fs::path path_;
    std::optional<FileIdentity> identity_;
    std::vector<std::string> lines_;
};

// Throws IoError "Cannot open file ..." (template) or "Cannot create file ..." (page); ChartFile is
// then left as it was. A template that cannot be read still has the series made first, so a fault
// in the plotted lines is the failure reported, as when the series came before the template.
// site: whose page; a room's title is the chart title after the room's name. The front end is
// told of every page written, by its path.
// templates: the builder's own cache of the template, or none to read it afresh.
void write_chart_page(SharedState& state, const SensorSite& site, const TimeWindow& window, const PageSources& sources,
                      TemplateCache* templates = nullptr);
// The first sensor's page.
inline void write_chart_page(SharedState& state, const TimeWindow& window, const PageSources& sources) {
    write_chart_page(state, state.first_sensor(), window, sources);
}

}  // namespace aerolyn::chart
