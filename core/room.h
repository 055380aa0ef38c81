// One sensor of the home, a room: a data store with its backup, a chart builder with its index, a
// daily trim, a health watch and its recent readings, made for the room's own files, lock and latest
// texts. The engine holds one list of them: the first sensor first (made from "[CO2 Sensor]", with
// the program's files, DataLock and current reading), then one per "[Room ...]" section, fixed for
// the run.
#pragma once
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/published.h"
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
    // The first sensor: no name nor folder of its own, its device id the settings' own.
    explicit Room(SharedState& state);
    Room(SharedState& state, RoomSetting setting);
    Room(const Room&) = delete;
    Room& operator=(const Room&) = delete;

    const RoomSetting& setting() const { return setting_; }
    const SensorSite& site() const { return site_; }
    CurrentReading& reading() { return reading_; }

private:
    Room(SharedState& state, RoomSetting setting, SensorSite site);

    RoomSetting setting_;
    std::mutex data_lock_;
    CurrentReading reading_;
    SensorSite site_;

public:
    // In this order so that the store, which tells the chart and the recent readings of its
    // appends until its last queued reading is stored, goes before them, and the chart before the
    // health watch it tells.
    HealthWatch health;  // tells of this room's trouble, naming it
    ChartBuilder chart;
    chart::RecentReadings recent;  // for the overview
    DataStore store;
    DailyTrim trim;
};

// Hands each sensor's readings to that sensor's own health watch, found by the room's name (empty
// for the first sensor), so that a reading costs the same whatever the number of rooms.
class RoomWatches : public ReadingSink {
public:
    // The sensors whose readings are handed on: set at the settings load, and may be set again
    // while the server runs (a reload); a reading goes on with the rooms it found. The rooms must
    // outlive the watches.
    void set_rooms(const std::vector<std::unique_ptr<Room>>& rooms);
    void reading_decided(const DecidedReading& reading) override;

private:
    using ByName = std::unordered_map<std::string, HealthWatch*>;
    Published<ByName> by_name_;
};

}  // namespace aerolyn
