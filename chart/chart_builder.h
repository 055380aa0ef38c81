// The chart page builder (CreateHighChart): the last days of the data file as two series, filled
// into the template's placeholders, written atomically to HighChart.htm. Keeps an index of the data
// file, and the bucketed window our own page gets, so a rebuild costs in proportion to what it shows.
#pragma once
#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "state/shared_state.h"
#include "chart/data_index.h"
#include "chart/page_writer.h"
#include "chart/range_data.h"
#include "chart/window_data.h"
#include "store/data_store.h"

namespace aerolyn {

// Told how each rebuild after stored readings went.
class ChartWatch {
public:
    virtual ~ChartWatch() = default;
    virtual void chart_built() = 0;
    virtual void chart_failed(const std::string& message) = 0;
};

class ChartBuilder : public DataFileListener {
public:
    // The first sensor's page, or a room's.
    explicit ChartBuilder(SharedState& state, chart::WindowBudget budget = {});
    ChartBuilder(SharedState& state, SensorSite site, chart::WindowBudget budget = {});

    // Where the rebuilds after appends report; set before readings arrive.
    void set_watch(ChartWatch* watch) { watch_ = watch; }

    // Builds are serialised by the builder's own lock, not by DataLock: the store's thread builds
    // after an append while the next batch is written under DataLock, since the index reads only
    // the lines it knows of and the file's identity tells a change under it (then it reads again).
    // Throws Error with the builder's failure texts.
    void CreateHighChart();
    // For the window and start-up: under DataLock, so that the page waits for an append or a
    // trim under way and shows it.
    void lock_and_build();

    // The readings stamped inside the range, as our page's island (at most about 1,500 points) or,
    // with csv, every one as CSV; nullopt when there is no data file. Reads only the lines the index
    // places in the range and writes nothing; takes the index's lock, not DataLock. Throws IoError.
    std::optional<std::string> range_data(chart::TimeRange range, bool csv);

    // The index follows the append as soon as it is written (at the next build, when one is under
    // way); the page is rebuilt at data_stored.
    void data_written(const FileIdentity& before, const FileIdentity& after, std::string_view bytes) override;
    void data_appended(const FileIdentity& before, const FileIdentity& after, std::string_view bytes) override;
    void data_unwritten() override;
    void data_rewritten() override;
    void data_appending(bool underway) override { appending_ = underway; }
    // The page is rebuilt when something was appended since the last time; a failed rebuild is
    // told to the watch, never thrown: the lines are stored, and the next good rebuild shows them.
    void data_stored() override;

    // The index as it stands: lines held and bytes used (0 when there is none).
    std::int64_t indexed_lines() const;
    std::size_t index_bytes() const;
    // How often a build had to read the whole data file (index made anew, or the file changed under it).
    std::uint64_t whole_file_reads() const;

private:
    // The open data file with the index made or checked for it; the caller holds index_mutex_.
    // False when the file changed while it was read.
    // With growing, a file that only grew counts as indexed while our own append is under way:
    // the page is then made of the lines the index holds.
    bool index_for(const ReadFile& file, bool growing = false);
    void build(bool growing);
    // The appends written since, followed by the index; the caller holds index_mutex_.
    void take_pending();
    bool written_since();
    // Whether the index is the file as the last write we were told of left it.
    bool told_last_write();
    void follow(const FileIdentity& before, const FileIdentity& after, std::string_view bytes);
    // Throws FileChanged when the file did not read as the index said.
    void build_from_index(const ReadFile& file);
    void forget();

    SharedState& state_;
    SensorSite site_;
    ChartWatch* watch_ = nullptr;
    mutable std::mutex index_mutex_;
    chart::DataIndex index_;
    chart::WindowData window_data_;
    chart::TemplateCache templates_;
    std::uint64_t whole_file_reads_ = 0;
    struct Pending {
        FileIdentity before, after;
        std::string bytes;
    };
    std::mutex pending_mutex_;  // taken after index_mutex_ when both are
    std::vector<Pending> pending_;
    std::optional<FileIdentity> last_written_;
    bool appended_ = false;  // since the last data_stored
    std::atomic<bool> appending_{false};
};

}  // namespace aerolyn
