// The chart's range data over loopback, answered by the real engine: a range's readings as the
// page's island (bucketed when there are many), every one as CSV, across the clock set back, a
// clear 400 for a bad range, and nothing stored or counted as a reading.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <ctime>

#include "base/file_io.h"
#include "core/engine.h"
#include "rooms/rooms_fixture.h"
#include "support/http_client.h"
#include "support/temp_dir.h"

namespace {

using namespace aerolyn;
using namespace aerolyn::testing;

constexpr std::int64_t t0 = 1700000000;

class RangeEndpoint : public ::testing::Test {
protected:
    void SetUp() override {
        engine.prepare_folders();
        engine.state.settings.set_device_id("co2_sensor");
        // Three days at one reading a minute.
        std::string data;
        for (int i = 0; i < 3 * 1440; ++i)
            data += std::to_string(t0 + 60 * i) + ";" + std::to_string(400 + i % 700) + ";45.5;-67\r\n";
        write_bytes(engine.state.paths.DataFile, data);
        engine.server.start(0);
        port = engine.server.bound_port();
    }
    TempDir dir;
    Engine engine{dir / "aerolyn-server"};
    int port = 0;
};

TEST_F(RangeEndpoint, a_range_comes_as_readings_or_buckets_and_as_csv) {
    const auto hour = http_get(port, "/chart-data?from=" + std::to_string(t0 + 600) + "&to=" + std::to_string(t0 + 4200));
    ASSERT_EQ(hour.status, 200) << hour.raw;
    EXPECT_NE(hour.raw.find("Content-Type: application/json"), std::string::npos);
    EXPECT_EQ(hour.body.rfind("{\"start\":" + std::to_string(t0 + 600) + ",\"w\":0,\"buckets\":0,\"t\":[" +
                                  std::to_string(t0 + 600) + ",60,",
                              0),
              0u)
        << hour.body;

    // Three days are 4,320 readings: buckets of five minutes (one more where the range starts inside one).
    const auto all = http_get(port, "/chart-data?from=" + std::to_string(t0) + "&to=" + std::to_string(t0 + 3 * 86400));
    ASSERT_EQ(all.status, 200);
    EXPECT_EQ(all.body.rfind("{\"start\":" + std::to_string(t0) + ",\"w\":300,\"buckets\":865,", 0), 0u) << all.body.substr(0, 80);

    const auto csv = http_get(port, "/chart-data.csv?from=" + std::to_string(t0 + 60) + "&to=" + std::to_string(t0 + 120));
    ASSERT_EQ(csv.status, 200);
    EXPECT_EQ(csv.body, "time,co2 (ppm),humidity (%),signal (dBm)\r\n2023-11-14T22:14:20,401,45.5,-67\r\n"
                        "2023-11-14T22:15:20,402,45.5,-67\r\n");
}

// The points of an island: the entries of its "t" list.
std::size_t island_points(const std::string& body) {
    const std::size_t open = body.find("\"t\":[");
    if (open == std::string::npos) return 0;
    const std::size_t close = body.find(']', open);
    const std::string list = body.substr(open + 5, close - open - 5);
    return list.empty() ? 0 : static_cast<std::size_t>(std::count(list.begin(), list.end(), ',')) + 1;
}

TEST_F(RangeEndpoint, a_range_of_any_width_keeps_within_the_cap) {
    // Widths beyond what a signed 64-bit difference holds, and the whole range of stamps.
    const std::string max = std::to_string(INT64_MAX), min = std::to_string(INT64_MIN);
    for (const std::string& query : {"from=-1&to=" + max, "from=" + min + "&to=" + max, "from=" + min + "&to=" +
                                        std::to_string(t0 + 2 * 86400), "from=" + std::to_string(t0) + "&to=" + max}) {
        const auto r = http_get(port, "/chart-data?" + query);
        ASSERT_EQ(r.status, 200) << query;
        const std::size_t points = island_points(r.body);
        EXPECT_GT(points, 0u) << query;
        EXPECT_LE(points, 1501u) << query << ": " << r.body.substr(0, 80);
        EXPECT_EQ(r.body.find("\"w\":0,"), std::string::npos) << query << ": the 4,320 readings come as buckets";
    }
}

// Asked at the width it is drawn at, a range comes as that many readings at most, else as buckets
// of one point's width, never more than the budget.
TEST_F(RangeEndpoint, a_range_asked_by_points_comes_one_bucket_a_point) {
    const std::string day = "/chart-data?from=" + std::to_string(t0) + "&to=" + std::to_string(t0 + 86400);
    struct Case {
        std::string points;
        std::string head;  // how the island begins
        std::size_t count;
    };
    for (const Case& c : std::vector<Case>{
             {"&points=2000", "\"w\":0,\"buckets\":0,", 1441},  // a day's 1,441 readings within the budget
             {"&points=1441", "\"w\":0,\"buckets\":0,", 1441},
             {"&points=1440", "\"w\":61,\"buckets\":", 1417},   // one reading too many: buckets of 61 s
             {"&points=300", "\"w\":289,\"buckets\":", 300},
             {"&points=1", "\"w\":86401,\"buckets\":", 1},
         }) {
        const auto r = http_get(port, day + c.points);
        ASSERT_EQ(r.status, 200) << c.points;
        EXPECT_NE(r.body.find(c.head), std::string::npos) << c.points << ": " << r.body.substr(0, 60);
        EXPECT_LE(island_points(r.body), c.count + 1) << c.points;
        EXPECT_GE(island_points(r.body), c.count) << c.points;
    }
    // More points than the budget: two days' 2,881 readings in no more buckets than it allows.
    const auto two = http_get(port, "/chart-data?from=" + std::to_string(t0) + "&to=" + std::to_string(t0 + 2 * 86400) +
                                        "&points=99999");
    EXPECT_NE(two.body.find("\"w\":116,"), std::string::npos) << two.body.substr(0, 60);
    EXPECT_LE(island_points(two.body), 1501u);
}

// HEAD answers every path the program answers itself as GET does, without the body.
TEST_F(RangeEndpoint, head_answers_as_get_without_a_body) {
    const std::string range = "?from=" + std::to_string(t0) + "&to=" + std::to_string(t0 + 7200);
    for (const std::string& target : {"/chart-data" + range, "/chart-data.csv" + range, std::string("/chart-data?from=x"),
                                      std::string("/rooms.json"), std::string("/Data/HCData.txt")}) {
        const auto get = http_get(port, target);
        const auto head = http_exchange(port, "HEAD " + target + " HTTP/1.1\r\n\r\n");
        EXPECT_EQ(head.status_line, get.status_line) << target;
        EXPECT_EQ(head.header("content-type"), get.header("content-type")) << target;
        EXPECT_EQ(head.header("content-length"), std::to_string(get.body.size())) << target;
        EXPECT_FALSE(get.body.empty()) << target;
        EXPECT_EQ(head.body, "") << target;
    }
}

TEST_F(RangeEndpoint, a_bad_range_is_refused_and_nothing_is_stored_or_counted) {
    const auto before = read_file(engine.state.paths.DataFile);
    for (const std::string query : {"", "?from=5", "?from=5&to=x", "?from=9&to=5", "?from=0x10&to=99", "?from=&to=3",
                                    "?from=1&to=2&points=0", "?from=1&to=2&points=-3", "?from=1&to=2&points=", "?from=1&to=2&points=9x"}) {
        const auto r = http_get(port, "/chart-data" + query);
        EXPECT_EQ(r.status, 400) << query;
        EXPECT_EQ(r.body, "A range is asked as from=<stamp>&to=<stamp>: whole seconds, from at or before to; "
                          "points=<n>, if given, is a whole number from 1.\n") << query;
    }
    EXPECT_EQ(http_get(port, "/rooms/nowhere/chart-data?from=1&to=2").status, 404);
    // With a reading's parameters it is a reading, never range data.
    EXPECT_NE(http_get(port, "/chart-data?from=1&to=2&id=co2_sensor&leftaxis=500&rightaxis=50&rssi=-60").body.find(
                  "\"Aerolyn\" received"),
              std::string::npos);
    const auto after = read_file(engine.state.paths.DataFile);
    EXPECT_EQ(after.substr(0, before.size()), before);
    EXPECT_EQ(after.size() - before.size(), std::to_string(t0).size() + 13) << "only the reading was stored";
    const auto metrics = http_get(port, "/metrics").body;
    EXPECT_NE(metrics.find("aerolyn_readings_stored_total 1\n"), std::string::npos) << metrics;
    EXPECT_NE(metrics.find("aerolyn_readings_refused_total{reason=\"other_id\"} 0\n"), std::string::npos) << metrics;
}

// 2024-10-27 00:00:00, the night summer time ends in Europe.
constexpr std::int64_t night = 1729987200;

std::string csv_time(std::int64_t stamp) {
    const std::time_t t = stamp;
    std::tm tm{};
    gmtime_r(&t, &tm);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &tm);
    return text;
}

TEST(RangeAcrossClockChange, every_reading_stamped_in_the_range_comes_back) {
    // A reading every 30 s from midnight; at 03:00 the clock goes back (an hour at the end of
    // summer time, or two), and readings go on for two more hours. The ranges lie in the hour
    // stamped twice, or cover the step.
    struct Case {
        const char* name;
        std::int64_t step, from, to;
        bool room;
    };
    const Case cases[] = {
        {"summer time ends", 3600, night + 2 * 3600, night + 2 * 3600 + 30, false},
        {"summer time ends, half an hour", 3600, night + 2 * 3600 + 600, night + 2 * 3600 + 2400, false},
        {"two hours back", 7200, night + 3600 + 900, night + 3600 + 2700, false},
        {"two hours back, over the step", 7200, night + 2 * 3600 + 3000, night + 3 * 3600 + 600, false},
        {"a room, summer time ends", 3600, night + 2 * 3600, night + 2 * 3600 + 900, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RoomsFolder f(room_sections({{"Bedroom", "bed-1"}}));
        std::string data, want_csv = "time,co2 (ppm),humidity (%),signal (dBm)\r\n", want_co2;
        int co2 = 400;
        for (std::int64_t t = night; t < night + 3 * 3600 + 7200 - c.step; t += 30, ++co2) {
            // The stamp written: wall time, which repeats the step once the clock is back.
            const std::int64_t stamp = t < night + 3 * 3600 ? t : t - c.step;
            data += std::to_string(stamp) + ";" + std::to_string(co2) + ";45.5;-67\r\n";
            if (stamp < c.from || stamp > c.to) continue;
            want_csv += csv_time(stamp) + "," + std::to_string(co2) + ",45.5,-67\r\n";
            want_co2 += (want_co2.empty() ? "" : ",") + std::to_string(co2);
        }
        const fs::path file = c.room ? f.room_data("bedroom") : f.engine->state.paths.DataFile;
        fs::create_directories(file.parent_path());
        write_bytes(file, data);
        const std::string base = c.room ? "/rooms/bedroom/chart-data" : "/chart-data";
        const std::string query = "?from=" + std::to_string(c.from) + "&to=" + std::to_string(c.to);

        const auto csv = f.get(base + ".csv" + query);
        ASSERT_EQ(csv.status, 200) << csv.raw;
        EXPECT_EQ(csv.body, want_csv);
        const auto island = f.get(base + query);
        ASSERT_EQ(island.status, 200) << island.raw;
        EXPECT_NE(island.body.find("\"buckets\":0,"), std::string::npos) << island.body.substr(0, 80);
        EXPECT_NE(island.body.find("\"co2\":[" + want_co2 + "]"), std::string::npos) << island.body;
    }
}

}  // namespace
