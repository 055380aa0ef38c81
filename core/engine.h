// The program's core wired together, shared by the desktop and the headless program: the shared
// state, the data store, the chart builder, the MQTT publisher, the request handler and HTTP server,
// the daily trim, the health watch, and the start-up steps that need no window.
#pragma once
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "settings/ini_file.h"
#include "state/shared_state.h"
#include "chart/chart_builder.h"
#include "core/room.h"
#include "core/health_watch.h"
#include "http/http_server.h"
#include "intake/request_handler.h"
#include "mqtt/mqtt_publisher.h"
#include "store/backup_copier.h"
#include "store/daily_trim.h"
#include "store/data_store.h"

namespace aerolyn {

class Engine {
public:
    explicit Engine(const fs::path& program_file);
    // The program folder and settings file where the command line put them.
    explicit Engine(Paths paths);
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;
    // Ends the parts that run in this order, each before what it uses: the server (its handlers use
    // the sensors, the publisher and the events), the publisher, the sensors (their writers store
    // what still waits and tell the events), and last the events' receiver. The members that are
    // left run nothing, so the order they go in does not matter.
    ~Engine();

    // Start-up steps that need no window: the folders and working directory, then the settings
    // load (throws "'...' is not a valid time" at a bad "TrimTime", with the keys after the
    // leading eleven loaded all the same). The first load also reads the rooms, which are then
    // fixed for the run, and builds their pages; a room whose section is in error (a device id of
    // two sensors, say) is off, told as a notice and kept in room_problems, and the others run.
    void prepare_folders();
    void load_settings();
    // Starts the MQTT publisher when a broker is set and it is not running yet. Called once the
    // server listens, so that nothing is announced by a program that cannot serve.
    void start_publishing();
    // The settings file read again while the program runs (the headless program's SIGHUP): each
    // changed key does what the settings table's reload column says (takes effect, rebuilding the
    // charts or reconnecting MQTT where it says so, or waits for the next start, kept as it was and
    // named in kept); changed rooms' sections wait for the next start too. Throws what the load
    // throws, with nothing changed.
    struct Reload {
        std::vector<std::string> changed, kept;  // keys, in the file's order
    };
    Reload reload_settings();
    // The close request's save; throws "Unable to write to <path>".
    void save_settings();
    // The one-minute timer's work: first a look at the sensor's readings (the health watch), then
    // the daily trim's check of every sensor's file. Throws what the first failing trim throws,
    // after every trim ran.
    void minute_tick();

    // Tells the handler, /metrics and the health watches the sensors of the list as it stands: at
    // the first load, and again at any time while the server runs, each request going on with the
    // rooms it found. The list itself only grows before the server starts.
    void route_rooms();

    // Whether the server's threads and every sensor's data lock (a handler holding one) answer
    // within wait: what feeds a service manager's watchdog.
    bool answers_within(std::chrono::milliseconds wait);

    // The front end's receiver of the core's events, kept for the engine's whole life so that no
    // handler thread ever reports to one that is gone. Set once, before the server starts; throws
    // std::logic_error when one is set already. Until then the events go nowhere.
    void set_events(std::unique_ptr<CoreEvents> events);
    CoreEvents* events() const { return events_.get(); }

    // What the overview, the tray and the window call a sensor, and its page's address in the
    // program folder.
    std::string sensor_name(const Room& sensor) const;
    static std::string page_of(const Room& sensor);

private:
    void chart_rebuild_after_reload();
    // What the handler answers GET /chart-data and /rooms.json with.
    std::optional<std::string> range_data(const std::string& room, std::int64_t from, std::int64_t to,
                                          std::int64_t points, bool csv);
    std::string overview();
    // What /metrics writes after the readings' figures: MQTT's, the charts' failures, the accepts'.
    std::string program_figures();
    // Tells /metrics when the sensor goes quiet or speaks again.
    void watch_quiet(Room& sensor);
    // The data file's last reading sets the figures that a restart would otherwise lose.
    void restore_latest_reading(Room& sensor);

public:
    SharedState state;
    // Every sensor, the first one first (made with the engine, from "[CO2 Sensor]"), then the
    // rooms, added by the first load_settings before the server starts and fixed for the run. The
    // handler, the overview, /metrics, MQTT, the watchdog and the window go through this list.
    std::vector<std::unique_ptr<Room>> sensors;
    // The sensors' backup copies at start; stopped before the sensors go.
    BackupCopier backup_copier;
    // The first sensor's parts, by the names the front ends know them by.
    DataStore& store;
    ChartBuilder& chart;
    chart::RecentReadings& recent;  // for the overview
    HealthWatch& health;
    DailyTrim& trim;
    // What the first load found wrong in the rooms' sections: the rooms that are off, and headers
    // that name no section the program reads.
    std::vector<RoomProblem> room_problems;
    // Sinks of the handler's protocol: made before it, gone after it.
    RoomWatches room_watches;
    MqttPublisher mqtt;
    RequestHandler handler;
    HttpServer server;
    std::unique_ptr<IniFile> ini;

private:
    std::unique_ptr<CoreEvents> events_;
    void load_rooms();
    // Told once at start: a password file, the service's credential or a settings file with the
    // password inside a folder the server serves.
    void warn_of_secrets_in_served_folder();
    bool rooms_loaded_ = false;
};

}  // namespace aerolyn
