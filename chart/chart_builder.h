// The chart page builder (CreateHighChart): the last days of the data file as two series, filled
// into the template's placeholders, written atomically to HighChart.htm. Keeps an index of the data
// file so a rebuild costs in proportion to the lines it plots.
#pragma once
#include <string>

#include "app/shared_state.h"
#include "store/data_store.h"

namespace aerolyn {

class ChartBuilder : public DataFileListener {
public:
    explicit ChartBuilder(SharedState& state);

    // The caller holds DataLock. Throws Error with the builder's failure texts.
    void CreateHighChart();
    // For the window and start-up: takes DataLock itself.
    void build_locked();

    void data_appended(std::uintmax_t old_size, std::string_view bytes) override;
    void data_rewritten() override;

private:
    SharedState& state_;
};

}  // namespace aerolyn
