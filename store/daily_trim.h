// The daily trim: once a day at the set minute, while "Keep data for" is on, the data file is cut to
// the retention (a trim backup "HCData.txtBAK" first) and the log file "Log.txt" gets an entry.
#pragma once
#include <optional>
#include <string>

#include "app/shared_state.h"
#include "store/data_store.h"

namespace aerolyn {

class DailyTrim {
public:
    DailyTrim(SharedState& state, DataStore& store);

    // One tick of the one-minute timer: trims when on and "HH:mm" of now equals the trim time.
    void tmrDailyTimerTimer();
    // Takes DataLock from its load to its save. Throws Error/IoError with the line-list texts.
    void TrimDataFile();
    void WriteLogFile();

private:
    SharedState& state_;
    DataStore& store_;
    std::optional<std::string> last_trim_minute_;  // a drifting timer must not trim twice a minute
};

}  // namespace aerolyn
