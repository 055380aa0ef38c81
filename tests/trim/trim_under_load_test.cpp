// Trims run back to back while readings arrive over HTTP through the real engine: no acknowledged
// reading is lost, none is stored twice, and the old lines go. A trim killed part way through the
// sensors is finished for every one of them.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <mutex>
#include <set>

#include "base/file_io.h"
#include "core/engine.h"
#include "rooms/rooms_fixture.h"
#include "support/client_flood.h"
#include "support/http_client.h"
#include "support/temp_dir.h"

namespace aerolyn {
namespace {

using testing::ClientFlood;
using testing::http_get;
using testing::TempDir;

// Client threads send readings to a running engine while the test thread trims its data file over
// and over. Each reading carries its own left-axis value, and the values the server acknowledged
// go into a mutex-guarded set. Once the senders and the server have stopped, the file is compared
// with that set.
TEST(trim_under_load, keeps_every_acknowledged_reading_newer_than_the_limit) {
    TempDir dir;
    fs::copy_file(fs::path(AEROLYN_APP_DIR) / "HighChart-template.htm", dir / "HighChart-template.htm");
    Engine engine(dir / "aerolyn-server");
    fs::create_directories(dir / "Data");
    engine.state.settings.set_device_id("co2_sensor");
    engine.state.settings.set_trim_days(0);
    std::vector<std::string> old_lines;
    for (int i = 0; i < 300; ++i) old_lines.push_back(std::to_string(1000 + i) + ";500;40;-70");
    write_lines(engine.state.paths.DataFile, old_lines);

    engine.server.start(0);
    const int port = engine.server.bound_port();
    ASSERT_GT(port, 0);

    constexpr int senders = 2, per_sender = 150;
    std::mutex mutex;
    std::set<std::string> acknowledged;
    std::atomic<int> refused{0};
    ClientFlood flood(senders, per_sender, [&](int t, int i) {
        // Sender 0 uses 1000 to 1149 and sender 1 uses 2000 to 2149, so no value repeats or equals
        // the old lines' 500.
        const std::string left = std::to_string(1000 + t * 1000 + i);
        auto a = http_get(port, "/?id=co2_sensor&leftaxis=" + left + "&rightaxis=45&rssi=-" + std::to_string(t));
        // An acknowledgement is recognised by its body; its status is 404.
        if (a.status == 404 && a.body.starts_with("\"Aerolyn\" received: co2_sensor,  " + left)) {
            std::lock_guard lock(mutex);
            acknowledged.insert(left);
        } else {
            ++refused;
        }
    });
    int trims = 0;
    while (!flood.finished()) {
        engine.trim.TrimDataFile();
        ++trims;
    }
    // Joining first lets the set be read without the lock.
    flood.join();
    engine.server.stop();

    EXPECT_EQ(refused, 0);
    EXPECT_GT(trims, 0);
    // The old lines are gone; each acknowledged reading is there once, and nothing else.
    std::map<std::string, int> seen;
    for (const auto& line : read_lines(engine.state.paths.DataFile)) {
        const auto first = line.find(';');
        ASSERT_NE(first, std::string::npos) << line;
        // In "1000;500;40;-70" the separators are at 4 and 8, giving "500".
        const std::string left = line.substr(first + 1, line.find(';', first + 1) - first - 1);
        EXPECT_TRUE(acknowledged.count(left)) << line;
        ++seen[left];
    }
    // A lost reading has no entry, so seen[left] creates a 0 and the comparison fails.
    for (const auto& left : acknowledged) EXPECT_EQ(seen[left], 1) << left;
    EXPECT_EQ(acknowledged.size(), std::size_t{senders * per_sender});
}


TEST(trim_under_load, a_trim_killed_in_the_first_sensors_file_is_finished_for_every_room_at_the_next_tick) {
    testing::RoomsFolder f(testing::room_sections({{"Bedroom", "bed-1"}, {"Office", "office-7"}}),
                           {2026, 3, 10, 3, 0, 0, 0});
    f.engine->state.settings.set_trim_data(true);
    const std::int64_t now = unix_stamp({2026, 3, 10, 3, 0, 0, 0});
    const std::string old_line = std::to_string(now - 3 * SecondsPerDay - 1) + ";600;40;-60\r\n";
    const std::string kept = std::to_string(now - 60) + ";620;42;-60\r\n";
    const std::vector<fs::path> files{f.engine->state.paths.DataFile, f.room_data("bedroom"), f.room_data("office")};
    for (const fs::path& file : files) {
        fs::create_directories(file.parent_path());
        testing::write_bytes(file, old_line + kept);
    }
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Killed as the first sensor's trimmed file would take its place.
        const fs::path first = files[0];
        set_fault_hook([first](std::string_view op, const fs::path& p) {
            if (op == "rename" && p == first) ::_exit(9);
            return 0;
        });
        f.engine->minute_tick();
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 9);
    for (const fs::path& file : files) EXPECT_EQ(f.text_of(file), old_line + kept) << "untrimmed after the kill";

    // The engine that runs on is the next run: its tick at another minute finishes the trim.
    f.set_clock({2026, 3, 10, 3, 7, 0, 0});
    f.engine->minute_tick();
    f.engine->minute_tick();
    for (const fs::path& file : files) {
        EXPECT_EQ(f.text_of(file), kept) << file;
        EXPECT_FALSE(fs::exists(file.string() + "TRIM")) << file;
        const std::string log = f.text_of(file.parent_path() == f.dir / "Data" ? f.dir / "Log.txt" : file.parent_path() / "Log.txt");
        EXPECT_EQ(split_lines(log).size(), 1u) << file << ": " << log;
    }
}

}  // namespace
}  // namespace aerolyn
