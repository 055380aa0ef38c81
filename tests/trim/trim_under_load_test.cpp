// Trims run back to back while readings arrive over HTTP through the real engine: no acknowledged
// reading is lost, none is stored twice, and the old lines go.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>
#include <set>

#include "base/file_io.h"
#include "core/engine.h"
#include "support/client_flood.h"
#include "support/http_client.h"
#include "support/temp_dir.h"

namespace aerolyn {
namespace {

using testing::ClientFlood;
using testing::http_get;
using testing::TempDir;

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
        const std::string left = std::to_string(1000 + t * 1000 + i);
        auto a = http_get(port, "/?id=co2_sensor&leftaxis=" + left + "&rightaxis=45&rssi=-" + std::to_string(t));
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
    flood.join();
    engine.server.stop();

    EXPECT_EQ(refused, 0);
    EXPECT_GT(trims, 0);
    // The old lines are gone; each acknowledged reading is there once, and nothing else.
    std::map<std::string, int> seen;
    for (const auto& line : read_lines(engine.state.paths.DataFile)) {
        const auto first = line.find(';');
        ASSERT_NE(first, std::string::npos) << line;
        const std::string left = line.substr(first + 1, line.find(';', first + 1) - first - 1);
        EXPECT_TRUE(acknowledged.count(left)) << line;
        ++seen[left];
    }
    for (const auto& left : acknowledged) EXPECT_EQ(seen[left], 1) << left;
    EXPECT_EQ(acknowledged.size(), std::size_t{senders * per_sender});
}

}  // namespace
}  // namespace aerolyn
