// Readings per second through HTTP into a data file of 1,000 and of 1,000,000 lines: ours, which
// brings the backup up to date by appending what it lacks, and the straightforward whole-file copy
// before every append (forced here by touching the backup, so the program copies it afresh); then
// ours with 8 and 32 senders at once, with the slowest 1 % of their readings against the median,
// and how many readings each flush of the data file carried. Beside them the floor of the disk,
// measured on the same file system: a loop of one request answered without the disk, one append of
// a 30-byte line and one fdatasync, in 1 and in 8 threads. The figures are measured side by side
// in one run and printed as ratios. Then the same through the real aerolyn-server, free and with
// server and client pinned to cores of their own, beside the same floor, and the system calls the
// server makes per reading of one sender (strace -c -f).
//
//   bench_readings [seconds per measurement, default 9, spread over the rounds] [1: the real server only]
//                  [another aerolyn-server, measured beside ours in the real server's figures]
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/file_io.h"
#include "bench/support/real_server.h"
#include "bench/support/sender_run.h"
#include "core/engine.h"
#include "support/http_client.h"
#include "support/temp_dir.h"

extern char** environ;

namespace {

using namespace aerolyn;
using steady = std::chrono::steady_clock;

// A data file of n lines, one every 100 s, the last one now: a history with today at its end. Even
// 1,000 lines fill the day the chart shows, so both files give the chart the same lines to draw.
void write_history(const fs::path& file, std::size_t n, std::int64_t now) {
    std::string bytes;
    bytes.reserve(n * 26);
    for (std::size_t i = 0; i < n; ++i) {
        const std::int64_t stamp = now - static_cast<std::int64_t>(n - 1 - i) * 100;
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

using Concurrent = bench::SenderRate;

// Senders each sending readings one after the other for about `seconds`; every reading's time
// from connect to the end of its answer.
Concurrent measure_concurrent(int port, int senders, double seconds) {
    return bench::send_readings(port, senders, seconds, 5, [](int t, std::size_t i) {
        return "/?id=bench&leftaxis=" + std::to_string(400 + static_cast<std::size_t>(t) * 100000 + i) +
               "&rightaxis=45.3&rssi=-67";
    });
}

// The floor: per thread a loop of one request the server answers without the disk (a reading too
// low to store), one append of a 30-byte line to a file of its own and one fdatasync of it.
double floor_rate(int port, const fs::path& dir, int threads, double seconds) {
    const auto start = steady::now();
    const auto until = start + std::chrono::duration<double>(seconds);
    std::atomic<long> done{0};
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t)
        pool.emplace_back([&, t] {
            const fs::path file = dir / ("floor-" + std::to_string(t) + ".txt");
            const int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
            const std::string line = "1767225600;812;45.3;-67;floor\r\n";  // 30 bytes
            for (int i = 0; steady::now() < until || i < 5; ++i) {
                auto a = testing::http_get(port, "/?id=bench&leftaxis=5&rightaxis=5&rssi=-67");
                if (a.status != 404 || ::write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size()) ||
                    ::fdatasync(fd) != 0) {
                    std::fprintf(stderr, "floor loop failed\n");
                    std::exit(1);
                }
                ++done;
            }
            ::close(fd);
            fs::remove(file);
        });
    for (auto& t : pool) t.join();
    return static_cast<double>(done) / std::chrono::duration<double>(steady::now() - start).count();
}

constexpr int Senders = 8, Crowd = 32;
constexpr int Rounds = 9;

// A program folder with a history of n lines and its server running.
struct Setup {
    explicit Setup(std::size_t n) : lines(n) {
        fs::copy_file(fs::path(AEROLYN_APP_DIR) / "HighChart-template.htm", dir / "HighChart-template.htm");
        engine = std::make_unique<Engine>(dir / "aerolyn-server");
        fs::create_directories(dir / "Data");
        engine->state.settings.set_device_id("bench");
        write_history(engine->state.paths.DataFile, lines, unix_stamp(engine->state.clock()));
        engine->chart.lock_and_build();
        engine->server.start(0);
        port = engine->server.bound_port();
        backup = engine->store.backup_path();
        measure(port, backup, false, 0.3);  // warm-up: the first backup copy, the chart index
    }
    // The history as it was at the start. The bench sends thousands of readings a second, all
    // stamped in the same minute, which the page shows at full resolution (the newest bucket is
    // never summed up): left to grow, the page would reach hundreds of KB, which a sensor sending
    // once a second never makes, and each reading would pay for writing it. So each measurement
    // starts from the same day's page.
    void reset() {
        {
            std::lock_guard lock(engine->state.DataLock);
            write_history(engine->state.paths.DataFile, lines, unix_stamp(engine->state.clock()));
            engine->store.note_rewritten();
        }
        engine->chart.lock_and_build();
        measure(port, backup, false, 0.05);  // the backup copied afresh, as after any rewrite
    }
    ~Setup() { engine->server.stop(); }

    std::size_t lines;
    testing::TempDir dir;
    std::unique_ptr<Engine> engine;
    int port = 0;
    fs::path backup;
    std::vector<double> ours, whole, together, crowd;
    std::vector<double> per_flush_one, per_flush_together, per_flush_crowd;
    std::vector<double> floor_one, floor_together;
    std::vector<double> median_ms, p99_ms, p99_over_median;
};

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// One round: each measurement for each setup, the setups taking turns, so a disk that is slower
// for a while slows both alike. Each starts from the history as it was and with nothing left to
// write back from the one before (the whole copies leave a lot), and the whole copies come last.
// Readings per flush of the data file while fn runs.
template <class F>
double per_flush(Setup& s, F fn) {
    const DataStore::Batches before = s.engine->store.batches();
    fn();
    const DataStore::Batches after = s.engine->store.batches();
    return static_cast<double>(after.readings - before.readings) / static_cast<double>(std::max<std::uint64_t>(1, after.batches - before.batches));
}

void round(std::vector<Setup*> setups, double seconds) {
    for (Setup* s : setups) {
        ::sync();
        s->floor_one.push_back(floor_rate(s->port, s->dir.path(), 1, seconds));
        s->reset();
        ::sync();
        s->per_flush_one.push_back(per_flush(*s, [&] { s->ours.push_back(measure(s->port, s->backup, false, seconds).per_second); }));
    }
    for (Setup* s : setups) {
        ::sync();
        s->floor_together.push_back(floor_rate(s->port, s->dir.path(), Senders, seconds));
        s->reset();
        ::sync();
        s->per_flush_together.push_back(per_flush(*s, [&] {
            const Concurrent c = measure_concurrent(s->port, Senders, seconds);
            s->together.push_back(c.per_second);
            s->median_ms.push_back(c.median_ms);
            s->p99_ms.push_back(c.p99_ms);
            s->p99_over_median.push_back(c.p99_ms / c.median_ms);
        }));
        s->reset();
        ::sync();
        s->per_flush_crowd.push_back(per_flush(*s, [&] { s->crowd.push_back(measure_concurrent(s->port, Crowd, seconds).per_second); }));
    }
    for (Setup* s : setups) {
        s->reset();
        ::sync();
        s->whole.push_back(measure(s->port, s->backup, true, seconds).per_second);
        measure(s->port, s->backup, false, 0.2);  // the backup is trusted again after the forced copies
    }
}

// The real server, on a program folder with a history of 1,000 lines, started anew for each
// measurement so that each starts from the same page.
const fs::path our_server = fs::path(AEROLYN_APP_DIR) / "aerolyn-server";

// The calling thread's cores, and those of the threads and processes it starts from now on.
void pin_to(const std::vector<int>& cpus) {
    cpu_set_t set;
    CPU_ZERO(&set);
    for (int c : cpus) CPU_SET(c, &set);
    if (cpus.empty())
        for (int c = 0; c < CPU_SETSIZE; ++c) CPU_SET(c, &set);
    ::sched_setaffinity(0, sizeof set, &set);
}

struct RealFolder {
    testing::TempDir dir;
    fs::path folder = dir / "program";
    RealFolder() {
        bench::make_program_folder(folder, AEROLYN_APP_DIR, "[CO2 Sensor]\r\nPort=0\r\nDeviceID=bench\r\n");
    }
    // A server on the history as it was, pinned to cpus (none: free); the caller's own cores are
    // client's afterwards.
    std::unique_ptr<bench::RealServer> start(const fs::path& server_file, const std::vector<int>& server_cpus,
                                             const std::vector<int>& client_cpus) {
        fs::remove(folder / "Data" / "HCData.bak");
        write_history(folder / "Data" / "HCData.txt", 1000, static_cast<std::int64_t>(std::time(nullptr)));
        pin_to(server_cpus);
        auto server = std::make_unique<bench::RealServer>(server_file, folder);
        pin_to(client_cpus);
        measure(server->port(), {}, false, 0.2);  // warm-up: the backup copy, the chart index
        return server;
    }
};

// The system calls the server makes per reading of one sender, counted by strace on all its threads.
double calls_per_reading(RealFolder& f, const fs::path& server_file, int readings, const char* target) {
    auto server = f.start(server_file, {}, {});
    const fs::path out = f.dir / "strace.out";
    const std::string pid = std::to_string(server->pid());
    const std::vector<std::string> args{"/usr/bin/strace", "-f", "-c", "-o", out.string(), "-p", pid};
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t tracer = -1;
    if (posix_spawn(&tracer, argv[0], &actions, nullptr, argv.data(), environ) != 0) return -1;
    posix_spawn_file_actions_destroy(&actions);
    std::this_thread::sleep_for(std::chrono::seconds(1));  // strace attaches to every thread
    for (int i = 0; i < readings; ++i) testing::http_get(server->port(), target);
    ::kill(tracer, SIGINT);
    ::waitpid(tracer, nullptr, 0);
    std::ifstream in(out);
    std::string line;
    while (std::getline(in, line)) {
        if (line.find("total") == std::string::npos) continue;
        std::istringstream fields(line);
        std::vector<std::string> v;
        for (std::string w; fields >> w;) v.push_back(w);
        // "100.00 seconds usecs/call calls [errors] total"
        if (v.size() >= 5) return std::atof(v[3].c_str()) / readings;
    }
    return -1;
}

// Each server (ours, and another build given to compare with) measured in turn, free and pinned.
void real_server_figures(double seconds, const std::vector<fs::path>& servers) {
    RealFolder f;
    const unsigned cores = std::max(2u, std::thread::hardware_concurrency());
    // Server and client each on cores of their own.
    std::vector<int> server_cpus, client_cpus;
    for (unsigned c = 0; c < std::min(4u, cores / 2); ++c) {
        server_cpus.push_back(static_cast<int>(c));
        client_cpus.push_back(static_cast<int>(cores / 2 + c));
    }
    struct Mode {
        std::string name;
        fs::path server;
        std::vector<int> server_cpus, client_cpus;
        std::vector<double> floor_one, ours_one, floor_eight, ours_eight;
    };
    std::vector<Mode> modes;
    for (std::size_t i = 0; i < servers.size(); ++i) {
        const std::string who = i == 0 ? "ours" : "other";
        modes.push_back({who + ", free", servers[i], {}, {}, {}, {}, {}, {}});
        modes.push_back({who + ", pinned", servers[i], server_cpus, client_cpus, {}, {}, {}, {}});
    }
    constexpr int RealRounds = 5;
    const double each = seconds / Rounds;
    for (int r = 0; r < RealRounds; ++r)
        for (std::size_t k = 0; k < modes.size(); ++k) {
            // The order turns every round.
            Mode& m = modes[r % 2 ? modes.size() - 1 - k : k];
            {
                auto server = f.start(m.server, m.server_cpus, m.client_cpus);
                ::sync();
                m.floor_one.push_back(floor_rate(server->port(), f.dir.path(), 1, each));
                ::sync();
                m.ours_one.push_back(measure(server->port(), {}, false, each).per_second);
            }
            {
                auto server = f.start(m.server, m.server_cpus, m.client_cpus);
                ::sync();
                m.floor_eight.push_back(floor_rate(server->port(), f.dir.path(), Senders, each));
                ::sync();
                m.ours_eight.push_back(measure_concurrent(server->port(), Senders, each).per_second);
            }
            pin_to({});
        }
    std::printf("\nthe real aerolyn-server, 1,000 lines, medians of %d rounds taken in turn (pinned: server on cores "
                "%d-%d, client on %d-%d)\n",
                RealRounds, server_cpus.front(), server_cpus.back(), client_cpus.front(), client_cpus.back());
    if (servers.size() > 1) std::printf("(other: %s)\n", servers[1].string().c_str());
    std::printf("%14s %10s %10s %14s %14s %12s %16s\n", "", "floor", "readings/s", "/ floor", "floor, 8 thr.",
                "8 senders", "/ 8-thr. floor");
    for (const Mode& m : modes)
        std::printf("%14s %10.1f %10.1f %14.2f %14.1f %12.1f %16.2f\n", m.name.c_str(), median(m.floor_one),
                    median(m.ours_one), median(m.ours_one) / median(m.floor_one), median(m.floor_eight),
                    median(m.ours_eight), median(m.ours_eight) / median(m.floor_eight));
    std::printf("(targets: 1 sender >= 0.85 of the floor, 8 senders >= 0.8 of the 8-thread floor)\n");
    constexpr int Counted = 200;
    for (std::size_t i = 0; i < servers.size(); ++i) {
        const double stored = calls_per_reading(f, servers[i], Counted, "/?id=bench&leftaxis=812&rightaxis=45.3&rssi=-67");
        const double floor_calls = calls_per_reading(f, servers[i], Counted, "/?id=bench&leftaxis=5&rightaxis=5&rssi=-67");
        std::printf("%s: system calls of the server per reading, one sender (strace -c -f, %d readings): %.1f "
                    "(target <= 20); per answer without the disk: %.1f\n",
                    i == 0 ? "ours" : "other", Counted, stored, floor_calls);
    }
}

}  // namespace

int main(int argc, char** argv) {
    const double seconds = argc > 1 ? std::atof(argv[1]) : 9.0;
    std::vector<fs::path> servers{our_server};
    if (argc > 3) servers.push_back(fs::absolute(argv[3]));
    if (argc > 2 && std::atoi(argv[2]) == 1) {
        real_server_figures(seconds, servers);
        return 0;
    }
    std::printf("readings per second over HTTP (one connection per reading, each on disk before its answer, chart "
                "rebuilt after each write); medians of %d rounds taken in turn\n", Rounds);
    Setup small(1000), large(1000000);
    // The order turns every round, so a drift of the machine's speed falls on both alike.
    for (int r = 0; r < Rounds; ++r)
        round(r % 2 ? std::vector<Setup*>{&large, &small} : std::vector<Setup*>{&small, &large}, seconds / Rounds);

    std::printf("%12s %14s %14s %16s %12s %12s\n", "data lines", "ours", "whole copy", "ours, 8 at once",
                "median ms", "slowest 1%");
    for (Setup* s : {&small, &large})
        std::printf("%12zu %14.1f %14.1f %16.1f %12.2f %12.2f\n", s->lines, median(s->ours), median(s->whole),
                    median(s->together), median(s->median_ms), median(s->p99_ms));
    std::printf("\n%12s %14s %16s %16s %14s %16s\n", "data lines", "floor", "ours / floor", "floor, 8 threads",
                "8 at once / it", "32 at once / it");
    for (Setup* s : {&small, &large})
        std::printf("%12zu %14.1f %16.2f %16.1f %14.2f %16.2f\n", s->lines, median(s->floor_one),
                    median(s->ours) / median(s->floor_one), median(s->floor_together),
                    median(s->together) / median(s->floor_together), median(s->crowd) / median(s->floor_together));
    std::printf("(targets: 1 sender >= 0.6 of the floor, 8 senders >= 0.5 of the 8-thread floor)\n");
    std::printf("%12s %14s %16s %16s\n", "data lines", "per flush, 1", "per flush, 8", "per flush, 32");
    for (Setup* s : {&small, &large})
        std::printf("%12zu %14.2f %16.2f %16.2f\n", s->lines, median(s->per_flush_one), median(s->per_flush_together),
                    median(s->per_flush_crowd));
    std::printf("32 at once: %.1f readings/s at 1,000 lines, %.1f at 1,000,000\n\n", median(small.crowd), median(large.crowd));
    std::printf("ours:            1,000,000-line rate / 1,000-line rate = %.2f (target >= 0.9)\n",
                median(large.ours) / median(small.ours));
    std::printf("ours, 8 at once: 1,000,000-line rate / 1,000-line rate = %.2f (target >= 0.9)\n",
                median(large.together) / median(small.together));
    std::printf("whole copy:      1,000,000-line rate / 1,000-line rate = %.2f\n",
                median(large.whole) / median(small.whole));
    std::printf("at 1,000,000 lines ours / whole copy = %.1f\n", median(large.ours) / median(large.whole));
    for (Setup* s : {&small, &large})
        std::printf("8 at once, %zu lines: slowest 1%% / median = %.1f (target <= 5; within each round)\n",
                    s->lines, median(s->p99_over_median));
    real_server_figures(seconds, servers);
    return 0;
}
