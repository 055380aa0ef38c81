// SIGTERM while 8 senders keep the real aerolyn-server busy: every reading in the data file was
// answered, so a sensor that sends again when it hears nothing never stores one twice. The readings
// in flight when the signal lands are counted, to show the stop met readings under way.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "reliability/reliability_support.h"
#include "support/http_client.h"
#include "support/temp_dir.h"

namespace {

using namespace aerolyn::testing;
using namespace std::chrono_literals;

constexpr int Senders = 8;

struct Round {
    int in_flight_at_signal = 0;
    std::size_t stored = 0, acknowledged = 0;
    std::vector<std::string> unanswered_but_stored;
};

Round stop_under_load() {
    TempDir dir;
    const fs::path folder = dir / "prog";
    fs::create_directories(folder / "Data");
    fs::copy_file(fs::path(AEROLYN_APP_DIR) / "aerolyn-server", folder / "aerolyn-server");
    write_bytes(folder / "HighChart-template.htm", chart_template);
    write_bytes(folder / "aerolyn-server.ini", "[CO2 Sensor]\r\nPort=0\r\nDeviceID=co2_sensor\r\nTrimData=0\r\n");
    ChildProcess server({(folder / "aerolyn-server").string()});
    const auto port_text = server.wait_for(std::regex(R"(listening on 0\.0\.0\.0:([0-9]+))"), 30s);
    EXPECT_TRUE(port_text) << server.output();
    if (!port_text) return {};
    const int port = std::stoi(*port_text);

    std::atomic<int> in_flight{0}, sent{0};
    std::atomic<bool> refused{false};
    std::mutex mutex;
    std::set<std::string> acknowledged;  // the left texts whose answer arrived
    std::vector<std::thread> senders;
    for (int s = 0; s < Senders; ++s)
        senders.emplace_back([&, s] {
            for (int i = 0; !refused; ++i) {
                const std::string left = std::to_string(100000 * (s + 1) + i);
                int fd = -1;
                try {
                    fd = connect_loopback(port, 10);
                } catch (const std::runtime_error&) {
                    refused = true;  // the server stopped listening
                    return;
                }
                ++in_flight;
                ++sent;
                send_all(fd, "GET /?id=co2_sensor&leftaxis=" + left + "&rightaxis=45.3&rssi=-67 HTTP/1.1\r\n\r\n");
                const HttpAnswer a = parse_answer(read_to_close(fd));
                ::close(fd);
                --in_flight;
                if (a.answered && a.status != 500) {
                    std::lock_guard lock(mutex);
                    acknowledged.insert(left);
                }
            }
        });
    // Busy for a while, then the signal while every sender has a reading under way.
    while (sent < 400) std::this_thread::sleep_for(1ms);
    Round round;
    round.in_flight_at_signal = in_flight.load();
    ::kill(server.pid(), SIGTERM);
    for (auto& t : senders) t.join();
    const int status = server.kill_and_wait(0);  // it exits by itself; signal 0 only waits
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << server.output();

    std::string problem;
    const auto lines = data_lines(file_bytes(folder / "Data" / "HCData.txt"), problem);
    EXPECT_EQ(problem, "");
    round.stored = lines.size();
    round.acknowledged = acknowledged.size();
    for (const DataLine& l : lines)
        if (!acknowledged.count(l.left)) round.unanswered_but_stored.push_back(l.left);
    return round;
}

TEST(clean_stop, every_stored_reading_was_answered) {
    int rounds_with_readings_in_flight = 0;
    for (int r = 0; r < 5; ++r) {
        const Round round = stop_under_load();
        if (round.in_flight_at_signal > 0) ++rounds_with_readings_in_flight;
        EXPECT_GT(round.stored, 0u);
        EXPECT_TRUE(round.unanswered_but_stored.empty())
            << round.unanswered_but_stored.size() << " of " << round.stored << " stored readings got no answer, "
            << round.in_flight_at_signal << " were in flight at the signal";
        // And none is acknowledged and then lost.
        EXPECT_EQ(round.acknowledged, round.stored);
    }
    EXPECT_GT(rounds_with_readings_in_flight, 0) << "the signal never met a reading under way";
}

}  // namespace
