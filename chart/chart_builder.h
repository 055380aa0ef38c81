// The chart page builder (CreateHighChart): the last days of the data file as two series, filled
// into the template's placeholders, written atomically to HighChart.htm. Keeps an index of the data
// file, and the bucketed window our own page gets, so a rebuild costs in proportion to what it shows.
#pragma once
#include <cstdint>
#include <mutex>
#include <string>

#include "app/shared_state.h"
#include "chart/data_index.h"
#include "chart/window_data.h"
#include "store/data_store.h"

namespace aerolyn {

class ChartBuilder : public DataFileListener {
public:
    // The first sensor's page, or a room's.
    explicit ChartBuilder(SharedState& state, chart::WindowBudget budget = {});
    ChartBuilder(SharedState& state, SensorSite site, chart::WindowBudget budget = {});

    // The caller holds DataLock. Throws Error with the builder's failure texts.
    void CreateHighChart();
    // For the window and start-up: takes DataLock itself.
    void build_locked();

    void data_appended(const FileIdentity& before, const FileIdentity& after, std::string_view bytes) override;
    void data_rewritten() override;

    // The index as it stands: lines held and bytes used (0 when there is none).
    std::int64_t indexed_lines() const;
    std::size_t index_bytes() const;
    // How often a build had to read the whole data file (index made anew, or the file changed under it).
    std::uint64_t whole_file_reads() const;

private:
    // Throws FileChanged when the file did not read as the index said.
    void build_from_index(const ReadFile& file);
    void forget();

    SharedState& state_;
    SensorSite site_;
    mutable std::mutex index_mutex_;
    chart::DataIndex index_;
    chart::WindowData window_data_;
    std::uint64_t whole_file_reads_ = 0;
};

}  // namespace aerolyn
