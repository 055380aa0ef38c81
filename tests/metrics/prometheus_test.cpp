// A real Prometheus, started on loopback with its own scrape configuration and data folder, scrapes
// the real aerolyn-server and answers a query for the CO2 value that the sensor sent, the first
// sensor's unlabelled and a room's by its room label.
#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <regex>
#include <string>
#include <thread>

#include "install/process.h"
#include "metrics/metrics_support.h"
#include "support/held_port.h"
#include "support/http_client.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;
using namespace aerolyn::testing;
using namespace std::chrono_literals;

namespace {

HttpAnswer query(int port, const std::string& expression) {
    return http_exchange(port, "GET /api/v1/query?query=" + expression +
                                   " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
}

// A program folder of its own under tmp: the built program, its template and its scripts.
fs::path program_folder(const TempDir& tmp) {
    const fs::path prog = tmp / "prog";
    fs::create_directories(prog);
    const fs::path app = AEROLYN_APP_DIR;
    fs::copy_file(app / "aerolyn-server", prog / "aerolyn-server");
    fs::copy_file(app / "HighChart-template.htm", prog / "HighChart-template.htm");
    fs::copy(app / "js", prog / "js", fs::copy_options::recursive);
    return prog;
}

}  // namespace

TEST(prometheus, scrapes_the_server_and_answers_the_co2_that_was_sent) {
    TempDir tmp;
    const fs::path prog = program_folder(tmp);
    write_bytes(prog / "aerolyn-server.ini",
                "[CO2 Sensor]\r\nPort=0\r\nDeviceID=prom_probe\r\n\r\n[Room Bedroom]\r\nDeviceID=prom_bed\r\n");

    RunningProgram server({(prog / "aerolyn-server").string()});
    auto port = server.wait_for(std::regex(R"(listening on 0\.0\.0\.0:([0-9]+))"), 30s);
    ASSERT_TRUE(port) << server.output();
    const std::string target = "127.0.0.1:" + *port;
    HttpAnswer sent = http_get(std::stoi(*port), "/?id=prom_probe&leftaxis=812&rightaxis=45.3&rssi=-67");
    ASSERT_EQ(sent.body, "\"Aerolyn\" received: prom_probe,  812,   45.3");
    ASSERT_EQ(http_get(std::stoi(*port), "/?id=prom_bed&leftaxis=1520&rightaxis=51&rssi=-70").status, 404);

    const HttpAnswer own = http_get(std::stoi(*port), "/metrics");
    RunResult check = promtool_check(own.body);
    EXPECT_EQ(check.status, 0) << check.output << own.body;

    write_bytes(tmp / "prometheus.yml",
                "global:\n"
                "  scrape_interval: 1s\n"
                "scrape_configs:\n"
                "  - job_name: aerolyn\n"
                "    static_configs:\n"
                "      - targets: [\"" + target + "\"]\n");
    // Prometheus cannot be told to take any port; it listens with SO_REUSEADDR, so ours can be kept.
    const HeldPort spare_port = HeldPort::reserved(INADDR_LOOPBACK);
    const int prometheus_port = spare_port.port();
    RunningProgram prometheus({"prometheus", "--config.file=" + (tmp / "prometheus.yml").string(),
                               "--storage.tsdb.path=" + (tmp / "tsdb").string(),
                               "--web.listen-address=127.0.0.1:" + std::to_string(prometheus_port)});
    ASSERT_TRUE(prometheus.wait_for(std::regex("Server is ready to receive web requests"), 60s)) << prometheus.output();

    // The first scrape comes within a scrape interval or two of the start.
    const std::regex answered(R"("job":"aerolyn"\},"value":\[[0-9.]+,"812"\])");
    HttpAnswer a;
    const auto until = std::chrono::steady_clock::now() + 60s;
    while (!std::regex_search((a = query(prometheus_port, "aerolyn_co2_ppm")).body, answered) &&
           std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(200ms);
    EXPECT_TRUE(std::regex_search(a.body, answered)) << a.raw << "\n" << prometheus.output();
    // The room's series beside it, picked by its label; the first sensor's alone by no label.
    const HttpAnswer room = query(prometheus_port, "aerolyn_co2_ppm%7Broom%3D%22Bedroom%22%7D");
    EXPECT_TRUE(std::regex_search(room.body, std::regex(R"("job":"aerolyn","room":"Bedroom"\},"value":\[[0-9.]+,"1520"\])")))
        << room.raw;
    const HttpAnswer first = query(prometheus_port, "aerolyn_co2_ppm%7Broom%3D%22%22%7D");
    EXPECT_TRUE(std::regex_search(first.body, answered)) << first.raw;
    EXPECT_EQ(first.body.find("Bedroom"), std::string::npos) << first.raw;

    // Prometheus saw the target as up, with the stored reading counted.
    const HttpAnswer stored = query(prometheus_port, "aerolyn_readings_stored_total%7Broom%3D%22%22%7D");
    EXPECT_TRUE(std::regex_search(stored.body, std::regex(R"("value":\[[0-9.]+,"1"\])"))) << stored.raw;

    EXPECT_EQ(prometheus.stop(), 0) << prometheus.output();
    EXPECT_EQ(server.stop(), 0) << server.output();
}

// After a restart with a quiet sensor, the data file's latest reading sets the gauges with its own
// time, so the README's alert fires and the program's own figures are there.
TEST(prometheus, after_a_restart_the_latest_stored_reading_and_the_quiet_are_scraped) {
    TempDir tmp;
    const fs::path prog = program_folder(tmp);
    fs::create_directories(prog / "Data");
    write_bytes(prog / "aerolyn-server.ini", "[CO2 Sensor]\r\nPort=0\r\nDeviceID=prom_probe\r\n");
    // Stamps are local wall-clock seconds taken as UTC: an hour ago, then a torn line.
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    const long long hour_ago = static_cast<long long>(now) + local.tm_gmtoff - 3600;
    write_bytes(prog / "Data" / "HCData.txt", std::to_string(hour_ago - 60) + ";700;40;-60\r\n" +
                                                  std::to_string(hour_ago) + ";1234;41.5;-61\r\n17");

    RunningProgram server({(prog / "aerolyn-server").string()});
    auto port = server.wait_for(std::regex(R"(listening on 0\.0\.0\.0:([0-9]+))"), 30s);
    ASSERT_TRUE(port) << server.output();
    const HttpAnswer own = http_get(std::stoi(*port), "/metrics");
    EXPECT_EQ(promtool_check(own.body).status, 0) << own.body;
    EXPECT_EQ(sample_value(own.body, "aerolyn_co2_ppm"), "1234") << own.body;
    EXPECT_EQ(sample_value(own.body, "aerolyn_humidity_percent"), "41.5") << own.body;
    EXPECT_EQ(sample_value(own.body, "aerolyn_signal_dbm"), "-61") << own.body;
    EXPECT_EQ(sample_value(own.body, "aerolyn_last_stored_reading_timestamp_seconds"), std::to_string(now - 3600) + ".000")
        << own.body;
    EXPECT_EQ(sample_value(own.body, "aerolyn_sensor_quiet"), "1") << own.body;
    EXPECT_EQ(sample_value(own.body, "aerolyn_readings_stored_total"), "0") << own.body;
    for (const char* figure : {"aerolyn_chart_page_failures_total", "aerolyn_failed_accepts_total", "process_start_time_seconds",
                               "process_resident_memory_bytes", "process_open_fds", "process_max_fds"})
        EXPECT_TRUE(sample_value(own.body, figure)) << figure << "\n" << own.body;
    const double started = std::stod(sample_value(own.body, "process_start_time_seconds").value_or("0"));
    EXPECT_NEAR(started, static_cast<double>(now), 120.0);
    EXPECT_GT(std::stoull(sample_value(own.body, "process_resident_memory_bytes").value_or("0")), 1000000u);
    // No broker set: no connection figure at all.
    EXPECT_FALSE(sample_value(own.body, "aerolyn_mqtt_connected")) << own.body;

    // HEAD is answered like GET, without the body.
    const HttpAnswer head = http_exchange(std::stoi(*port), "HEAD /metrics HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_EQ(head.status, 200) << head.raw;
    EXPECT_EQ(head.body, "");
    EXPECT_EQ(head.header("content-type"), own.header("content-type"));

    write_bytes(tmp / "prometheus.yml", "global:\n  scrape_interval: 1s\nscrape_configs:\n  - job_name: aerolyn\n"
                                        "    static_configs:\n      - targets: [\"127.0.0.1:" + *port + "\"]\n");
    const HeldPort spare_port = HeldPort::reserved(INADDR_LOOPBACK);
    RunningProgram prometheus({"prometheus", "--config.file=" + (tmp / "prometheus.yml").string(),
                               "--storage.tsdb.path=" + (tmp / "tsdb").string(),
                               "--web.listen-address=127.0.0.1:" + std::to_string(spare_port.port())});
    ASSERT_TRUE(prometheus.wait_for(std::regex("Server is ready to receive web requests"), 60s)) << prometheus.output();
    const std::regex fired(R"("job":"aerolyn"\},"value":\[[0-9.]+,"(3[6-9]|[4-9])[0-9]{2}(\.[0-9]+)?"\])");
    HttpAnswer a;
    const auto until = std::chrono::steady_clock::now() + 60s;
    while (!std::regex_search((a = query(spare_port.port(), "time()-aerolyn_last_stored_reading_timestamp_seconds>600")).body, fired) &&
           std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(200ms);
    EXPECT_TRUE(std::regex_search(a.body, fired)) << a.raw;
    const HttpAnswer quiet = query(spare_port.port(), "aerolyn_sensor_quiet");
    EXPECT_TRUE(std::regex_search(quiet.body, std::regex(R"("value":\[[0-9.]+,"1"\])"))) << quiet.raw;
    EXPECT_EQ(prometheus.stop(), 0) << prometheus.output();
    EXPECT_EQ(server.stop(), 0) << server.output();
}

// The README's Grafana queries, as a real Prometheus answers them, and the shipped rules loaded
// there: a program that stops is told down (pending, until the rule's two minutes have passed).
TEST(prometheus, the_grafana_queries_name_every_room_and_a_stopped_program_is_told_down) {
    TempDir tmp;
    const fs::path prog = program_folder(tmp);
    write_bytes(prog / "aerolyn-server.ini",
                "[CO2 Sensor]\r\nPort=0\r\nDeviceID=prom_probe\r\n\r\n[Room Bedroom]\r\nDeviceID=prom_bed\r\n");
    RunningProgram server({(prog / "aerolyn-server").string()});
    auto port = server.wait_for(std::regex(R"(listening on 0\.0\.0\.0:([0-9]+))"), 30s);
    ASSERT_TRUE(port) << server.output();
    http_get(std::stoi(*port), "/?id=prom_probe&leftaxis=812&rightaxis=45.3&rssi=-67");
    http_get(std::stoi(*port), "/?id=prom_bed&leftaxis=1520&rightaxis=51&rssi=-70");

    write_bytes(tmp / "prometheus.yml", "global:\n  scrape_interval: 1s\n  evaluation_interval: 1s\nrule_files:\n  - " +
                                            std::string(AEROLYN_SOURCE_DIR) + "/packaging/prometheus/aerolyn-rules.yml\n"
                                            "scrape_configs:\n  - job_name: aerolyn\n"
                                            "    static_configs:\n      - targets: [\"127.0.0.1:" + *port + "\"]\n");
    const HeldPort spare_port = HeldPort::reserved(INADDR_LOOPBACK);
    RunningProgram prometheus({"prometheus", "--config.file=" + (tmp / "prometheus.yml").string(),
                               "--storage.tsdb.path=" + (tmp / "tsdb").string(),
                               "--web.listen-address=127.0.0.1:" + std::to_string(spare_port.port())});
    ASSERT_TRUE(prometheus.wait_for(std::regex("Server is ready to receive web requests"), 60s)) << prometheus.output();
    const auto answers = [&](const std::string& expression, const std::regex& answer) {
        HttpAnswer a;
        const auto until = std::chrono::steady_clock::now() + 60s;
        while (!std::regex_search((a = query(spare_port.port(), expression)).body, answer) && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(200ms);
        EXPECT_TRUE(std::regex_search(a.body, answer)) << expression << "\n" << a.raw;
        return a.body;
    };
    // CO2 by room, the first sensor named: label_replace(aerolyn_co2_ppm, "room", "Living room", "room", "")
    const std::string co2 = answers("label_replace(aerolyn_co2_ppm,%22room%22,%22Living%20room%22,%22room%22,%22%22)",
                                    std::regex(R"("room":"Living room"\},"value":\[[0-9.]+,"812"\])"));
    EXPECT_TRUE(std::regex_search(co2, std::regex(R"("room":"Bedroom"\},"value":\[[0-9.]+,"1520"\])"))) << co2;
    // Readings per second by room: sum by (room) (rate(aerolyn_readings_stored_total[5m])), the
    // first sensor's as room="" until named the same way.
    const std::string rate = answers("sum%20by%20(room)%20(rate(aerolyn_readings_stored_total%5B5m%5D))",
                                     std::regex(R"("metric":\{"room":"Bedroom"\},"value":\[[0-9.]+,"[0-9.e+-]+"\])"));
    EXPECT_TRUE(std::regex_search(rate, std::regex(R"("metric":\{\},"value")"))) << rate;

    EXPECT_EQ(server.stop(), 0) << server.output();
    answers("ALERTS%7Balertname%3D%22AerolynDown%22%7D",
            std::regex(R"("alertname":"AerolynDown","alertstate":"pending","instance":"127\.0\.0\.1:[0-9]+","job":"aerolyn")"));
    EXPECT_EQ(prometheus.stop(), 0) << prometheus.output();
}
