// The headless program under abuse over loopback: slow and idle clients, slow readers of a large
// file past the connection cap, oversized and malformed requests, path traversal in every
// spelling, the settings file by other names and links, temporary files a kill left. Each gets its
// documented answer or a closed connection, memory stays bounded (the peak is printed), bodies past
// the request buffer budget are refused, and a genuine reading sent meanwhile is stored.
#include <gtest/gtest.h>
#include <linux/sockios.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <iostream>
#include <thread>

#include "reliability/reliability_support.h"
#include "support/http_client.h"
#include "support/temp_dir.h"

namespace {

using namespace aerolyn::testing;
using namespace std::chrono_literals;

// ThreadSanitizer keeps shadow memory several times the size of what the program touches.
#if defined(__SANITIZE_THREAD__)
constexpr long memory_factor = 8;
#else
constexpr long memory_factor = 1;
#endif

constexpr const char* secret = "TOP-SECRET-OUTSIDE";
constexpr const char* settings_text = "[CO2 Sensor]\r\nPort=0\r\nDeviceID=co2_sensor\r\nTrimData=0\r\n";
constexpr const char* confirmation = "\"Aerolyn\" received: co2_sensor,  812,   45.3";

// Whether the server has closed the connection, without an answer.
bool closed_now(int fd) {
    pollfd p{fd, POLLIN, 0};
    char c;
    return ::poll(&p, 1, 0) > 0 && ::recv(fd, &c, 1, MSG_DONTWAIT) <= 0;
}

// Sends the bytes (optionally closing our sending side), then reads until the server closes.
HttpAnswer send_raw(int port, const std::string& bytes, bool half_close = false) {
    const int fd = connect_loopback(port, 40);
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) break;  // the server has closed on us
        sent += static_cast<std::size_t>(n);
    }
    if (half_close) ::shutdown(fd, SHUT_WR);
    std::string raw;
    char buf[65536];
    for (;;) {
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        raw.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return parse_answer(std::move(raw));
}

// A copy of the program folder with a secret beside it and links pointing in and out.
class abuse : public ::testing::Test {
protected:
    void SetUp() override {
        folder_ = dir_ / "prog";
        fs::create_directories(folder_ / "js");
        fs::copy_file(fs::path(AEROLYN_APP_DIR) / "aerolyn-server", folder_ / "aerolyn-server");
        write_bytes(folder_ / "HighChart-template.htm", chart_template);
        write_bytes(folder_ / "aerolyn-server.ini", settings_text);
        write_bytes(folder_ / "js" / "chart.js", "var chart = 1;\n");
        write_bytes(dir_ / "secret.txt", secret);
        fs::create_directory_symlink(dir_.path(), folder_ / "js" / "out");
        fs::create_symlink(dir_ / "secret.txt", folder_ / "leak.txt");
        fs::create_symlink("aerolyn-server.ini", folder_ / "settings.txt");
        fs::create_symlink("js/chart.js", folder_ / "chart-link.js");
        // The settings file by another name: a hard link, and spellings a FAT stick would open it by.
        fs::create_hard_link(folder_ / "aerolyn-server.ini", folder_ / "hard-link.txt");
        write_bytes(folder_ / "AEROLYN-SERVER.INI", settings_text);
        write_bytes(folder_ / "js" / "Aerolyn.Ini", settings_text);
        // What a kill left: temporary files of a process that is gone, and one of a live process.
        pid_t child = ::fork();
        if (child == 0) ::_exit(0);
        ::waitpid(child, nullptr, 0);
        dead_temp_ = folder_ / (".HighChart.htm.tmp-" + std::to_string(child) + "-0-123456");
        dead_data_temp_ = folder_ / "Data" / (".HCData.txt.tmp-" + std::to_string(child) + "-1-42");
        live_temp_ = folder_ / (".HighChart.htm.tmp-" + std::to_string(::getpid()) + "-0-7");
        fs::create_directories(folder_ / "Data");
        for (const auto& p : {dead_temp_, dead_data_temp_, live_temp_}) write_bytes(p, "<html>half a page");
        server_ = std::make_unique<ChildProcess>(std::vector<std::string>{(folder_ / "aerolyn-server").string()});
        const auto port = server_->wait_for(std::regex(R"(listening on 0\.0\.0\.0:([0-9]+))"), 30s);
        ASSERT_TRUE(port) << server_->output();
        port_ = std::stoi(*port);
    }
    void TearDown() override {
        if (!server_) return;
        std::cout << "server peak resident memory: " << peak_rss_kib(server_->pid()) << " KiB\n";
        server_->kill_and_wait(SIGTERM);
        EXPECT_EQ(fault_report(server_->output()), "");
    }

    // A reading of the configured device; true when it was answered and stored as a whole line.
    ::testing::AssertionResult genuine_reading_stored(const std::string& rssi, const std::string& headers = "") {
        const auto a = http_exchange(port_, "GET /?id=co2_sensor&leftaxis=812&rightaxis=45.3&rssi=" + rssi +
                                                " HTTP/1.1\r\nHost: localhost\r\n" + headers + "\r\n");
        if (a.status != 404 || a.body != confirmation)
            return ::testing::AssertionFailure() << "reading answered " << a.status_line << " " << a.body;
        std::string problem;
        for (const auto& l : data_lines(file_bytes(folder_ / "Data" / "HCData.txt"), problem))
            if (l.left == "812" && l.right == "45.3" && l.rssi == rssi) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "reading " << rssi << " not in the data file " << problem;
    }

    TempDir dir_;
    fs::path folder_, dead_temp_, dead_data_temp_, live_temp_;
    std::unique_ptr<ChildProcess> server_;
    int port_ = 0;
};

TEST_F(abuse, traversal_links_and_the_settings_file_are_never_served) {
    const std::string outside = (dir_ / "secret.txt").string();
    const char* const hidden[] = {
        "/../secret.txt",       "/%2e%2e/secret.txt",         "/%2E%2E%2Fsecret.txt",       "/.%2e/secret.txt",
        "/%252e%252e/secret.txt", "/..\\secret.txt",          "\\..\\secret.txt",           "/..%5csecret.txt",
        "/js/../../secret.txt", "/js/%2e%2e/%2e%2e/secret.txt", "/js/out/secret.txt",        "/js/out/prog/../secret.txt",
        "/leak.txt",            "/aerolyn-server.ini",        "/./aerolyn-server.ini",      "/js/../aerolyn-server.ini",
        "/aerolyn-server%2eini", "/%61erolyn-server.ini",     "//aerolyn-server.ini",       "/settings.txt",
        "/js/out/prog/aerolyn-server.ini", "http://localhost/../secret.txt", "/hard-link.txt",
        "/AEROLYN-SERVER.INI", "/js/Aerolyn.Ini", "/Aerolyn-Server.ini", "/js/../AEROLYN-SERVER.INI",
    };
    std::vector<std::string> targets(std::begin(hidden), std::end(hidden));
    targets.push_back(outside);
    targets.push_back("/" + outside);
    targets.push_back("/.." + outside);
    for (const auto& target : targets) {
        for (const char* method : {"GET", "POST", "HEAD"}) {
            const auto a = send_raw(port_, std::string(method) + " " + target + " HTTP/1.1\r\nContent-Length: 0\r\n\r\n");
            EXPECT_EQ(a.status, 404) << method << " " << target << " -> " << a.status_line;
            EXPECT_EQ(a.raw.find(secret), std::string::npos) << method << " " << target;
            EXPECT_EQ(a.raw.find("DeviceID"), std::string::npos) << method << " " << target;
        }
    }
    // A NUL in the path does not cut it short to a file that exists.
    for (const std::string& target : {std::string("/HighChart.htm\0.txt", 19), std::string("/aerolyn-server.ini\0", 20),
                                     std::string("/leak.txt\0/x", 12)}) {
        const auto a = send_raw(port_, "GET " + target + " HTTP/1.1\r\n\r\n");
        EXPECT_EQ(a.status, 404) << printable(target);
        EXPECT_EQ(a.raw.find(secret), std::string::npos);
    }
    // Not a blanket refusal: files of the folder, links that stay inside and escapes that decode
    // to nothing are served.
    ASSERT_TRUE(genuine_reading_stored("-60"));
    for (const char* target : {"/HighChart.htm", "/HighChart%zz.htm", "/HighChart%00.htm", "/js/chart.js",
                               "/chart-link.js", "/js/./chart.js", "/Data/HCData.txt"}) {
        const auto a = http_get(port_, target);
        EXPECT_EQ(a.status, 200) << target;
        EXPECT_EQ(a.header("connection"), "close") << target;
    }
}

TEST_F(abuse, oversized_and_malformed_requests_are_closed_without_an_answer) {
    struct Case {
        const char* what;
        std::string bytes;
        bool half_close;
    };
    std::string many_headers = "GET / HTTP/1.1\r\n";
    while (many_headers.size() < 70 * 1024) many_headers += "X-Filler: " + std::string(100, 'h') + "\r\n";
    const Case cases[] = {
        {"request line of 70 KiB", "GET /" + std::string(70 * 1024, 'a') + " HTTP/1.1\r\n\r\n", false},
        {"request line of 70 KiB without its end", "GET /" + std::string(70 * 1024, 'a'), false},
        {"headers of 70 KiB", many_headers + "\r\n", false},
        {"one header of 70 KiB", "GET / HTTP/1.1\r\nX-Big: " + std::string(70 * 1024, 'b') + "\r\n\r\n", false},
        {"Content-Length of 2 MiB", "POST / HTTP/1.1\r\nContent-Length: 2097152\r\n\r\n" + std::string(1000, 'c'), false},
        {"Content-Length beyond 64 bits", "POST / HTTP/1.1\r\nContent-Length: 99999999999999999999999\r\n\r\n", false},
        {"body read to the close beyond 1 MiB", "POST / HTTP/1.1\r\n\r\n" + std::string(1100 * 1024, 'd'), true},
        {"Content-Length far beyond the body", "POST / HTTP/1.1\r\nContent-Length: 100000\r\n\r\nid=1", true},
        {"Content-Length beyond the body of a GET", "GET /HighChart.htm HTTP/1.1\r\nContent-Length: 50\r\n\r\nx", true},
        {"request line without a blank", "GET\r\n\r\n", false},
        {"method PUT", "PUT /HighChart.htm HTTP/1.1\r\n\r\n", false},
        {"binary garbage", std::string("\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03 \r\n\r\n", 16), true},
        {"head cut off by the client", "GET /HighChart.htm HTTP/1.1\r\nHost: x", true},
    };
    for (const Case& c : cases) {
        const auto a = send_raw(port_, c.bytes, c.half_close);
        EXPECT_FALSE(a.answered) << c.what << " was answered: " << a.status_line;
        EXPECT_TRUE(genuine_reading_stored(std::to_string(-100 - (&c - cases)))) << "after " << c.what;
    }
    // Still serving files after all that.
    EXPECT_EQ(http_get(port_, "/HighChart.htm").status, 200);
}

TEST_F(abuse, invalid_escapes_vanish_and_the_reading_is_stored_as_decoded) {
    const auto a = http_get(port_, "/?id=co2_sens%zzor&leftaxis=8%zz1%g02&rightaxis=45.3%&rssi=%00-7%");
    EXPECT_EQ(a.status, 404);
    EXPECT_EQ(a.body, confirmation);
    std::string problem;
    const auto lines = data_lines(file_bytes(folder_ / "Data" / "HCData.txt"), problem);
    EXPECT_EQ(problem, "");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].left, "812");
    EXPECT_EQ(lines[0].right, "45.3");
    EXPECT_EQ(lines[0].rssi, "-7");
}

TEST_F(abuse, two_thousand_idle_connections_leave_readings_and_memory_alone) {
    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);
    if (limit.rlim_cur < 2200) GTEST_SKIP() << "the open-file limit (" << limit.rlim_cur << ") is below 2200";

    ASSERT_TRUE(genuine_reading_stored("-1"));
    const long before = current_rss_kib(server_->pid());
    std::vector<int> idle;
    for (int i = 0; i < 2000; ++i) {
        idle.push_back(connect_loopback(port_));
        // Half of them start a request and never finish it.
        if (i % 2) ::send(idle.back(), "GET /HighChart.htm HTT", 22, MSG_NOSIGNAL);
    }
    ASSERT_TRUE(genuine_reading_stored("-2"));
    EXPECT_EQ(http_get(port_, "/HighChart.htm").status, 200);
    const long with_idle = current_rss_kib(server_->pid());
    std::cout << "resident memory " << before << " KiB before, " << with_idle << " KiB with 2000 idle connections ("
              << (with_idle - before) * 1024 / 2000 << " bytes each)\n";
    // Each connection costs a socket and a small buffer, nothing like the request caps.
    EXPECT_LT(with_idle - before, 2000 * 64 * memory_factor);

    // None of them was answered or dropped while under the connection cap.
    int closed = 0;
    for (int fd : idle) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 0) > 0) ++closed;
    }
    EXPECT_EQ(closed, 0);
    for (int fd : idle) ::close(fd);
    ASSERT_TRUE(genuine_reading_stored("-3"));
}

TEST_F(abuse, a_flood_past_the_connection_cap_drops_the_longest_idle_not_the_device) {
    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);
    constexpr int flood = 4096 + 300;
    if (limit.rlim_cur < flood + 200) GTEST_SKIP() << "the open-file limit (" << limit.rlim_cur << ") is below " << flood + 200;

    std::vector<int> idle;
    for (int i = 0; i < flood; ++i) idle.push_back(connect_loopback(port_));
    // Every device reading still gets through, each time at the cost of an idle connection.
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(genuine_reading_stored(std::to_string(-20 - i)));
    // Each I/O thread accepts from its own queue, so the last of the flood may still be on its way in.
    int closed_old = 0, closed_new = 0;
    const auto give_up = std::chrono::steady_clock::now() + 30s;
    do {
        closed_old = closed_new = 0;
        for (int i = 0; i < flood; ++i) {
            pollfd p{idle[static_cast<std::size_t>(i)], POLLIN, 0};
            if (::poll(&p, 1, 0) > 0) ++(i < flood / 2 ? closed_old : closed_new);
        }
    } while (closed_old + closed_new < flood - 4096 && std::chrono::steady_clock::now() < give_up &&
             (std::this_thread::sleep_for(20ms), true));
    std::cout << closed_old + closed_new << " idle connections closed, " << closed_new << " of them among the newer half\n";
    EXPECT_GE(closed_old + closed_new, flood - 4096);
    EXPECT_EQ(closed_new, 0) << "newer connections were dropped before older idle ones";
    for (int fd : idle) ::close(fd);
    ASSERT_TRUE(genuine_reading_stored("-29"));
}

TEST_F(abuse, bodies_in_flight_cost_no_more_than_their_cap) {
    // Each client announces the largest body allowed and sends all of it but the last byte.
    constexpr int clients = 50;
    constexpr std::size_t body = 1024 * 1024;
    const std::string head = "POST /x HTTP/1.1\r\nContent-Length: " + std::to_string(body) + "\r\n\r\n";
    const std::string chunk(64 * 1024, 'b');
    const long before = current_rss_kib(server_->pid());
    std::vector<int> open;
    for (int i = 0; i < clients; ++i) {
        const int fd = connect_loopback(port_);
        ::send(fd, head.data(), head.size(), MSG_NOSIGNAL);
        for (std::size_t sent = 0; sent + 1 < body;) {
            const std::size_t n = std::min(chunk.size(), body - 1 - sent);
            const ssize_t got = ::send(fd, chunk.data(), n, MSG_NOSIGNAL);
            ASSERT_GT(got, 0);
            sent += static_cast<std::size_t>(got);
        }
        open.push_back(fd);
    }
    ASSERT_TRUE(genuine_reading_stored("-4"));
    // The last bytes on their way from the sockets: every one taken by the server's side, and its
    // memory no longer growing.
    EXPECT_TRUE(wait_until([&] {
        for (int fd : open) {
            int unsent = 0;
            if (::ioctl(fd, SIOCOUTQ, &unsent) != 0 || unsent > 0) return false;
        }
        return true;
    }));
    long resident = -1;
    EXPECT_TRUE(wait_until([&] {
        const long now = current_rss_kib(server_->pid());
        const bool settled = now == resident;
        resident = now;
        return settled;
    }));
    const long peak = peak_rss_kib(server_->pid());
    std::cout << "resident memory " << before << " KiB before, peak " << peak << " KiB with " << clients
              << " bodies of 1 MiB in flight\n";
    // A body is held once, not copied or grown past its length.
    EXPECT_LT(peak - before, clients * (1024 + 256) * memory_factor);
    // 50 MiB is within the request buffer budget: none of them was refused.
    int closed = 0;
    for (int fd : open) closed += closed_now(fd) ? 1 : 0;
    EXPECT_EQ(closed, 0);
    for (int fd : open) ::close(fd);
    ASSERT_TRUE(genuine_reading_stored("-5"));
}

TEST_F(abuse, bodies_past_the_buffer_budget_are_refused_and_memory_stays_under_it) {
    // Twice the bodies that fit: 56 MiB of the 64 MiB budget is theirs, the rest kept for heads.
    constexpr int clients = 112, fit = 56;
    constexpr std::size_t body = 1024 * 1024;
    const std::string head = "POST /x HTTP/1.1\r\nContent-Length: " + std::to_string(body) + "\r\n\r\n";
    const std::string chunk(64 * 1024, 'b');
    const long before = current_rss_kib(server_->pid());
    std::vector<int> fds;
    for (int i = 0; i < clients; ++i) {
        const int fd = connect_loopback(port_);
        ::send(fd, head.data(), head.size(), MSG_NOSIGNAL);
        // A refused client finds its connection closed part way.
        for (std::size_t sent = 0; sent + 1 < body;) {
            const ssize_t got = ::send(fd, chunk.data(), std::min(chunk.size(), body - 1 - sent), MSG_NOSIGNAL);
            if (got <= 0) break;
            sent += static_cast<std::size_t>(got);
        }
        fds.push_back(fd);
    }
    ASSERT_TRUE(genuine_reading_stored("-6"));
    int closed = 0;
    for (int round = 0; round < 200 && closed < clients - fit; ++round) {
        std::this_thread::sleep_for(50ms);
        closed = 0;
        for (int fd : fds) closed += closed_now(fd) ? 1 : 0;
    }
    const long peak = peak_rss_kib(server_->pid());
    std::cout << "resident memory " << before << " KiB before, peak " << peak << " KiB with " << clients
              << " bodies of 1 MiB sent, " << clients - closed << " of them held\n";
    EXPECT_EQ(closed, clients - fit);
    // Bodies leave room to the heads: a reading with a browser's cookie still gets in.
    EXPECT_TRUE(genuine_reading_stored("-8", "Cookie: session=" + std::string(2048, 'c') + "\r\n"));
    // Held bodies stay within the budget however many are sent.
    EXPECT_LT(peak - before, (64 + 16) * 1024 * memory_factor);
    for (int fd : fds) ::close(fd);
    ASSERT_TRUE(genuine_reading_stored("-7"));
}

TEST_F(abuse, slow_clients_are_answered_or_dropped_at_the_deadline_while_readings_go_on) {
    // One byte every few seconds; the result of each client.
    struct Trickle {
        Trickle(std::string b, int gap) : bytes(std::move(b)), gap_ms(gap) {}
        std::string bytes;
        int gap_ms;
        bool answered = false;
        std::string answer;
        bool dropped = false;
        std::atomic<int> sent{0};  // bytes sent so far
    };
    Trickle whole{"GET / \n\n", 2000};                                            // done well inside the deadline
    Trickle endless{"GET /HighChart.htm HTTP/1.1\r\nX-Slow: " + std::string(100, 's'), 2000};  // never done
    Trickle beyond{"POST / HTTP/1.1\r\nContent-Length: 100000\r\n\r\nid=1", 0};  // waits for a body that never comes
    auto run = [this](Trickle* t) {
        const int fd = connect_loopback(port_, 45);
        std::string raw;
        const auto give_up = std::chrono::steady_clock::now() + 45s;
        std::size_t next = 0;
        while (std::chrono::steady_clock::now() < give_up) {
            if (next < t->bytes.size()) {
                const std::size_t n = t->gap_ms ? 1 : t->bytes.size();
                if (::send(fd, t->bytes.data() + next, n, MSG_NOSIGNAL) <= 0) {
                    t->dropped = true;
                    break;
                }
                next += n;
                t->sent = static_cast<int>(next);
            }
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, t->gap_ms ? t->gap_ms : 1000) > 0) {
                char buf[4096];
                const ssize_t got = ::recv(fd, buf, sizeof buf, 0);
                if (got <= 0) {
                    t->dropped = raw.empty();
                    break;
                }
                raw.append(buf, static_cast<std::size_t>(got));
            }
        }
        t->answered = !raw.empty();
        t->answer = raw;
        ::close(fd);
    };
    std::thread a(run, &whole), b(run, &endless), c(run, &beyond);
    // Meanwhile the device's readings are answered and stored at once: one after each of the
    // slow but whole request's bytes, while the other two still hang on.
    int stored = 0;
    for (int i = 0; i < 5; ++i) {
        EXPECT_TRUE(wait_until([&] { return whole.sent > i + 1; }, 30s)) << i;
        stored += genuine_reading_stored(std::to_string(-10 - i)) ? 1 : 0;
    }
    a.join();
    b.join();
    c.join();
    EXPECT_EQ(stored, 5);
    EXPECT_TRUE(whole.answered) << "a slow but whole request was not answered";
    EXPECT_EQ(parse_answer(whole.answer).status, 404) << whole.answer;
    EXPECT_TRUE(endless.dropped) << "a never-ending request was kept past the deadline: " << endless.answer;
    EXPECT_FALSE(endless.answered);
    EXPECT_TRUE(beyond.dropped) << "a body that never comes was waited for past the deadline";
    EXPECT_FALSE(beyond.answered);
}

TEST_F(abuse, temporary_files_a_kill_left_are_gone_at_start_and_none_is_served) {
    EXPECT_FALSE(fs::exists(dead_temp_));
    EXPECT_FALSE(fs::exists(dead_data_temp_));
    EXPECT_TRUE(fs::exists(live_temp_)) << "the file of a live process was removed";
    for (const auto& p : {dead_temp_, dead_data_temp_, live_temp_}) {
        std::string target = fs::relative(p, folder_).string();
        target.insert(0, 1, '/');
        const auto a = http_get(port_, target);
        EXPECT_EQ(a.status, 404) << target;
        EXPECT_EQ(a.raw.find("half a page"), std::string::npos) << target;
    }
}

TEST_F(abuse, slow_readers_of_a_large_file_past_the_cap_never_keep_a_reading_out) {
    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);
    constexpr int readers = 6000;
    if (limit.rlim_cur < readers + 200) GTEST_SKIP() << "the open-file limit (" << limit.rlim_cur << ") is below " << readers + 200;

    // Far larger than the socket buffers between server and reader, so every answer stalls part
    // way. The queued answers take much of the machine's TCP memory: ctest runs this test alone.
    write_bytes(folder_ / "big.bin", std::string(1536 * 1024, 'b'));
    // Each asks for the file and then reads nothing, through a receive window of a few KB set
    // before connecting, so that the kernel's buffers stay small for the rest of the machine.
    std::vector<int> slow;
    for (int i = 0; i < readers; ++i) {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        ASSERT_GE(fd, 0);
        const int small = 2048;
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(port_));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0) << std::strerror(errno);
        ::send(fd, "GET /big.bin HTTP/1.1\r\n\r\n", 26, MSG_NOSIGNAL);
        slow.push_back(fd);
    }
    // The readers beyond the cap have each made an earlier one give way; so does the reading.
    for (int i = 0; i < 3; ++i) {
        const auto before = std::chrono::steady_clock::now();
        ASSERT_TRUE(genuine_reading_stored(std::to_string(-40 - i)));
        std::cout << "reading answered after "
                  << std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - before).count()
                  << " ms with " << readers << " slow readers connected\n";
    }
    int closed = 0;
    for (int fd : slow) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR))) ++closed;
    }
    std::cout << closed << " slow readers closed\n";
    for (int fd : slow) ::close(fd);
    ASSERT_TRUE(genuine_reading_stored("-49"));
}

}  // namespace
