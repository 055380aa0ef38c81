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
    void reading_arrived(const std::string&, const std::string&) override {}
    void chart_written(const fs::path&) override {}
    void notice(const std::string& text, bool) override { say(text); }
};

std::string host_name() {
    char name[256] = {};
    if (::gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') return "localhost";
    return name;
}

int run() {
    Engine engine(self_executable());
    engine.set_events(std::make_unique<StderrEvents>());
    engine.prepare_folders();

    const fs::path& settings_file = engine.state.paths.SettingsFile;
    std::error_code ec;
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
    say("chart at http://" + host_name() + ":" + port + "/HighChart.htm");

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

int main() {
    std::setlocale(LC_ALL, "");
    signal(SIGPIPE, SIG_IGN);
    // Blocked before any thread starts, so only the main thread's sigtimedwait takes them.
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGTERM);
    sigaddset(&stop_signals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
    try {
        return run();
    } catch (const std::exception& e) {
        report(e);
        return 1;
    }
}
