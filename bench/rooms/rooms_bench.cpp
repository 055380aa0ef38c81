// What 50 rooms cost: readings per second over HTTP spread over the first sensor and 50 rooms
// against the same count sent to the first sensor of a program without rooms, with 1 and with 8
// senders; the rebuild of one room's page among 50 against the first sensor's alone; and the
// start-up (settings, every room's store, index, page and latest reading) with 50 rooms' files
// against one sensor's file. Each room's file and the first sensor's hold the same history. The
// figures are measured side by side in one run, in turns, and printed as ratios.
//
//   bench_rooms [seconds per measurement, default 4, spread over the rounds] [lines per file, default 5000]
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/file_io.h"
#include "core/engine.h"
#include "support/http_client.h"
#include "support/temp_dir.h"

namespace {

using namespace aerolyn;
using steady = std::chrono::steady_clock;

constexpr int RoomCount = 50;
constexpr int Rounds = 7;

std::string room_name(int i) {
    char name[16];
    std::snprintf(name, sizeof name, "Room %02d", i + 1);
    return name;
}

// n lines, one every 100 s, the last one at now.
void write_history(const fs::path& file, std::size_t n, std::int64_t now) {
    std::string bytes;
    bytes.reserve(n * 26);
    for (std::size_t i = 0; i < n; ++i) {
        const std::int64_t stamp = now - static_cast<std::int64_t>(n - 1 - i) * 100;
        bytes += std::to_string(stamp) + ";" + std::to_string(400 + i % 900) + ";" + std::to_string(30 + i % 30) +
                 ".5;-" + std::to_string(40 + i % 40) + "\r\n";
    }
    fs::create_directories(file.parent_path());
    write_file_atomic(file, bytes);
}

// A program folder with the first sensor ("bench") and `rooms` rooms ("bench-1", ...), every file
// with the same history, before its engine starts.
struct Folder {
    Folder(int rooms, std::size_t lines) : rooms(rooms) {
        fs::copy_file(fs::path(AEROLYN_APP_DIR) / "HighChart-template.htm", dir / "HighChart-template.htm");
        std::string settings = "[CO2 Sensor]\r\nDeviceID=bench\r\n";
        for (int i = 0; i < rooms; ++i) settings += "\r\n[Room " + room_name(i) + "]\r\nDeviceID=bench-" + std::to_string(i + 1) + "\r\n";
        write_file_atomic(dir / "aerolyn-server.ini", settings);
        const std::int64_t now = unix_stamp(system_clock()());
        write_history(dir / "Data" / "HCData.txt", lines, now);
        for (int i = 0; i < rooms; ++i) write_history(dir / "Data" / room_folder(room_name(i)) / "HCData.txt", lines, now);
    }
    // The start-up steps of the headless program up to listening, in seconds.
    double start(std::unique_ptr<Engine>& engine) const {
        const auto t0 = steady::now();
        engine = std::make_unique<Engine>(dir / "aerolyn-server");
        engine->prepare_folders();
        engine->load_settings();
        engine->chart.lock_and_build();
        engine->server.start(0);
        return std::chrono::duration<double>(steady::now() - t0).count();
    }

    int rooms;
    testing::TempDir dir;
};

// Readings from `senders` threads for about `seconds`; the i-th reading of a sender goes to the id
// ids[(sender + i) % ids.size()].
double per_second(int port, const std::vector<std::string>& ids, int senders, double seconds) {
    std::atomic<long> count{0};
    std::atomic<bool> failed{false};
    const auto start = steady::now();
    const auto until = start + std::chrono::duration<double>(seconds);
    std::vector<std::thread> threads;
    for (int s = 0; s < senders; ++s)
        threads.emplace_back([&, s] {
            for (std::size_t i = static_cast<std::size_t>(s); steady::now() < until; ++i) {
                const auto a = testing::http_get(port, "/?id=" + ids[i % ids.size()] + "&leftaxis=812&rightaxis=45.3&rssi=-67");
                if (a.status != 404) failed = true;
                ++count;
            }
        });
    for (auto& t : threads) t.join();
    if (failed) {
        std::fprintf(stderr, "a reading was not answered as stored\n");
        std::exit(1);
    }
    return static_cast<double>(count) / std::chrono::duration<double>(steady::now() - start).count();
}

// The median time of one page rebuild, in microseconds.
double rebuild_us(ChartBuilder& chart, int times) {
    std::vector<double> us;
    for (int i = 0; i < times; ++i) {
        const auto t0 = steady::now();
        chart.lock_and_build();
        us.push_back(std::chrono::duration<double, std::micro>(steady::now() - t0).count());
    }
    std::nth_element(us.begin(), us.begin() + static_cast<std::ptrdiff_t>(us.size() / 2), us.end());
    return us[us.size() / 2];
}

double median(std::vector<double> v) {
    std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    const double seconds = argc > 1 ? std::atof(argv[1]) : 4.0;
    const std::size_t lines = argc > 2 ? static_cast<std::size_t>(std::atoll(argv[2])) : 5000;
    const double slice = seconds / Rounds;

    // Start-up, in turns, each time from the files as they lie.
    std::vector<double> start_one, start_rooms;
    {
        const Folder one(0, lines), many(RoomCount, lines);
        for (int r = 0; r < Rounds; ++r) {
            std::unique_ptr<Engine> engine;
            start_one.push_back(one.start(engine));
            engine.reset();
            start_rooms.push_back(many.start(engine));
        }
    }

    const Folder one(0, lines), many(RoomCount, lines);
    std::unique_ptr<Engine> alone, with_rooms;
    one.start(alone);
    many.start(with_rooms);
    std::vector<std::string> first{"bench"}, spread{"bench"};
    for (int i = 0; i < RoomCount; ++i) spread.push_back("bench-" + std::to_string(i + 1));
    // The rebuilds while every file holds the same lines (the readings below add more to some).
    std::vector<double> page_one, page_room;
    for (int r = 0; r < Rounds; ++r) {
        page_one.push_back(rebuild_us(alone->chart, 20));
        page_room.push_back(rebuild_us(with_rooms->rooms[static_cast<std::size_t>(r % RoomCount)]->chart, 20));
    }

    // Warm-up: every backup brought up to date once.
    per_second(alone->server.bound_port(), first, 1, 0.2);
    per_second(with_rooms->server.bound_port(), spread, 1, 0.5);
    std::vector<double> rate_one[2], rate_rooms[2];
    const int senders[2] = {1, 8};
    for (int r = 0; r < Rounds; ++r)
        for (int k = 0; k < 2; ++k) {
            rate_one[k].push_back(per_second(alone->server.bound_port(), first, senders[k], slice / 2));
            rate_rooms[k].push_back(per_second(with_rooms->server.bound_port(), spread, senders[k], slice / 2));
        }

    std::printf("%d rooms and the first sensor, %zu lines in each data file; medians of %d rounds taken in turn\n\n",
                RoomCount, lines, Rounds);
    std::printf("readings per second over HTTP (one connection per reading, on disk before its answer, page rebuilt after it)\n");
    std::printf("%10s %22s %26s %10s\n", "senders", "one sensor, no rooms", "spread over 51 sensors", "ratio");
    for (int k = 0; k < 2; ++k)
        std::printf("%10d %22.1f %26.1f %10.2f\n", senders[k], median(rate_one[k]), median(rate_rooms[k]),
                    median(rate_rooms[k]) / median(rate_one[k]));
    std::printf("(target: a reading of one room costs what a reading costs without rooms, ratio about 1; with 8 senders\n"
                " the rooms' own locks and files let their readings go to the disk side by side)\n\n");
    std::printf("page rebuild: the first sensor's without rooms %.1f us, one room's among %d %.1f us, ratio %.2f\n\n",
                median(page_one), RoomCount, median(page_room), median(page_room) / median(page_one));
    const double s1 = median(start_one), s50 = median(start_rooms);
    std::printf("start-up to listening: one sensor's file %.1f ms, with %d rooms' files %.1f ms, ratio %.1f, %.2f ms per room\n",
                s1 * 1000, RoomCount, s50 * 1000, s50 / s1, (s50 - s1) * 1000 / RoomCount);
    return 0;
}
