// The daily trim: once a day at the set minute, while "Keep data for" is on, the data file is cut to
// the retention (a trim backup "HCData.txtBAK" first) and the log file "Log.txt" gets an entry.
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

    // One tick of the one-minute timer: trims when on and "HH:mm" of now equals the trim time.
    void trim_if_due();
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
    std::optional<std::string> last_trim_minute_;  // a drifting timer must not trim twice a minute
};

}  // namespace aerolyn
