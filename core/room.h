// One room of the home: the same parts as the first sensor's (a data store with its backup, a chart
// builder with its index, a daily trim, a health watch), made once more for the room's own files,
// lock and latest texts. The engine holds one per "[Room ...]" section, fixed for the run.
#pragma once
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "settings/room_settings.h"
#include "state/shared_state.h"
#include "chart/chart_builder.h"
#include "chart/recent_readings.h"
#include "core/health_watch.h"
#include "intake/device_protocol.h"
#include "store/daily_trim.h"
#include "store/data_store.h"

namespace aerolyn {

class Room {
public:
    Room(SharedState& state, RoomSetting setting);
    Room(const Room&) = delete;
    Room& operator=(const Room&) = delete;

    const RoomSetting& setting() const { return setting_; }
    const SensorSite& site() const { return site_; }
    CurrentReading& reading() { return reading_; }

private:
    RoomSetting setting_;
    std::mutex data_lock_;
    CurrentReading reading_;
    SensorSite site_;

public:
    DataStore store;
    ChartBuilder chart;
    DailyTrim trim;
    chart::RecentReadings recent;  // for the overview
    HealthWatch health;            // tells of this room's trouble, naming it
};

// Hands each room's readings to that room's own health watch, found by the room's name, so that a
// reading costs the same whatever the number of rooms. Set before the server starts.
class RoomWatches : public ReadingSink {
public:
    void set_rooms(const std::vector<std::unique_ptr<Room>>& rooms);
    void reading_decided(const DecidedReading& reading) override;

private:
    std::unordered_map<std::string, HealthWatch*> by_name_;
};

}  // namespace aerolyn
