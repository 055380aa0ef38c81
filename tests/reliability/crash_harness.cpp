// A test-only program for the crash-safety test: the real core (Engine) serving on an ephemeral
// port, with the daily trim forced every few milliseconds and a clock that runs fast, so that
// trims really remove lines while readings arrive. Killed at random moments by the test.
//   aerolyn-crash-harness <program folder> <base stamp> <start, ms since the epoch> <speed-up>
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <random>
#include <string>
#include <thread>

#include "base/clock.h"
#include "core/engine.h"

using namespace aerolyn;

namespace {

std::int64_t real_ms() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: %s <program folder> <base stamp> <start ms> <speed-up>\n", argv[0]);
        return 2;
    }
    signal(SIGPIPE, SIG_IGN);
    const fs::path folder = argv[1];
    const std::int64_t base = std::atoll(argv[2]);
    const std::int64_t start_ms = std::atoll(argv[3]);
    const std::int64_t speed_up = std::atoll(argv[4]);

    try {
        Engine engine(folder / "aerolyn-server");
        engine.state.clock = [=] {
            const std::int64_t fake_ms = base * 1000 + (real_ms() - start_ms) * speed_up;
            LocalDateTime t = civil_from_stamp(fake_ms / 1000);
            t.millisecond = static_cast<int>(fake_ms % 1000);
            return t;
        };
        engine.prepare_folders();
        engine.state.settings.set_device_id("co2_sensor");
        engine.state.settings.set_trim_days(0);
        engine.state.settings.set_days(1);
        try {
            engine.chart.lock_and_build();
        } catch (const std::exception& e) {
            std::fprintf(stderr, "chart: %s\n", e.what());
        }
        engine.server.start(0);
        std::printf("port %d\n", engine.server.bound_port());
        std::fflush(stdout);

        std::mt19937 rng(std::random_device{}());
        std::uniform_int_distribution<int> pause_ms(1, 15);
        for (;;) {
            std::this_thread::sleep_for(std::chrono::milliseconds(pause_ms(rng)));
            try {
                engine.trim.TrimDataFile();
            } catch (const std::exception& e) {
                std::fprintf(stderr, "trim: %s\n", e.what());
            }
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "harness: %s\n", e.what());
        return 1;
    }
}
