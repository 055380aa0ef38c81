// Fifty rooms against one sensor, measured side by side in one run, every data file a week of
// readings, one a minute:
// - readings per second over loopback to the real aerolyn-server, spread over the 50 rooms (one
//   sender going round them, 8 senders round-robin, 50 senders one per room) against the same
//   senders all to the first sensor of the same program and to the one sensor of a program without
//   rooms, with the median and the slowest 1 % of a reading's time and the server's processor time
//   a reading;
// - the overview's answers (Rooms.htm, rooms.json for 51 sensors) and a room's page against the
//   first sensor's chart page, and what the program reads from files for each;
// - a room's page rebuild after a reading against the one sensor's in a program without rooms:
//   their time and heap peak, in this process with the program's own parts (the server does not
//   time its rebuilds);
// - start-up to the first answer with 50 rooms' files against one sensor with the same total
//   lines, beside an empty program: the time, the bytes read over the bytes of the data files and
//   the resident memory.
//
//   bench_rooms [seconds per measurement, default 8, spread over the rounds]
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/file_io.h"
#include "bench/support/heap_count.h"
#include "bench/support/real_server.h"
#include "bench/support/sender_run.h"
#include "core/engine.h"
#include "support/http_client.h"
#include "support/temp_dir.h"

namespace {

using namespace aerolyn;
using steady = std::chrono::steady_clock;

constexpr int Rooms = 50;
constexpr std::int64_t Week = 7 * 1440;
constexpr int Rounds = 8;
const fs::path AppDir = AEROLYN_APP_DIR;
const fs::path ServerFile = AppDir / "aerolyn-server";

std::string line_at(std::int64_t stamp, std::int64_t i) {
    return std::to_string(stamp) + ";" + std::to_string(400 + i % 900) + ";" + std::to_string(30 + i % 30) + ".5;-" +
           std::to_string(40 + i % 40) + "\r\n";
}

// n lines one a minute, the last one now: the chart's day is full.
std::uintmax_t write_history(const fs::path& file, std::int64_t n, std::int64_t now) {
    fs::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary);
    std::string text;
    for (std::int64_t i = 0; i < n; ++i) {
        text += line_at(now - (n - 1 - i) * 60, i);
        if (text.size() > (1 << 20)) out << std::exchange(text, {});
    }
    out << text;
    return fs::file_size(file);
}

std::string two(int k) {
    char text[16];
    std::snprintf(text, sizeof text, "%02d", k);
    return text;
}
std::string room_folder(int k) { return "office-" + two(k + 1); }
std::string room_id(int k) { return "sensor-" + two(k + 1); }

// A program folder: the first sensor (id "first") with a history of first_lines, then rooms with
// a week each.
struct Folder {
    Folder(const std::string& name, std::int64_t first_lines, int rooms) : dir(top.path() / name) {
        std::string settings = "[CO2 Sensor]\r\nPort=0\r\nDeviceID=first\r\n";
        for (int k = 0; k < rooms; ++k) settings += "\r\n[Room Office " + two(k + 1) + "]\r\nDeviceID=" + room_id(k) + "\r\n";
        bench::make_program_folder(dir, AppDir, settings);
        const std::int64_t now = unix_stamp(system_clock()());
        if (first_lines > 0) data_bytes += write_history(dir / "Data" / "HCData.txt", first_lines, now);
        for (int k = 0; k < rooms; ++k) data_bytes += write_history(dir / "Data" / room_folder(k) / "HCData.txt", Week, now);
    }
    static testing::TempDir top;
    fs::path dir;
    std::uintmax_t data_bytes = 0;
};
testing::TempDir Folder::top;

double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// --- readings -------------------------------------------------------------------------------

using Rate = bench::SenderRate;

// The i-th reading of sender t goes to the id ids[(t + i * senders) % ids.size()]: one id each
// when there are as many senders as ids, round-robin when fewer.
Rate send_readings(int port, const std::vector<std::string>& ids, int senders, double seconds) {
    return bench::send_readings(port, senders, seconds, 3, [&](int t, std::size_t i) {
        const std::string& id = ids[(static_cast<std::size_t>(t) + i * static_cast<std::size_t>(senders)) % ids.size()];
        return "/?id=" + id + "&leftaxis=" + std::to_string(400 + (static_cast<std::size_t>(t) * 37 + i) % 1200) +
               "&rightaxis=45.3&rssi=-67";
    });
}

struct Way {
    const char* name;
    const bench::RealServer* server;
    std::vector<std::string> ids;
    std::vector<double> rate, median_ms, p99_ms, cpu_us;
};

void readings(const bench::RealServer& rooms, const bench::RealServer& alone, double seconds) {
    const int rooms_port = rooms.port(), alone_port = alone.port();
    std::vector<std::string> room_ids;
    for (int k = 0; k < Rooms; ++k) room_ids.push_back(room_id(k));
    // Every sensor's first reading copies its backup whole; that is the start's cost, not this one's.
    send_readings(rooms_port, room_ids, Rooms, 0.1);
    send_readings(rooms_port, {"first"}, 1, 0.1);
    send_readings(alone_port, {"first"}, 1, 0.1);

    std::printf("readings per second over loopback (one connection per reading, each on disk before its answer)"
                "; medians of %d rounds taken in turn\n", Rounds);
    std::printf("%8s  %-36s %12s %10s %11s %18s\n", "senders", "to", "readings/s", "median ms", "slowest 1%",
                "server cpu us each");
    for (const int senders : {1, 8, Rooms}) {
        std::vector<Way> ways{{"50 rooms, spread over them", &rooms, room_ids, {}, {}, {}, {}},
                              {"50 rooms, all to the first sensor", &rooms, {"first"}, {}, {}, {}, {}},
                              {"no rooms, all to the one sensor", &alone, {"first"}, {}, {}, {}, {}}};
        for (int r = 0; r < Rounds; ++r)
            for (std::size_t w = 0; w < ways.size(); ++w) {
                Way& way = ways[(w + static_cast<std::size_t>(r)) % ways.size()];
                ::sync();
                const double cpu_before = way.server->cpu_ms();
                const Rate rate = send_readings(way.server->port(), way.ids, senders, seconds / Rounds);
                way.cpu_us.push_back((way.server->cpu_ms() - cpu_before) * 1000 / static_cast<double>(rate.readings));
                way.rate.push_back(rate.per_second);
                way.median_ms.push_back(rate.median_ms);
                way.p99_ms.push_back(rate.p99_ms);
            }
        for (const Way& w : ways)
            std::printf("%8d  %-36s %12.1f %10.2f %11.2f %18.0f\n", senders, w.name, median(w.rate), median(w.median_ms),
                        median(w.p99_ms), median(w.cpu_us));
        std::printf("%8d  spread / first sensor = %.2f, first sensor with 50 rooms / without = %.2f (targets >= 0.9); "
                    "server cpu a reading, spread / first sensor = %.2f\n",
                    senders, median(ways[0].rate) / median(ways[1].rate), median(ways[1].rate) / median(ways[2].rate),
                    median(ways[0].cpu_us) / median(ways[1].cpu_us));
    }
}

// --- the overview and the pages ---------------------------------------------------------------

struct Answer {
    const char* name;
    int port;
    std::string target;
    std::vector<double> us;
    std::size_t bytes = 0;
};

void overview(bench::RealServer& rooms, bench::RealServer& alone, double seconds) {
    std::vector<Answer> answers{{"chart page, no rooms", alone.port(), "/HighChart.htm", {}, 0},
                                {"chart page, 50 rooms", rooms.port(), "/HighChart.htm", {}, 0},
                                {"a room's page", rooms.port(), "/rooms/" + room_folder(Rooms / 2) + "/HighChart.htm", {}, 0},
                                {"Rooms.htm", rooms.port(), "/Rooms.htm", {}, 0},
                                {"rooms.json, 51 sensors", rooms.port(), "/rooms.json", {}, 0},
                                {"rooms.json, 1 sensor", alone.port(), "/rooms.json", {}, 0}};
    const auto until = steady::now() + std::chrono::duration<double>(seconds);
    while (steady::now() < until || answers[0].us.size() < 50)
        for (Answer& a : answers) {
            const auto t0 = steady::now();
            const testing::HttpAnswer got = testing::http_get(a.port, a.target);
            a.us.push_back(std::chrono::duration<double, std::micro>(steady::now() - t0).count());
            if (got.status != 200) {
                std::fprintf(stderr, "%s: %s\n", a.target.c_str(), got.status_line.c_str());
                std::exit(1);
            }
            a.bytes = got.body.size();
        }
    std::printf("answers one after the other, a connection each, in turns: median time\n");
    std::printf("%-24s %10s %10s %18s\n", "", "us", "bytes", "/ chart page, no rooms");
    const double page = median(answers[0].us);
    for (const Answer& a : answers)
        std::printf("%-24s %10.1f %10zu %18.2f\n", a.name, median(a.us), a.bytes, median(a.us) / page);

    // What the program reads from files for an answer: a page is served from its file, the
    // overview should come from the latest readings it holds, not from the data files.
    const auto read_per_answer = [&](const Answer& a) {
        constexpr int Asks = 100;
        const std::uint64_t before = rooms.read_bytes();
        for (int i = 0; i < Asks; ++i) testing::http_get(a.port, a.target);
        return static_cast<double>(rooms.read_bytes() - before) / Asks;
    };
    if (rooms.read_bytes() > 0)
        std::printf("read from files per answer: rooms.json with 51 sensors %.0f bytes, a room's page %.0f\n\n",
                    read_per_answer(answers[4]), read_per_answer(answers[2]));
}

// --- the page rebuild -------------------------------------------------------------------------

struct Rebuild {
    std::vector<double> us, peak;
};

// A page to rebuild: its builder, the lock it is rebuilt under, its data file and the stamp of
// the file's last line.
struct Page {
    ChartBuilder& builder;
    std::mutex& lock;
    fs::path data_file;
    std::int64_t stamp;
};

// One reading a minute after the last appended as the store appends it: the builder told under
// the lock, then asked for the page outside it, which is how the program follows a stored reading.
void rebuild_after_append(Page& page, Rebuild& out) {
    page.stamp += 60;
    const std::string line = line_at(page.stamp, page.stamp / 60);
    const std::size_t live = bench::live_bytes;
    bench::peak_bytes = live;
    std::chrono::duration<double, std::micro> took{};
    {
        std::lock_guard held(page.lock);
        const Appended a = append_file(page.data_file, line);
        const auto t0 = steady::now();
        page.builder.data_appended(a.before, a.after, line);
        took = steady::now() - t0;
    }
    const auto t0 = steady::now();
    page.builder.data_stored();
    took += steady::now() - t0;
    out.us.push_back(took.count());
    out.peak.push_back(static_cast<double>(bench::peak_bytes - live));
}

std::unique_ptr<Engine> engine_on(const fs::path& folder) {
    auto engine = std::make_unique<Engine>(Paths::for_program(ServerFile, folder, folder / "aerolyn-server.ini"));
    engine->prepare_folders();
    engine->load_settings();
    engine->chart.lock_and_build();
    return engine;
}

void rebuilds(const fs::path& rooms_folder, const fs::path& alone_folder) {
    const auto rooms = engine_on(rooms_folder);
    const auto alone = engine_on(alone_folder);
    if (rooms->sensors.size() != Rooms + 1) {
        std::fprintf(stderr, "the program has %zu rooms, not %d\n", rooms->sensors.size() - 1, Rooms);
        std::exit(1);
    }
    const std::int64_t now = unix_stamp(system_clock()());
    std::vector<Page> room_pages;
    for (std::size_t i = 1; i < rooms->sensors.size(); ++i) {
        Room& r = *rooms->sensors[i];
        room_pages.push_back({r.chart, *r.site().DataLock, r.site().DataFile, now});
    }
    Page one_page{alone->chart, alone->state.DataLock, alone->state.paths.DataFile, now};
    Rebuild room, one;
    const auto whole_reads = [&] {
        std::uint64_t n = alone->chart.whole_file_reads();
        for (std::size_t i = 1; i < rooms->sensors.size(); ++i) n += rooms->sensors[i]->chart.whole_file_reads();
        return n;
    };
    const std::uint64_t whole_before = whole_reads();
    // One room after the other, as readings come, each followed by the one sensor's: what the
    // caches keep of the last rebuild falls on both alike.
    for (int r = 0; r < 10; ++r)
        for (Page& page : room_pages) {
            rebuild_after_append(page, room);
            rebuild_after_append(one_page, one);
        }
    std::printf("\npage rebuilt after a reading, a week of readings in the file (%zu rebuilds each, in turns): median\n",
                room.us.size());
    std::printf("%-28s %10s %14s\n", "", "us", "heap peak KB");
    std::printf("%-28s %10.1f %14.1f\n", "a room's page, 50 rooms", median(room.us), median(room.peak) / 1024);
    std::printf("%-28s %10.1f %14.1f\n", "chart page, no rooms", median(one.us), median(one.peak) / 1024);
    std::printf("room / chart page: time %.2f, heap peak %.2f (target: about 1); data files read whole meanwhile: %llu\n",
                median(room.us) / median(one.us), median(room.peak) / median(one.peak),
                static_cast<unsigned long long>(whole_reads() - whole_before));
}

// --- start-up ---------------------------------------------------------------------------------

struct Start {
    const char* name;
    const Folder* folder;
    std::vector<double> ms, cpu, read, kb;
};

void start_ups() {
    const Folder rooms("rooms-start", Week, Rooms), one("one-start", Week * (Rooms + 1), 0), empty("empty-start", 0, 0);
    std::vector<Start> starts{{"50 rooms + first, a week each", &rooms, {}, {}, {}, {}},
                              {"one sensor, 51 weeks", &one, {}, {}, {}, {}},
                              {"no data", &empty, {}, {}, {}, {}}};
    // The first answer asked for is the overview's, which every program gives, with data or without.
    for (const Start& s : starts) bench::RealServer warm(ServerFile, s.folder->dir, "/rooms.json");  // caches, pages
    for (int r = 0; r < Rounds; ++r)
        for (std::size_t i = 0; i < starts.size(); ++i) {
            Start& s = starts[(i + static_cast<std::size_t>(r)) % starts.size()];
            bench::RealServer server(ServerFile, s.folder->dir, "/rooms.json");
            s.ms.push_back(server.start_ms());
            s.read.push_back(static_cast<double>(server.read_bytes()));
            s.kb.push_back(static_cast<double>(server.resident_kb()));
            s.cpu.push_back(server.stop());
        }
    std::printf("\nstart-up to the first answer (files in the page cache; the processor time is the whole run's, "
                "start to stop): medians of %d starts in turn\n", Rounds);
    std::printf("%-30s %10s %8s %8s %8s %12s %12s\n", "", "data lines", "data MB", "ms", "cpu ms", "read / data",
                "resident MB");
    for (const Start& s : starts) {
        const double data = static_cast<double>(s.folder->data_bytes);
        std::printf("%-30s %10lld %8.1f %8.1f %8.1f %12.2f %12.1f\n", s.name,
                    static_cast<long long>(s.folder == &empty ? 0 : Week * (Rooms + 1)), data / 1e6, median(s.ms),
                    median(s.cpu), data > 0 ? median(s.read) / data : 0.0, median(s.kb) / 1024);
    }
    // What the data costs: each start less the empty program's.
    const auto over_empty = [&](const Start& s, const std::vector<double> Start::*figure) {
        return std::max(0.001, median(s.*figure) - median(starts[2].*figure));
    };
    std::printf("50 rooms / one sensor: time %.2f (%.2f above the empty start), cpu %.2f (%.2f above it)\n",
                median(starts[0].ms) / median(starts[1].ms), over_empty(starts[0], &Start::ms) / over_empty(starts[1], &Start::ms),
                median(starts[0].cpu) / median(starts[1].cpu), over_empty(starts[0], &Start::cpu) / over_empty(starts[1], &Start::cpu));
}

}  // namespace

int main(int argc, char** argv) {
    const double seconds = argc > 1 ? std::atof(argv[1]) : 8.0;
    if (!fs::exists(ServerFile)) {
        std::fprintf(stderr, "%s is missing: build the aerolyn-server target first\n", ServerFile.c_str());
        return 1;
    }
    std::printf("%d rooms, a week of readings one a minute in each data file (%lld lines)\n\n", Rooms,
                static_cast<long long>(Week));
    start_ups();
    const Folder rooms("rooms", Week, Rooms), alone("alone", Week, 0);
    rebuilds(rooms.dir, alone.dir);
    std::printf("\n");
    bench::RealServer rooms_server(ServerFile, rooms.dir), alone_server(ServerFile, alone.dir);
    overview(rooms_server, alone_server, seconds);
    readings(rooms_server, alone_server, seconds);
    return 0;
}
