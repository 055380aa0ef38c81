// The end of every chart build: the template filled with the window and series texts, the page
// written atomically to ChartFile, and the front end told.
#pragma once
#include <string>

#include "app/shared_state.h"
#include "chart/chart_text.h"

namespace aerolyn::chart {

// Whether the data file exists as a file (a folder of that name does not count).
bool data_file_exists(const fs::path& path);

// Throws IoError "Cannot open file ..." (template) or "Cannot create file ..." (page); ChartFile is
// then left as it was.
void write_chart_page(SharedState& state, const TimeWindow& window, std::string left_series,
                      std::string right_series);

}  // namespace aerolyn::chart
