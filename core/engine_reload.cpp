// The settings file read again while the program runs: which keys take effect at once, which wait
// for the next start, and the chart rebuilt when what it shows changed.
#include "core/engine.h"

#include "settings/room_settings.h"
#include "settings/settings_file.h"

namespace aerolyn {

Engine::Reload Engine::reload_settings() {
    SettingsStore fresh;
    // A file without "TrimTime" keeps the time the start gave it, rather than the time of now.
    aerolyn::load_settings(*ini, fresh, state.regional(), state.settings.trim_time());
    const Settings before = state.settings.snapshot();
    Settings after = fresh.snapshot();
    Reload r;
    bool chart = false, mqtt_changed = false;
    for (const SettingRow& row : settings_table()) {
        if (row.same(before, after)) continue;
        if (row.reload == SettingReload::next_start) {
            r.kept.emplace_back(row.key);
            row.copy(before, after);
            continue;
        }
        r.changed.emplace_back(row.key);
        chart = chart || row.reload == SettingReload::chart;
        mqtt_changed = mqtt_changed || row.reload == SettingReload::mqtt;
    }
    // The rooms are fixed for the run: changed sections wait for a restart.
    std::vector<std::pair<std::string, std::string>> rooms_now, rooms_in_file;
    for (const auto& sensor : sensors)  // the first sensor's id is a key of its own
        if (!sensor->setting().name.empty()) rooms_now.emplace_back(sensor->setting().name, sensor->setting().device_id);
    try {
        for (const RoomSetting& s : aerolyn::load_rooms(*ini, after.device_id).rooms) rooms_in_file.emplace_back(s.name, s.device_id);
    } catch (const Error&) {
        rooms_in_file.emplace_back();  // what cannot be read is not what runs
    }
    if (rooms_in_file != rooms_now) r.kept.emplace_back("[Room ...]");
    state.settings.replace(after);
    if (chart) chart_rebuild_after_reload();
    if (mqtt_changed) {
        mqtt.stop();
        if (server.active()) start_publishing();
    }
    return r;
}


void Engine::chart_rebuild_after_reload() {
    for (auto& sensor : sensors) {
        try {
            sensor->chart.lock_and_build();
        } catch (const std::exception& e) {
            sensor->health.chart_failed(e.what());
        }
    }
}


}  // namespace aerolyn
