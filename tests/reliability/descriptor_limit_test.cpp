// The headless program under a low open-file limit, on every core the machine has: senders beside a
// crowd of idle connections that come back as fast as they are closed. Every reading gets an
// answer, the confirmation or a 503 refusal; each confirmed reading is stored and no refused one,
// and the trouble is told once.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "reliability/reliability_support.h"
#include "support/http_client.h"
#include "support/temp_dir.h"

namespace {

using namespace aerolyn::testing;
using namespace std::chrono_literals;

// Runs the real server as a child process with a small descriptor limit and checks its answers
// against what it wrote to disk. One background thread holds the idle connections while the sender
// threads issue readings, each marked by its own rssi, and record the outcome under that key in a
// map shared under a mutex. When the senders are done the server is stopped, and only then are its
// data file and output read. The same rssi then links each answer to the stored line, if there is
// one.
constexpr const char* settings_text = "[CO2 Sensor]\r\nPort=0\r\nDeviceID=co2_sensor\r\nTrimData=0\r\n";
constexpr const char* confirmation = "\"Aerolyn\" received: co2_sensor,  812,   45.3";
constexpr const char* turn_away_notice = "the server turns connections away";

constexpr int Senders = 8;
// Well above the 128 descriptors the server is started with, so the crowd alone can use them up.
constexpr int IdleConnections = 300;
constexpr auto SendFor = 4s;

// Connections that send nothing, each opened again as soon as the server closes it.
class IdleCrowd {
public:
    IdleCrowd(int port, int count) : port_(port), fds_(static_cast<std::size_t>(count), -1) {
        thread_ = std::thread([this] { run(); });
    }
    // The join comes before the closing loop because the thread writes fds_ until it ends. The
    // flag is read only between passes, so a pass under way finishes first.
    ~IdleCrowd() {
        stop_ = true;
        thread_.join();
        for (int fd : fds_)
            if (fd >= 0) ::close(fd);
    }
    // Counts the connections found ended, even when the new connect then fails.
    int reopened() const { return reopened_; }

private:
    void run() {
        while (!stop_) {
            for (int& fd : fds_) {
                if (fd >= 0) {
                    pollfd p{fd, POLLIN, 0};
                    char c;
                    // Nothing pending, or a byte received, means the connection is still open. An
                    // end of stream or an error falls through to the close.
                    if (::poll(&p, 1, 0) == 0 || ::recv(fd, &c, 1, MSG_DONTWAIT) > 0) continue;
                    ::close(fd);
                    ++reopened_;
                }
                try {
                    fd = connect_loopback(port_, 5);
                } catch (const std::exception&) {
                    // An empty slot, tried again on the next pass and skipped by the destructor.
                    fd = -1;
                }
            }
            std::this_thread::sleep_for(5ms);
        }
    }

    const int port_;
    std::vector<int> fds_;
    std::atomic<bool> stop_{false};
    std::atomic<int> reopened_{0};
    std::thread thread_;
};

TEST(descriptor_limit, every_reading_is_answered_and_only_the_confirmed_are_stored) {
    TempDir dir;
    const fs::path folder = dir / "prog";
    fs::create_directories(folder / "js");
    fs::copy_file(fs::path(AEROLYN_APP_DIR) / "aerolyn-server", folder / "aerolyn-server");
    write_bytes(folder / "HighChart-template.htm", chart_template);
    write_bytes(folder / "aerolyn-server.ini", settings_text);
    // The limit is set through prlimit on the server's process, so the test's own many sockets are
    // not held to it.
    ChildProcess server({"/usr/bin/prlimit", "--nofile=128", (folder / "aerolyn-server").string()});
    // Port=0 in the settings lets the system choose a free port, so the real number has to come
    // from the output.
    const auto port_text = server.wait_for(std::regex(R"(listening on 0\.0\.0\.0:([0-9]+))"), 30s);
    ASSERT_TRUE(port_text) << server.output();
    const int port = std::stoi(*port_text);

    enum class Outcome { confirmed, refused, unanswered };
    std::mutex mutex;
    std::map<std::string, Outcome> sent;  // by rssi
    std::map<std::string, std::string> odd;  // answers that are neither, by rssi
    {
        IdleCrowd crowd(port, IdleConnections);
        std::this_thread::sleep_for(200ms);  // the crowd in before the readings
        std::vector<std::thread> senders;
        const auto until = std::chrono::steady_clock::now() + SendFor;
        for (int s = 0; s < Senders; ++s)
            senders.emplace_back([&, s] {
                for (int i = 0; std::chrono::steady_clock::now() < until; ++i) {
                    // Unique across senders while each makes fewer than 100000 requests: sender 2
                    // at i = 5 sends -200005.
                    const std::string rssi = std::to_string(-(s * 100000 + i));
                    HttpAnswer a;
                    try {
                        a = http_exchange(port, "GET /?id=co2_sensor&leftaxis=812&rightaxis=45.3&rssi=" + rssi +
                                                    " HTTP/1.1\r\nHost: localhost\r\n\r\n", 10);
                    } catch (const std::exception& e) {
                        a.raw = std::string("EXC ") + e.what();
                    }
                    Outcome o = Outcome::unanswered;
                    // A stored reading is answered with 404 and this exact body, so the status
                    // alone does not confirm it. Anything else but a 503 stays unanswered.
                    if (a.status == 404 && a.body == confirmation) o = Outcome::confirmed;
                    else if (a.status == 503) o = Outcome::refused;
                    std::lock_guard lock(mutex);
                    sent[rssi] = o;
                    if (o == Outcome::unanswered && !a.raw.empty()) odd[rssi] = a.raw.substr(0, 200);
                }
            });
        // Joined while the crowd still exists, so the pressure lasts until the last answer.
        for (auto& t : senders) t.join();
        EXPECT_GT(crowd.reopened(), 0) << "the idle crowd never pressed on the cap";
    }
    server.kill_and_wait(SIGTERM);
    const std::string output = server.output();
    EXPECT_EQ(fault_report(output), "");

    std::string problem;
    std::set<std::string> stored;
    for (const auto& l : data_lines(file_bytes(folder / "Data" / "HCData.txt"), problem)) stored.insert(l.rssi);
    EXPECT_EQ(problem, "");

    int confirmed = 0, refused = 0, unanswered = 0, stored_unconfirmed = 0, confirmed_lost = 0;
    for (const auto& [rssi, o] : sent) {
        const bool in_file = stored.count(rssi) > 0;
        if (o == Outcome::confirmed) {
            ++confirmed;
            if (!in_file) ++confirmed_lost;
        } else {
            (o == Outcome::refused ? refused : unanswered) += 1;
            // Counts refused and unanswered readings alike: neither may be in the file.
            if (in_file) ++stored_unconfirmed;
        }
    }
    std::cout << sent.size() << " readings: " << confirmed << " confirmed, " << refused << " refused with 503\n";
    EXPECT_GT(confirmed, 0);
    EXPECT_EQ(unanswered, 0) << odd.size() << " with some bytes or a client error" << (odd.empty() ? "" : ", e.g. " + odd.begin()->second);
    EXPECT_EQ(stored_unconfirmed, 0);
    EXPECT_EQ(confirmed_lost, 0);
    // Told once: the trouble lasts the whole run.
    std::size_t told = 0;
    for (auto at = output.find(turn_away_notice); at != std::string::npos; at = output.find(turn_away_notice, at + 1))
        ++told;
    EXPECT_LE(told, 1u) << output;
    // Without a refusal the notice may be absent; with one it must be there exactly once.
    if (refused > 0) {
        EXPECT_EQ(told, 1u) << output;
    }
}

}  // namespace
