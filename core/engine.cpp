// The core wired together: one shared state, the data store rebuilding the chart after each
// append, the request handler behind the HTTP server with the MQTT publisher told of each reading,
// and the daily trim.
#include "core/engine.h"

#include <cstdio>
#include <stdexcept>

#include "app/file_io.h"
#include "app/settings_file.h"

namespace aerolyn {

Engine::Engine(const fs::path& program_file) : Engine(Paths::for_program(program_file)) {}

Engine::Engine(Paths paths)
    : state(std::move(paths)),
      store(state),
      chart(state),
      health(state),
      mqtt([](const std::string& text) { std::fprintf(stderr, "%s\n", text.c_str()); }),
      handler(state, store),
      server(handler),
      trim(state, store),
      ini(std::make_unique<IniFile>(state.paths.SettingsFile)) {
    store.set_rebuild([this] {
        try {
            chart.CreateHighChart();
        } catch (const std::exception& e) {
            health.chart_failed(e.what());
            throw;
        }
        health.chart_built();
    });
    store.add_listener(&chart);
    handler.protocol().add_sink(health);
    handler.protocol().add_sink(mqtt);
}

Engine::~Engine() {
    try {
        server.stop();
    } catch (...) {
        // Handlers still running after the wait: the process is ending anyway.
    }
    mqtt.stop();
}

void Engine::prepare_folders() {
    prepare_program_dir(state.paths);
    // What a kill left half written beside the chart page, the log, the settings and the data file.
    remove_stale_temp_files(state.paths.ProgramDir);
    remove_stale_temp_files(state.paths.DataFile.parent_path());
}

void Engine::load_settings() {
    const LocalDateTime now = state.clock();
    aerolyn::load_settings(*ini, state.settings, state.regional(), time_of_day(now));
}

void Engine::start_publishing() {
    if (mqtt.running()) return;
    if (auto config = mqtt_config(state.settings)) {
        if (!config->password.empty())
            if (auto note = protect_password_file(state.paths.SettingsFile)) std::fprintf(stderr, "%s\n", note->c_str());
        mqtt.start(*config, AEROLYN_VERSION);
    }
}

void Engine::minute_tick() {
    health.tick(server.active());
    trim.tmrDailyTimerTimer();
}

void Engine::set_events(std::unique_ptr<CoreEvents> events) {
    if (events_ || !events) throw std::logic_error("the engine's events are set once, to a receiver");
    events_ = std::move(events);
    state.events = events_.get();
}

void Engine::save_settings() { aerolyn::save_settings(*ini, state.settings, state.regional()); }

}  // namespace aerolyn
