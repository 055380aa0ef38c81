// What one reading costs the program's processor at Days=1 against Days=365, measured side by side
// in one run: a day's history against a year's, one reading a minute (the clock moves a minute
// before each, so both windows slide as a sensor's do), our own page rebuilt after every reading.
// - the whole reading over HTTP: the program's processor time (every thread of the process but the
//   sender's), from its connection to its answer, the append, its flush and the page;
// - the page's rebuild alone after an append, by the thread that builds it.
// Blocks of readings alternate between the two, so whatever else the machine does falls on both.
//
//   reading_cost_bench [rounds, default 9]
#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/file_io.h"
#include "core/engine.h"
#include "support/http_client.h"
#include "support/temp_dir.h"

namespace {

using namespace aerolyn;

constexpr std::int64_t Minute = 60;

double process_cpu_us() {
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e6 + u.ru_utime.tv_usec + u.ru_stime.tv_usec;
}

double thread_cpu_us() {
    timespec t{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e6 + static_cast<double>(t.tv_nsec) / 1e3;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// A program folder with days of history, one reading a minute up to now, the page at that many
// days, and with serve its server running; on a clock the bench moves.
struct Setup {
    Setup(int history_days, int days, bool serve) : days(days) {
        fs::copy_file(fs::path(AEROLYN_APP_DIR) / "HighChart-template.htm", dir / "HighChart-template.htm");
        engine = std::make_unique<Engine>(dir / "aerolyn-server");
        fs::create_directories(dir / "Data");
        engine->state.settings.set_device_id("bench");
        engine->state.settings.set_days(days);
        engine->state.clock = Clock([this] { return civil_from_stamp(now.load()); });
        const std::int64_t lines = std::int64_t{history_days} * 1440;
        std::string bytes;
        for (std::int64_t i = 0; i < lines; ++i)
            bytes += std::to_string(now.load() - (lines - 1 - i) * Minute) + ";" + std::to_string(400 + i % 900) +
                     ";" + std::to_string(30 + i % 50) + ".5;-" + std::to_string(40 + i % 40) + "\r\n";
        write_file_atomic(engine->state.paths.DataFile, bytes);
        engine->chart.lock_and_build();
        if (!serve) return;
        engine->server.start(0);
        port = engine->server.bound_port();
        send(50);  // warm-up: the first backup copy, the chart's index and window
    }
    ~Setup() { engine->server.stop(); }

    // The next reading, a minute after the one before.
    void send(int readings) {
        for (int i = 0; i < readings; ++i) {
            now += Minute;
            const auto a = testing::http_get(port, "/?id=bench&leftaxis=" + std::to_string(400 + sent++ % 900) +
                                                       "&rightaxis=45.3&rssi=-67");
            if (a.status != 404) {
                std::fprintf(stderr, "unexpected answer: %s\n", a.status_line.c_str());
                std::exit(1);
            }
        }
    }
    // The program's processor time a reading, in microseconds: the process's less the sender's.
    double reading_cpu_us(int readings) {
        const double process = process_cpu_us(), own = thread_cpu_us();
        send(readings);
        return ((process_cpu_us() - process) - (thread_cpu_us() - own)) / readings;
    }
    // The page's rebuild after an append by this thread, in microseconds of its processor time
    // (the median); the append made here, so only on a setup that does not serve.
    double rebuild_cpu_us(int builds) {
        std::vector<double> us;
        for (int i = 0; i < builds; ++i) {
            now += Minute;
            const std::string line = std::to_string(now.load()) + ";812;45.3;-67\r\n";
            {
                std::lock_guard lock(engine->state.DataLock);
                const Appended a = append_file(engine->state.paths.DataFile, line);
                engine->chart.data_appended(a.before, a.after, line);
            }
            const double t0 = thread_cpu_us();
            engine->chart.lock_and_build();
            us.push_back(thread_cpu_us() - t0);
        }
        return median(us);
    }

    int days;
    testing::TempDir dir;
    std::atomic<std::int64_t> now{1767225600};
    std::unique_ptr<Engine> engine;
    int port = 0;
    int sent = 0;
    std::vector<double> cpu_us;
};

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 9;
    constexpr int Readings = 400, Builds = 100;
    Setup day(2, 1, true), year(366, 365, true), day_page(2, 1, false), year_page(366, 365, false);
    for (int r = 0; r < rounds; ++r) {
        // The order turns every round, so a drift of the machine's speed falls on both alike.
        for (Setup* s : r % 2 ? std::vector<Setup*>{&year, &day} : std::vector<Setup*>{&day, &year})
            s->cpu_us.push_back(s->reading_cpu_us(Readings));
        for (Setup* s : r % 2 ? std::vector<Setup*>{&year_page, &day_page} : std::vector<Setup*>{&day_page, &year_page})
            s->cpu_us.push_back(s->rebuild_cpu_us(Builds));
    }
    const auto page_kb = [](const Setup& s) {
        return static_cast<double>(fs::file_size(s.engine->state.paths.ChartFile)) / 1024.0;
    };
    std::printf("one reading a minute, our own page rebuilt after each; processor time, medians of %d rounds taken in "
                "turn\n", rounds);
    std::printf("  %-10s %18s %18s %10s\n", "", "a reading, us", "the rebuild, us", "page KB");
    std::printf("  Days=1     %18.1f %18.1f %10.1f\n", median(day.cpu_us), median(day_page.cpu_us), page_kb(day));
    std::printf("  Days=365   %18.1f %18.1f %10.1f\n", median(year.cpu_us), median(year_page.cpu_us), page_kb(year));
    std::printf("  a reading at Days=365 / at Days=1: %.2f (target <= 1.2)\n", median(year.cpu_us) / median(day.cpu_us));
    std::printf("  the rebuild alone at Days=365 / at Days=1: %.2f\n", median(year_page.cpu_us) / median(day_page.cpu_us));
    // Each round's own ratio, so a round that drifted shows.
    std::printf("  per round, a reading:");
    for (int r = 0; r < rounds; ++r) std::printf(" %.2f", year.cpu_us[r] / day.cpu_us[r]);
    std::printf("\n");
    return 0;
}
