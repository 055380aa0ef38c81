// A real Prometheus, started on loopback with its own scrape configuration and data folder, scrapes
// the real aerolyn-server and answers a query for the CO2 value that the sensor sent.
#include <gtest/gtest.h>

#include <chrono>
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

}  // namespace

TEST(prometheus, scrapes_the_server_and_answers_the_co2_that_was_sent) {
    TempDir tmp;
    const fs::path prog = tmp / "prog";
    fs::create_directories(prog);
    const fs::path app = AEROLYN_APP_DIR;
    fs::copy_file(app / "aerolyn-server", prog / "aerolyn-server");
    fs::copy_file(app / "HighChart-template.htm", prog / "HighChart-template.htm");
    fs::copy(app / "js", prog / "js", fs::copy_options::recursive);
    write_bytes(prog / "aerolyn-server.ini", "[CO2 Sensor]\r\nPort=0\r\nDeviceID=prom_probe\r\n");

    RunningProgram server({(prog / "aerolyn-server").string()});
    auto port = server.wait_for(std::regex(R"(listening on 0\.0\.0\.0:([0-9]+))"), 30s);
    ASSERT_TRUE(port) << server.output();
    const std::string target = "127.0.0.1:" + *port;
    HttpAnswer sent = http_get(std::stoi(*port), "/?id=prom_probe&leftaxis=812&rightaxis=45.3&rssi=-67");
    ASSERT_EQ(sent.body, "\"Aerolyn\" received: prom_probe,  812,   45.3");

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

    // Prometheus saw the target as up, with the stored reading counted.
    const HttpAnswer stored = query(prometheus_port, "aerolyn_readings_stored_total");
    EXPECT_TRUE(std::regex_search(stored.body, std::regex(R"("value":\[[0-9.]+,"1"\])"))) << stored.raw;

    EXPECT_EQ(prometheus.stop(), 0) << prometheus.output();
    EXPECT_EQ(server.stop(), 0) << server.output();
}
