// aerolyn-server: the core without a window. It always listens (on the "Port" setting), serves the
// program folder, trims once a day, and stops cleanly on SIGTERM or SIGINT.
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <clocale>
#include <cstdio>
#include <ctime>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/command_line.h"
#include "app/error.h"
#include "app/settings_file.h"
#include "core/engine.h"
#include "core/server_start.h"

namespace {

using namespace aerolyn;

void say(const std::string& text) { std::fprintf(stderr, "%s\n", text.c_str()); }
void report(const std::exception& e) { say(failure_text(e.what())); }

// The core's news goes to the log, one line each.
class StderrEvents : public CoreEvents {
public:
    void reading_arrived(const DecidedReading&) override {}
    void chart_written(const fs::path&) override {}
    void notice(const std::string& text, bool) override { say(text); }
};

std::string host_name() {
    char name[256] = {};
    if (::gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') return "localhost";
    return name;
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

int run(const CommandLine& options) {
    std::error_code ec;
    if (options.folder && !fs::is_directory(*options.folder, ec)) {
        say(std::string(program_name) + ": the folder " + options.folder->string() + " does not exist");
        return 1;
    }
    Engine engine(Paths::for_program(self_executable(), options.folder.value_or(fs::path()),
                                     options.settings.value_or(fs::path())));
    engine.set_events(std::make_unique<StderrEvents>());
    OutcomeLog outcome_log;
    if (options.verbose) {
        engine.handler.protocol().add_sink(outcome_log);
        say("verbose: each reading request's outcome is logged");
    }
    engine.prepare_folders();

    const fs::path& settings_file = engine.state.paths.SettingsFile;
    if (!fs::exists(settings_file, ec)) {
        try {
            write_default_settings(*engine.ini, engine.state.regional(), time_of_day(engine.state.clock()));
            say("Wrote the default settings to " + settings_file.string());
        } catch (const std::exception& e) {
            report(e);
        }
    }
    // A failing start-up step is reported; listening is this program's whole job, so it goes on.
    try {
        engine.load_settings();
    } catch (const std::exception& e) {
        report(e);
    }
    try {
        engine.chart.build_locked();
    } catch (const std::exception& e) {
        report(e);
    }

    std::optional<std::string> failure;
    try {
        failure = start_server(engine.server, engine.state.settings);
    } catch (const std::exception& e) {
        report(e);
        return 1;
    }
    if (failure) {
        // The server's "Socket Error # N\r\n..." would leave a CR in the log's line.
        std::erase(*failure, '\r');
        say(failure_text(*failure));
        return 1;
    }
    if (!engine.server.active()) return 1;
    say("  Server Listening on Port: " + engine.state.settings.port_text());
    const std::string port = std::to_string(engine.server.bound_port());
    say("listening on 0.0.0.0:" + port);
    if (engine.server.listens_ipv6()) say("listening on [::]:" + port);
    say("chart at http://" + host_name() + ":" + port + "/HighChart.htm");
    engine.start_publishing();

    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGTERM);
    sigaddset(&stop_signals, SIGINT);
    using steady = std::chrono::steady_clock;
    constexpr auto period = std::chrono::milliseconds(60000);
    auto next_tick = steady::now() + period;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(next_tick - steady::now());
        if (left.count() <= 0) {
            next_tick += period;
            try {
                engine.minute_tick();
            } catch (const std::exception& e) {
                report(e);
            }
            continue;
        }
        timespec wait{static_cast<time_t>(left.count() / 1000000000), static_cast<long>(left.count() % 1000000000)};
        if (sigtimedwait(&stop_signals, nullptr, &wait) >= 0) break;  // EAGAIN (the tick) and EINTR loop
    }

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
    switch (options.action) {
    case CommandLine::Action::help:
        std::fputs(usage_text(program_name).c_str(), stdout);
        return 0;
    case CommandLine::Action::version:
        std::fputs(version_text(program_name, AEROLYN_VERSION).c_str(), stdout);
        return 0;
    case CommandLine::Action::usage_error:
        std::fprintf(stderr, "%s: %s\n%s", program_name, options.error.c_str(), usage_text(program_name).c_str());
        return 2;
    case CommandLine::Action::run:
        break;
    }
    std::setlocale(LC_ALL, "");
    signal(SIGPIPE, SIG_IGN);
    // Blocked before any thread starts, so only the main thread's sigtimedwait takes them.
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGTERM);
    sigaddset(&stop_signals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
    try {
        return run(options);
    } catch (const std::exception& e) {
        report(e);
        return 1;
    }
}
