// GET /metrics over the real server: the counters follow what became of each reading request, the
// gauges show the latest stored reading, promtool accepts the answer, and neither a file named
// "metrics" nor a query changes what is answered.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <vector>

#include "base/file_io.h"
#include "intake/server_fixture.h"
#include "metrics/metrics_support.h"
#include "support/fault_guard.h"

using namespace aerolyn;
using namespace aerolyn::testing;

namespace {

struct MetricsTest : ::testing::Test {
    HttpAnswer metrics() { return f.get("/metrics"); }
    ServerFixture f;
};

}  // namespace

TEST_F(MetricsTest, before_any_reading_only_the_counters_and_the_build_are_shown) {
    HttpAnswer a = metrics();
    EXPECT_EQ(a.status, 200) << a.raw;
    EXPECT_EQ(a.header("content-type"), "text/plain; version=0.0.4; charset=utf-8");
    EXPECT_EQ(a.header("content-length"), std::to_string(a.body.size()));
    // No made-up CO2 of 0 before the sensor has said anything.
    EXPECT_EQ(a.body.find("aerolyn_co2_ppm"), std::string::npos) << a.body;
    EXPECT_EQ(a.body.find("aerolyn_last_stored_reading_timestamp_seconds"), std::string::npos) << a.body;
    EXPECT_EQ(sample_value(a.body, "aerolyn_readings_stored_total"), "0");
    EXPECT_EQ(sample_value(a.body, "aerolyn_readings_refused_total{reason=\"other_id\"}"), "0");
    EXPECT_EQ(sample_value(a.body, "aerolyn_append_failures_total"), "0");
    EXPECT_EQ(sample_value(a.body, "aerolyn_build_info{version=\"" AEROLYN_TEST_VERSION "\"}"), "1");
    RunResult check = promtool_check(a.body);
    EXPECT_EQ(check.status, 0) << check.output << a.body;
}

TEST_F(MetricsTest, counts_each_outcome_and_shows_the_latest_stored_reading) {
    struct Send {
        std::string target;
        int status;
    };
    const std::vector<Send> sends{
        {Reading812, 404},
        {"/?id=CO2_Sensor&leftaxis=900&rightaxis=50&rssi=-60", 404},  // other id
        {"/?id=co2_sensor&leftaxis=12,5&rightaxis=50&rssi=-60", 404},  // not a number
        {"/?id=co2_sensor&leftaxis=900&rightaxis=100&rssi=-60", 404},  // implausible
        {"/?id=co2_sensor&leftaxis=900&rightaxis=50&rssi=", 404},      // plausible, nothing appended
        {"/?id=co2_sensor&leftaxis=900&rightaxis=50&rssi=-" + std::string(ReadingTextMax, '6'),
         404},  // a text longer than a sensor sends
        {"/?id=co2_sensor&leftaxis=640&rightaxis=38.5&rssi=-71", 404},
    };
    for (const auto& s : sends) EXPECT_EQ(f.get(s.target).status, s.status) << s.target;
    ASSERT_EQ(f.data_lines(), 2u) << f.data();

    // The data file refuses the next one: counted, and the latest reading stays the stored one.
    {
        FaultGuard guard(fail_at("write", f.state.paths.DataFile, ENOSPC));
        EXPECT_EQ(f.get("/?id=co2_sensor&leftaxis=999&rightaxis=60&rssi=-50").status, 500);
    }

    const std::string body = metrics().body;
    EXPECT_EQ(sample_value(body, "aerolyn_co2_ppm"), "640") << body;
    EXPECT_EQ(sample_value(body, "aerolyn_humidity_percent"), "38.5");
    EXPECT_EQ(sample_value(body, "aerolyn_signal_dbm"), "-71");
    // The one clock stamps the line (local time) and the figure (UTC) of the same moment.
    EXPECT_EQ(sample_value(body, "aerolyn_last_stored_reading_timestamp_seconds"), "1772362800.000");
    EXPECT_EQ(split_lines(f.data()).back(), "1772366400;640;38.5;-71");
    EXPECT_EQ(sample_value(body, "aerolyn_readings_stored_total"), "2");
    for (const char* reason : {"other_id", "not_a_number", "implausible", "incomplete", "too_long"})
        EXPECT_EQ(sample_value(body, std::string("aerolyn_readings_refused_total{reason=\"") + reason + "\"}"), "1")
            << reason;
    EXPECT_EQ(sample_value(body, "aerolyn_append_failures_total"), "1");
    RunResult check = promtool_check(body);
    EXPECT_EQ(check.status, 0) << check.output << body;

    // A stored reading whose signal is no number leaves the signal out rather than keep an old one.
    EXPECT_EQ(f.get("/?id=co2_sensor&leftaxis=700&rightaxis=40&rssi=weak").status, 404);
    const std::string later = metrics().body;
    EXPECT_EQ(sample_value(later, "aerolyn_co2_ppm"), "700");
    EXPECT_EQ(later.find("aerolyn_signal_dbm"), std::string::npos) << later;
    EXPECT_EQ(promtool_check(later).status, 0);
}

TEST_F(MetricsTest, only_a_get_of_metrics_without_a_query_is_answered_with_the_figures) {
    write_bytes(f.state.paths.ProgramDir / "metrics", "a file of the user's");
    write_bytes(f.state.paths.SettingsFile, "[CO2 Sensor]\r\nDeviceID=co2_sensor\r\n");
    struct Case {
        std::string request;
        bool figures;
        std::string body;  // when not the figures
    };
    const std::vector<Case> cases{
        {"GET /metrics HTTP/1.1\r\n\r\n", true, ""},
        {"get /metrics HTTP/1.0\r\n\r\n", true, ""},
        {"GET /metrics? HTTP/1.1\r\n\r\n", true, ""},
        {"GET /metrics?v=2 HTTP/1.1\r\n\r\n", false, "a file of the user's"},
        {"POST /metrics HTTP/1.1\r\nContent-Length: 0\r\n\r\n", false, "a file of the user's"},
        {"GET /Metrics HTTP/1.1\r\n\r\n", false, ""},
        {"GET /aerolyn-server.ini HTTP/1.1\r\n\r\n", false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.request);
        HttpAnswer a = f.send(c.request);
        if (c.figures) {
            EXPECT_EQ(a.status, 200) << a.raw;
            EXPECT_TRUE(sample_value(a.body, "aerolyn_readings_stored_total")) << a.body;
            EXPECT_EQ(a.body.find("DeviceID"), std::string::npos);
        } else {
            EXPECT_EQ(a.body, c.body) << a.raw;
        }
    }
    EXPECT_EQ(read_bytes(f.state.paths.ProgramDir / "metrics"), "a file of the user's");
}
