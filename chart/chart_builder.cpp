// The chart page builder.
#include "chart/chart_builder.h"

#include "chart/reference_builder.h"

namespace aerolyn {

ChartBuilder::ChartBuilder(SharedState& state) : state_(state) {}

void ChartBuilder::CreateHighChart() { chart::reference_create_high_chart(state_); }

void ChartBuilder::build_locked() {
    std::lock_guard lock(state_.DataLock);
    CreateHighChart();
}

void ChartBuilder::data_appended(std::uintmax_t, std::string_view) {}
void ChartBuilder::data_rewritten() {}

}  // namespace aerolyn
