// aerolyn-server: the core without a window. It always listens (on the "Port" setting), serves the
// program folder, trims once a day, reads its settings again on SIGHUP, tells systemd when it is
// ready and that it still serves, and stops cleanly on SIGTERM or SIGINT.
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <clocale>
#include <cstdio>
#include <ctime>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "settings/command_line.h"
#include "settings/program_options.h"
#include "base/error.h"
#include "base/file_io.h"
#include "base/log_line.h"
#include "base/service_manager.h"
#include "settings/settings_file.h"
#include "core/engine.h"
#include "core/instance_lock.h"
#include "core/latest_stored.h"
#include "core/server_start.h"

namespace {

using namespace aerolyn;

void say(const std::string& text) { log_line(Priority::info, text); }
void warn(const std::string& text) { log_line(Priority::warning, text); }
fs::path settings_file_in_use;  // set once at start, before anything is reported

// The failure's text as it is; a setting's is followed by a line naming its key and file.
void report(const std::exception& e) {
    log_line(Priority::error, failure_text(e.what()));
    if (const auto* setting = dynamic_cast<const SettingError*>(&e))
        log_line(Priority::error, setting_place(setting->key(), settings_file_in_use));
}

std::string joined(const std::vector<std::string>& keys) {
    std::string all;
    for (const std::string& k : keys) all += (all.empty() ? "" : ", ") + k;
    return all;
}

// SIGHUP: the settings file again; what changed, and what waits for a restart.
void reload(Engine& engine) {
    notify_service("RELOADING=1");
    try {
        const Engine::Reload r = engine.reload_settings();
        say(r.changed.empty() ? "settings reloaded: nothing changed" : "settings reloaded: " + joined(r.changed));
        if (!r.kept.empty()) warn("settings that take effect after a restart: " + joined(r.kept));
    } catch (const std::exception& e) {
        log_line(Priority::error, "settings not reloaded, nothing changed: " + failure_text(e.what()));
        if (const auto* setting = dynamic_cast<const SettingError*>(&e))
            log_line(Priority::error, setting_place(setting->key(), engine.state.paths.SettingsFile));
    }
    notify_service("READY=1");
}

constexpr const char* program_name = "aerolyn-server";

// With --verbose: one line for each reading request, what became of it (no device id).
class OutcomeLog : public ReadingSink {
public:
    void reading_decided(const DecidedReading& reading) override {
        std::string text = "reading " + std::string(outcome_name(reading.outcome));
        if (reading.outcome == ReadingOutcome::stored) text += ": " + reading.texts.left + " ppm, " + reading.texts.right + " %";
        say(text);
    }
};

// A folder someone else could change is never written: the program ends at once (false).
bool refused(const FolderRefused& e) {
    log_line(Priority::error, std::string(program_name) + ": " + e.what());
    return false;
}

// The start-up steps before the server listens: the folders, the settings (written with their
// defaults at a first start) and the chart page. A failing step is reported and the next one
// runs, as listening is this program's whole job; false when the program must end.
bool prepare(Engine& engine) {
    try {
        engine.prepare_folders();
    } catch (const FolderRefused& e) {
        return refused(e);
    }
    const fs::path& settings_file = engine.state.paths.SettingsFile;
    settings_file_in_use = settings_file;
    if (!file_exists(settings_file)) {
        try {
            write_default_settings(*engine.ini, engine.state.regional(), time_of_day(engine.state.clock()));
            say("Wrote the default settings to " + settings_file.string());
        } catch (const std::exception& e) {
            report(e);
        }
    }
    try {
        engine.load_settings();
    } catch (const FolderRefused& e) {
        return refused(e);
    } catch (const std::exception& e) {
        report(e);
    }
    try {
        engine.chart.lock_and_build();
    } catch (const std::exception& e) {
        report(e);
    }
    return true;
}

// The server started on the "Port" setting, what it listens on said, MQTT started and the service
// manager told; false when it does not listen.
bool listen(Engine& engine) {
    std::optional<std::string> failure;
    try {
        failure = start_server(engine.server, engine.state.settings);
    } catch (const std::exception& e) {
        report(e);
        return false;
    }
    if (failure) {
        // The server's "Socket Error # N\r\n..." would leave a CR in the log's line.
        std::erase(*failure, '\r');
        log_line(Priority::error, failure_text(*failure));
        return false;
    }
    if (!engine.server.active()) return false;
    const std::string port = std::to_string(engine.server.bound_port());
    say("listening on 0.0.0.0:" + port);
    if (engine.server.listens_ipv6()) say("listening on [::]:" + port);
    say("chart at http://" + this_host_name() + ":" + port + "/HighChart.htm");
    // A first start says what it waits for; the chart page comes with the first reading.
    if (!latest_stored_in(engine.state.paths.DataFile))
        say(no_readings_notice(this_host_name(), engine.server.bound_port()));
    if (engine.state.settings.device_id().empty()) warn(EmptyDeviceIdNotice);
    engine.start_publishing();
    notify_service("READY=1\nSTATUS=listening on port " + port);
    return true;
}

// The signals the main thread takes: the stop (SIGTERM, SIGINT) and the reload (SIGHUP).
sigset_t taken_signals() {
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGHUP);
    return signals;
}

// The main thread's work until a stop signal: the one-minute tick, the watchdog, the reloads.
void serve_until_stopped(Engine& engine) {
    const sigset_t signals = taken_signals();
    using steady = std::chrono::steady_clock;
    constexpr auto period = std::chrono::milliseconds(60000);
    auto next_tick = steady::now() + period;
    // The watchdog is fed at half its interval, and only when the server's threads and every
    // sensor's data lock answer within a quarter of it: a hung program is restarted.
    const std::optional<std::chrono::microseconds> watchdog = watchdog_interval();
    auto next_feed = steady::now();
    for (;;) {
        auto now = steady::now();
        if (watchdog && now >= next_feed) {
            next_feed = now + *watchdog / 2;
            const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(*watchdog / 4);
            if (engine.answers_within(wait))
                notify_service("WATCHDOG=1");
            else
                warn("the server did not answer within " + std::to_string(wait.count()) + " ms: the watchdog is not fed");
            continue;
        }
        if (now >= next_tick) {
            next_tick += period;
            try {
                engine.minute_tick();
            } catch (const std::exception& e) {
                report(e);
            }
            continue;
        }
        const auto until = watchdog ? std::min(next_tick, next_feed) : next_tick;
        const auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(until - now);
        timespec wait{static_cast<time_t>(left.count() / 1000000000), static_cast<long>(left.count() % 1000000000)};
        const int signal = sigtimedwait(&signals, nullptr, &wait);  // EAGAIN (the time) and EINTR loop
        if (signal == SIGHUP) {
            reload(engine);
            continue;
        }
        if (signal >= 0) return;
    }
}

int run(const CommandLine& options) {
    Engine engine(Paths::for_program(self_executable(), options.folder.value_or(fs::path()),
                                     options.settings.value_or(fs::path())));
    engine.set_events(std::make_unique<LogEvents>());
    OutcomeLog outcome_log;
    if (options.verbose) {
        engine.handler.protocol().add_sink(outcome_log);
        say("verbose: each reading request's outcome is logged");
    }
    // A second program on the folder would write the same files: it ends before it writes any.
    const InstanceLock lock = InstanceLock::take(engine.state.paths.ProgramDir);
    if (!lock.held()) {
        log_line(Priority::error, std::string(program_name) + ": " + lock.refusal());
        return 1;
    }
    if (!prepare(engine) || !listen(engine)) return 1;
    serve_until_stopped(engine);
    notify_service("STOPPING=1");
    try {
        engine.server.stop();
    } catch (const std::exception& e) {
        report(e);
        return 1;
    }
    say("Server Stopped");
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const CommandLine options = parse_command_line(std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc));
    if (const auto status = exit_before_running(options, program_name, AEROLYN_VERSION)) return *status;
    std::setlocale(LC_ALL, "");
    signal(SIGPIPE, SIG_IGN);
    // Blocked before any thread starts, so only the main thread's sigtimedwait takes them.
    const sigset_t signals = taken_signals();
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    try {
        return run(options);
    } catch (const std::exception& e) {
        report(e);
        return 1;
    }
}
