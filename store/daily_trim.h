// The daily trim: once a day at the set minute, while "Keep data for" is on, the data file is cut to
// the retention (a trim backup "HCData.txtBAK" first) and the log file "Log.txt" gets an entry. A
// minute the clock jumped over is caught up, and a trim under way is noted beside the data file
// ("HCData.txtTRIM"), so one that a kill interrupted is finished at the next tick.
#pragma once
#include <optional>
#include <string>

#include "state/shared_state.h"
#include "store/data_store.h"

namespace aerolyn {

class DailyTrim {
public:
    // The first sensor's data file and log, or a room's (the store must be that sensor's).
    DailyTrim(SharedState& state, DataStore& store);
    DailyTrim(SharedState& state, DataStore& store, SensorSite site);

    // One tick of the one-minute timer: note_if_due, then finish_noted.
    void trim_if_due();
    // Whether the trim is due at this tick: on, and the trim minute is now or has passed since the
    // last tick (the clock jumped), and that day's trim has not run. A due trim is noted as under
    // way before it starts.
    bool note_if_due();
    // Runs the trim noted as under way, unless it got as far as its log line before a kill, and
    // removes the note; a failed trim waits for the next day. Throws what the trim throws.
    void finish_noted();
    // Streams the file a buffer at a time: the lines as they stood are copied without DataLock, what
    // was appended meanwhile under it, just before the rename. Throws IoError "Cannot open file ..."
    // (nothing changed) or "Cannot create file ..." for the trim backup or the data file (the data
    // file unchanged; the backup in place when only the data file failed).
    void TrimDataFile();
    void WriteLogFile();

private:
    SharedState& state_;
    DataStore& store_;
    SensorSite site_;
    fs::path note_file() const;
    // What the note holds: the log's size before the trim, so a log line already written shows.
    std::string log_size_text() const;

    std::optional<std::int64_t> last_tick_minute_;  // minutes of local wall time
    // The day's trim minute that was last trimmed: a drifting timer or a clock set back must not
    // trim twice.
    std::optional<std::int64_t> last_trim_minute_;
    bool due_unnoted_ = false;  // due, but the note could not be written
};

}  // namespace aerolyn
