// A sensor's parts wired: each append rebuilds the sensor's page and keeps its index and recent
// readings up to date.
#include "core/room.h"

namespace aerolyn {

namespace {

// The lock and the reading go in as addresses, so whoever holds the site works on this room's own
// pair and must not outlive the room.
SensorSite site_of(const Paths& paths, const RoomSetting& setting, std::mutex& lock, CurrentReading& reading) {
    return {setting.name, paths.room_data_file(setting.folder), paths.room_chart_file(setting.folder),
            paths.room_log_file(setting.folder), &lock, &reading};
}

}  // namespace

Room::Room(SharedState& state) : Room(state, {}, state.first_sensor()) {}

// The empty site carries no DataLock, which is how the private constructor knows to build one from
// the setting's folder.
Room::Room(SharedState& state, RoomSetting setting) : Room(state, std::move(setting), {}) {}

// The site can use the setting's name and folder, the lock and the reading because those members
// are declared, and so initialised, before it. The name is read from setting_, as the parameter
// has been moved from by then.
Room::Room(SharedState& state, RoomSetting setting, SensorSite site)
    : setting_(std::move(setting)),
      site_(site.DataLock ? std::move(site) : site_of(state.paths, setting_, data_lock_, reading_)),
      health(state, setting_.name),
      chart(state, site_),
      store(state, site_, {&chart, &recent}),
      trim(state, store, site_) {
    chart.set_watch(&health);
}

void RoomWatches::set_rooms(const std::vector<std::unique_ptr<Room>>& rooms) {
    // The new map is filled aside and published whole, so a reading arriving meanwhile finds the
    // old rooms or the new, never half a list. If two rooms share a name, emplace keeps the first.
    ByName next;
    for (const auto& room : rooms) next.emplace(room->setting().name, &room->health);
    by_name_.set(std::move(next));
}

void RoomWatches::reading_decided(const DecidedReading& reading) {
    // This shared pointer keeps the map alive through the call, even when set_rooms publishes
    // another. A reading whose room is not in the map is passed to no watch.
    const std::shared_ptr<const ByName> by_name = by_name_.get();
    if (const auto it = by_name->find(reading.room); it != by_name->end()) it->second->reading_decided(reading);
}

}  // namespace aerolyn
