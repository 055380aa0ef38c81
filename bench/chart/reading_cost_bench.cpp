// What one reading costs the program's processor at Days=1 against Days=365, measured side by side
// in one run: a day's history against a year's, one reading a minute (the clock moves a minute
// before each, so both windows slide as a sensor's do), our own page rebuilt after every reading.
// - the whole reading over HTTP: the program's processor time (every thread of the process but the
//   sender's), from its connection to its answer, the append, its flush and the page;
// - the page's rebuild alone after an append, by the thread that builds it;
// - how a page of each size is put in place after an append and its flush: swapped in with the old
//   one (RENAME_EXCHANGE, then the old one removed), as the file layer does, against a plain
//   rename over it; processor time, the time it took, and what went to the disk.
// Blocks alternate between the cases, so whatever else the machine does falls on all alike.
// On ext4 without a journal a new file's inode is looked for past every one removed in the last
// minutes: at the bench's thousands of pages a second that search outweighs the page itself and
// varies with the folder, so the ratios are steadier with TMPDIR on a tmpfs (which also leaves out
// the disk's share, so the same ratio there is the stricter one).
//
//   reading_cost_bench [rounds, default 9]
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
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

// Bytes this process has had written to the disk, less those it dropped before they went.
double disk_bytes() {
    std::ifstream in("/proc/self/io");
    std::string key;
    double v = 0, written = 0, cancelled = 0;
    while (in >> key >> v) {
        if (key == "write_bytes:") written = v;
        if (key == "cancelled_write_bytes:") cancelled = v;
    }
    return written - cancelled;
}

// A page put in place after an append and its flush, the calls made directly: each way with a
// folder, data file and page of its own.
struct Replace {
    Replace(const fs::path& dir, const char* name, bool exchange, std::size_t bytes)
        : exchange(exchange), page(bytes, 'p'), data(dir / name), target(dir / name), tmp(dir / ".") {
        data += ".txt";
        target += ".htm";
        tmp += name;
        tmp += ".tmp";
        fd = ::open(data.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
        write_file_atomic(target, page);
    }
    ~Replace() { ::close(fd); }
    struct Cost {
        double cpu_us, wall_us, disk_kb;
    };
    // Medians of each, the disk's bytes a round on average.
    Cost run(int rounds) {
        std::vector<double> cpu, wall;
        const double disk = disk_bytes();
        const std::string line = "1767225600;812;45.3;-67\r\n";
        for (int i = 0; i < rounds; ++i) {
            const double c0 = thread_cpu_us();
            const auto w0 = std::chrono::steady_clock::now();
            bool ok = ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size()) && ::fdatasync(fd) == 0;
            struct stat st {};
            const int out = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
            if (exchange) {
                ok = ok && ::lstat(target.c_str(), &st) == 0 && ::fchmod(out, st.st_mode & 07777) == 0;
            }
            ok = ok && out >= 0 && ::write(out, page.data(), page.size()) == static_cast<ssize_t>(page.size());
            ok = ::close(out) == 0 && ok;
            if (exchange)
                ok = ok && ::renameat2(AT_FDCWD, tmp.c_str(), AT_FDCWD, target.c_str(), RENAME_EXCHANGE) == 0 &&
                     ::unlink(tmp.c_str()) == 0;
            else
                ok = ok && ::rename(tmp.c_str(), target.c_str()) == 0;
            if (!ok) {
                std::perror("replace");
                std::exit(1);
            }
            cpu.push_back(thread_cpu_us() - c0);
            wall.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - w0).count());
        }
        return {median(cpu), median(wall), (disk_bytes() - disk) / rounds / 1024};
    }

    bool exchange;
    std::string page;
    fs::path data, target, tmp;
    int fd = -1;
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

    // The ways of putting the page in place, at the two pages' sizes, in turns.
    testing::TempDir dir;
    const std::size_t day_bytes = fs::file_size(day.engine->state.paths.ChartFile),
                      year_bytes = fs::file_size(year.engine->state.paths.ChartFile);
    Replace swap_day(dir.path(), "swap-day", true, day_bytes), plain_day(dir.path(), "plain-day", false, day_bytes),
        swap_year(dir.path(), "swap-year", true, year_bytes), plain_year(dir.path(), "plain-year", false, year_bytes);
    std::array<std::vector<Replace::Cost>, 4> costs;
    std::array<Replace*, 4> ways = {&swap_day, &plain_day, &swap_year, &plain_year};
    for (int r = 0; r < rounds; ++r)
        for (std::size_t k = 0; k < ways.size(); ++k) {
            const std::size_t w = r % 2 ? ways.size() - 1 - k : k;
            costs[w].push_back(ways[w]->run(100));
        }
    const auto med = [&](std::size_t w, double Replace::Cost::*field) {
        std::vector<double> v;
        for (const Replace::Cost& c : costs[w]) v.push_back(c.*field);
        return median(v);
    };
    std::printf("\nan append, its flush and the page put in place (medians), swapped in against a plain rename\n");
    std::printf("  %-32s %12s %12s %14s\n", "", "processor us", "time us", "to disk KB");
    const char* names[] = {"Days=1 page, swapped in", "Days=1 page, renamed over", "Days=365 page, swapped in",
                           "Days=365 page, renamed over"};
    for (std::size_t w = 0; w < ways.size(); ++w)
        std::printf("  %-32s %12.1f %12.1f %14.1f\n", names[w], med(w, &Replace::Cost::cpu_us),
                    med(w, &Replace::Cost::wall_us), med(w, &Replace::Cost::disk_kb));
    std::printf("  renamed over / swapped in, processor time: %.2f at Days=1, %.2f at Days=365; time: %.2f, %.2f\n",
                med(1, &Replace::Cost::cpu_us) / med(0, &Replace::Cost::cpu_us),
                med(3, &Replace::Cost::cpu_us) / med(2, &Replace::Cost::cpu_us),
                med(1, &Replace::Cost::wall_us) / med(0, &Replace::Cost::wall_us),
                med(3, &Replace::Cost::wall_us) / med(2, &Replace::Cost::wall_us));
    return 0;
}
