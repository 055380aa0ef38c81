// The state the program's parts share for the whole run: paths, settings store, current reading,
// DataLock, MimeTable, the clock and the regional formats, and the events the core reports to the
// window (or to the headless program's log). The core never waits for whoever receives them.
#pragma once
#include <functional>
#include <mutex>
#include <string>

#include "base/clock.h"
#include "state/current_reading.h"
#include "state/decided_reading.h"
#include "base/log_line.h"
#include "http/mime_table.h"
#include "settings/paths.h"
#include "settings/regional.h"
#include "state/sensor_site.h"
#include "settings/settings_store.h"

namespace aerolyn {

// What the core tells its front end. Each may be called from any thread and must not block: the Qt
// window posts them to its UI thread.
class CoreEvents {
public:
    virtual ~CoreEvents() = default;
    // A reading of the configured device or of a room (reading.room names it) arrived, as the
    // device protocol decided it (before the store has taken it). Whoever shows it builds its
    // captions from these texts.
    virtual void reading_arrived(const DecidedReading& reading) = 0;
    // The chart page was written to this path: the first sensor's or a room's.
    virtual void chart_written(const fs::path& chart_file) = 0;
    // Something the user should hear of changed, once per change: trouble began (readings cannot
    // be stored, ...) or ended (they are stored again). One line of text.
    virtual void notice(const std::string& text, bool trouble) {
        (void)text;
        (void)trouble;
    }
};

// The events with no front end to take them (before the window's, and the headless program's
// always): readings and pages go nowhere, notices to the log, trouble as a warning, its end as news.
class LogEvents : public CoreEvents {
public:
    void reading_arrived(const DecidedReading&) override {}
    void chart_written(const fs::path&) override {}
    void notice(const std::string& text, bool trouble) override {
        log_line(trouble ? Priority::warning : Priority::info, text);
    }
};

struct SharedState {
    explicit SharedState(Paths p) : paths(std::move(p)), MimeTable(MimeTable::create()) {}
    SharedState(const SharedState&) = delete;
    SharedState& operator=(const SharedState&) = delete;

    Paths paths;
    SettingsStore settings;
    CurrentReading reading;
    std::mutex DataLock;
    aerolyn::MimeTable MimeTable;
    Clock clock = system_clock();
    // The regional settings as they stand at the moment of the call.
    std::function<Regional()> regional = regional_from_locale;
    // Set before the threads that report start, and never changed while they run.
    CoreEvents* events = &nowhere();

    // The first sensor's own files, lock and reading.
    SensorSite first_sensor() { return {{}, paths.DataFile, paths.ChartFile, paths.LogFile, &DataLock, &reading}; }

    // The events with no front end to take them, for the whole process.
    static CoreEvents& nowhere() {
        static LogEvents events;
        return events;
    }
};

}  // namespace aerolyn
