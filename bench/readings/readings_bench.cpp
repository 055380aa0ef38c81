// Readings per second through HTTP into a data file of 1,000 and of 1,000,000 lines: ours, which
// brings the backup up to date by appending what it lacks, and the straightforward whole-file copy
// before every append (forced here by touching the backup, so the program copies it afresh). The
// figures are measured side by side in one run and printed as ratios.
//
//   bench_readings [seconds per measurement, default 4]
#include <fcntl.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/file_io.h"
#include "core/engine.h"
#include "support/http_client.h"
#include "support/temp_dir.h"

namespace {

using namespace aerolyn;
using steady = std::chrono::steady_clock;

// A data file of n lines, one a minute, the last one now: a long history with today at its end.
void write_history(const fs::path& file, std::size_t n, std::int64_t now) {
    std::string bytes;
    bytes.reserve(n * 26);
    for (std::size_t i = 0; i < n; ++i) {
        const std::int64_t stamp = now - static_cast<std::int64_t>(n - 1 - i) * 60;
        bytes += std::to_string(stamp) + ";" + std::to_string(400 + i % 900) + ";" + std::to_string(30 + i % 30) +
                 ".5;-" + std::to_string(40 + i % 40) + "\r\n";
    }
    write_file_atomic(file, bytes);
}

struct Figure {
    double per_second = 0;
    int readings = 0;
};

// Sends readings for about `seconds`; with whole_copy the backup is touched before each, so the
// program cannot trust it and copies the data file whole.
Figure measure(int port, const fs::path& backup, bool whole_copy, double seconds) {
    const auto start = steady::now();
    const auto until = start + std::chrono::duration<double>(seconds);
    Figure f;
    while (steady::now() < until || f.readings < 5) {
        if (whole_copy) {
            timespec old[2] = {{1000000000, 0}, {1000000000, 0}};
            ::utimensat(AT_FDCWD, backup.c_str(), old, 0);
        }
        auto a = testing::http_get(port, "/?id=bench&leftaxis=812&rightaxis=45.3&rssi=-67");
        if (a.status != 404) {
            std::fprintf(stderr, "unexpected answer: %s\n", a.status_line.c_str());
            std::exit(1);
        }
        ++f.readings;
    }
    f.per_second = f.readings / std::chrono::duration<double>(steady::now() - start).count();
    return f;
}

struct Row {
    std::size_t lines;
    Figure ours, whole;
};

Row run(std::size_t lines, double seconds) {
    testing::TempDir dir;
    fs::copy_file(fs::path(AEROLYN_APP_DIR) / "HighChart-template.htm", dir / "HighChart-template.htm");
    Engine engine(dir / "aerolyn-server");
    fs::create_directories(dir / "Data");
    engine.state.settings.set_device_id("bench");
    write_history(engine.state.paths.DataFile, lines, unix_stamp(engine.state.clock()));
    engine.chart.build_locked();
    engine.server.start(0);
    const int port = engine.server.bound_port();
    const fs::path backup = engine.store.backup_path();

    measure(port, backup, false, 0.3);  // warm-up: the first backup copy, the chart index
    Row r{lines, {}, {}};
    r.ours = measure(port, backup, false, seconds);
    r.whole = measure(port, backup, true, seconds);
    engine.server.stop();
    return r;
}

}  // namespace

int main(int argc, char** argv) {
    const double seconds = argc > 1 ? std::atof(argv[1]) : 4.0;
    std::printf("readings per second over HTTP (one connection per reading, chart rebuilt after each)\n");
    const Row small = run(1000, seconds);
    const Row large = run(1000000, seconds);
    std::printf("%12s %14s %14s\n", "data lines", "ours", "whole copy");
    for (const Row& r : {small, large})
        std::printf("%12zu %14.1f %14.1f\n", r.lines, r.ours.per_second, r.whole.per_second);
    std::printf("ours:       1,000,000-line rate / 1,000-line rate = %.2f (target >= 0.5)\n",
                large.ours.per_second / small.ours.per_second);
    std::printf("whole copy: 1,000,000-line rate / 1,000-line rate = %.2f\n",
                large.whole.per_second / small.whole.per_second);
    std::printf("at 1,000,000 lines ours / whole copy = %.1f\n", large.ours.per_second / large.whole.per_second);
    return 0;
}
