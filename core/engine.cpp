// The core wired together: one shared state, the list of sensors with their stores, charts, trims
// and health watches, the request handler behind the HTTP server with the MQTT publisher told of
// each reading, and the start-up steps that need no window.
#include "core/engine.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include "base/error.h"
#include "base/file_io.h"
#include "base/log_line.h"
#include "settings/room_settings.h"
#include "core/overview.h"
#include "settings/settings_file.h"
#include "core/latest_stored.h"
#include "core/program_metrics.h"

namespace aerolyn {

Engine::Engine(const fs::path& program_file) : Engine(Paths::for_program(program_file)) {}

namespace {

std::vector<std::unique_ptr<Room>> first_sensor_only(SharedState& state) {
    std::vector<std::unique_ptr<Room>> sensors;
    sensors.push_back(std::make_unique<Room>(state));
    return sensors;
}

// A failure of one sensor's part, named by its room.
Error named(const Room& sensor, const std::exception& e) {
    const std::string& name = sensor.setting().name;
    return Error(name.empty() ? std::string(e.what()) : name + ": " + e.what());
}

}  // namespace

Engine::Engine(Paths paths)
    : state(std::move(paths)),
      sensors(first_sensor_only(state)),
      store(sensors.front()->store),
      chart(sensors.front()->chart),
      recent(sensors.front()->recent),
      health(sensors.front()->health),
      trim(sensors.front()->trim),
      // The publisher says only its connection and its trouble: to the log and the status bar.
      mqtt([this](const std::string& text, bool trouble) { state.events->notice(text, trouble); },
           [this] { return state.clock.now().utc_ms; }),
      handler(state, store,
              {[this](const std::string& room, std::int64_t from, std::int64_t to, std::int64_t points, bool csv) {
                   return range_data(room, from, to, points, csv);
               },
               [this] { return overview(); }, [this] { return program_figures(); }}),
      server(handler),
      ini(std::make_unique<IniFile>(state.paths.SettingsFile)) {
    room_watches.set_rooms(sensors);
    handler.protocol().add_sink(room_watches);
    handler.protocol().add_sink(mqtt);
    watch_quiet(*sensors.front());
}

// A sensor's range data by its folder (empty for the first sensor's; sensors are fixed once loaded).
std::optional<std::string> Engine::range_data(const std::string& room, std::int64_t from, std::int64_t to,
                                              std::int64_t points, bool csv) {
    for (auto& sensor : sensors)
        if (sensor->setting().folder == room) return sensor->chart.range_data({from, to, points}, csv);
    return std::nullopt;
}

std::string Engine::sensor_name(const Room& sensor) const {
    const std::string& name = sensor.setting().name;
    return name.empty() ? first_room_name(state.settings.room_name()) : name;
}

std::string Engine::page_of(const Room& sensor) {
    const std::string& folder = sensor.setting().folder;
    return folder.empty() ? "HighChart.htm" : "rooms/" + folder + "/HighChart.htm";
}

std::string Engine::overview() {
    OverviewFacts facts{unix_stamp(state.clock()), HealthWatch::QuietSeconds, state.settings.alert_ppm(),
                        state.settings.left_title(), state.settings.right_title()};
    std::vector<OverviewSensor> shown;
    for (const auto& sensor : sensors) shown.push_back({sensor_name(*sensor), page_of(*sensor), sensor->recent.snapshot()});
    return overview_json(facts, shown);
}

std::string Engine::program_figures() {
    ProgramFigures f;
    if (mqtt.running()) {
        f.mqtt_connected = mqtt.connected();
        f.mqtt_dropped = mqtt.dropped();
    }
    // The first sensor's figure carries no room label.
    for (const auto& sensor : sensors) {
        const std::string& name = sensor->setting().name;
        if (name.empty())
            f.chart_failures = sensor->health.chart_failures();
        else
            f.room_chart_failures.emplace_back(name, sensor->health.chart_failures());
    }
    f.failed_accepts = server.failed_accepts();
    return program_exposition(f);
}

void Engine::watch_quiet(Room& sensor) {
    ReadingMetrics& metrics = handler.metrics();
    sensor.health.set_quiet_listener(
        [&metrics, name = sensor.setting().name](bool quiet) { metrics.set_sensor_quiet(quiet, name); });
}

Engine::~Engine() {
    try {
        server.stop();
    } catch (...) {
        // Handlers still running after the wait: the process is ending anyway.
    }
    mqtt.stop();
    backup_copier.stop();
    sensors.clear();
    state.events = &SharedState::nowhere();
    events_.reset();
}

void Engine::prepare_folders() {
    // Told once, at start: without the system's types a script is served as application/octet-stream.
    if (!state.MimeTable.problem().empty())
        state.events->notice("no content types from the system (" + state.MimeTable.problem() +
                                 "): files the built-in list lacks, such as scripts (.js), are served as "
                                 "application/octet-stream",
                             true);
    prepare_program_dir(state.paths);
    // What a kill left half written beside the chart page, the log, the settings and the data file,
    // and in the rooms' data and page folders (a room's page, a room's trim).
    remove_stale_temp_files(state.paths.ProgramDir);
    remove_stale_temp_files_with_subfolders(state.paths.DataFile.parent_path());
    remove_stale_temp_files_with_subfolders(state.paths.ProgramDir / "rooms");
    for (auto& sensor : sensors) restore_latest_reading(*sensor);
}

void Engine::restore_latest_reading(Room& sensor) {
    // The stale temporary files are gone by now, so the copy's own is the only one.
    backup_copier.copy(sensor.store);
    const std::optional<StoredLatest> latest = latest_stored_in(sensor.site().DataFile);
    if (!latest) return;
    handler.metrics().restore_latest(latest->co2, latest->humidity, latest->signal,
                                     static_cast<double>(latest->utc_ms) / 1000.0, sensor.setting().name);
    sensor.health.restore_last_reading(latest->stamp);
}

void Engine::load_settings() {
    const LocalDateTime now = state.clock();
    std::exception_ptr failure;
    try {
        aerolyn::load_settings(*ini, state.settings, state.regional(), time_of_day(now));
    } catch (...) {
        failure = std::current_exception();
    }
    // A bad time does not cost the rooms; its message is the one shown.
    if (!rooms_loaded_) {
        warn_of_secrets_in_served_folder();
        try {
            load_rooms();
        } catch (...) {
            if (!failure) failure = std::current_exception();
        }
    }
    if (failure) std::rethrow_exception(failure);
}

void Engine::warn_of_secrets_in_served_folder() {
    const Paths& paths = state.paths;
    // What the server serves: the program folder, and the program's own scripts when it is elsewhere.
    std::vector<fs::path> served{paths.ProgramDir};
    if (paths.folder_moved()) served.push_back(paths.own_dir / "js");
    const auto tell = [&](const fs::path& file, const std::string& what, const std::string& way_out) {
        if (file.empty() || !file_exists(file)) return;
        for (const fs::path& folder : served)
            if (lies_inside(file, folder)) {
                state.events->notice(what + " " + file.string() + " lies in the folder the server serves, " +
                                         folder.string() + ": it is never served, but move it out of the folder" +
                                         way_out,
                                     true);
                return;
            }
    };
    fs::path password_file = state.settings.mqtt_password_file();
    if (!password_file.empty() && password_file.is_relative()) password_file = paths.ProgramDir / password_file;
    tell(password_file, "the MQTT password file", " and set \"MQTT Password File\" to where it is");
    tell(paths.mqtt_credential(), "the MQTT password credential", " (LoadCredential= of the service)");
    // The settings file lies in the program folder unless told otherwise; only a password makes that worth a word.
    if (!state.settings.mqtt_password().empty())
        tell(paths.SettingsFile, "the settings file with the MQTT password", " (--settings FILE, or \"MQTT Password File\")");
}

void Engine::load_rooms() {
    rooms_loaded_ = true;
    RoomsRead read = aerolyn::load_rooms(*ini, state.settings.device_id());
    std::vector<RoomSetting>& settings = read.rooms;
    // A broken section costs its own room alone: the others run, and each problem is told once.
    for (const RoomProblem& problem : read.problems) state.events->notice(problem.text, true);
    room_problems = std::move(read.problems);
    // One room's folder that someone else could change costs every room: none is written.
    for (const RoomSetting& setting : settings) check_folder(state.paths.room_data_file(setting.folder).parent_path());
    const std::size_t added = sensors.size();
    for (RoomSetting& setting : settings) sensors.push_back(std::make_unique<Room>(state, std::move(setting)));
    for (auto& sensor : sensors) sensor->recent.load(sensor->site().DataFile);
    route_rooms();
    for (std::size_t i = added; i < sensors.size(); ++i) {
        watch_quiet(*sensors[i]);
        restore_latest_reading(*sensors[i]);
    }
    // The first sensor's page is built by the front end once the load is told.
    std::exception_ptr first_failure;
    for (std::size_t i = added; i < sensors.size(); ++i) {
        try {
            sensors[i]->chart.lock_and_build();
        } catch (const std::exception& e) {
            if (!first_failure) first_failure = std::make_exception_ptr(named(*sensors[i], e));
        }
    }
    if (first_failure) std::rethrow_exception(first_failure);
}

void Engine::route_rooms() {
    // The first sensor's readings are found by the settings' device id, which a reload may change;
    // the rooms' by their sections' ids.
    DeviceProtocol::Rooms routes;
    std::vector<std::string> folders, names;
    for (auto& sensor : sensors) {
        if (sensor->setting().name.empty()) continue;
        routes.emplace(sensor->setting().device_id, RoomRoute{sensor->setting().name, &sensor->store, &sensor->reading()});
        folders.push_back(sensor->setting().folder);
        names.push_back(sensor->setting().name);
    }
    handler.metrics().set_rooms(names);
    room_watches.set_rooms(sensors);
    handler.protocol().set_rooms(std::move(routes));
    handler.set_room_folders(std::move(folders));
}

void Engine::minute_tick() {
    for (auto& sensor : sensors) sensor->health.tick(server.active());
    // Every sensor at the same minute, each with the first sensor's days and time; all are noted as
    // due before any trims, so a kill during one leaves each to be finished at the next tick.
    for (auto& sensor : sensors) sensor->trim.note_if_due();
    std::exception_ptr first_failure;
    for (auto& sensor : sensors) {
        try {
            sensor->trim.finish_noted();
        } catch (const std::exception& e) {
            // The first sensor's failure is thrown as it is (its type tells the front end more).
            if (!first_failure)
                first_failure = sensor->setting().name.empty() ? std::current_exception()
                                                               : std::make_exception_ptr(named(*sensor, e));
        }
    }
    if (first_failure) std::rethrow_exception(first_failure);
}

bool Engine::answers_within(std::chrono::milliseconds wait) {
    return server.answers_within(wait, [this] {
        for (const auto& sensor : sensors) std::lock_guard lock(*sensor->site().DataLock);
    });
}

void Engine::set_events(std::unique_ptr<CoreEvents> events) {
    if (events_ || !events) throw std::logic_error("the engine's events are set once, to a receiver");
    events_ = std::move(events);
    state.events = events_.get();
}

void Engine::save_settings() { aerolyn::save_settings(*ini, state.settings, state.regional()); }

}  // namespace aerolyn
