// The HTTP server over loopback: binding and its failure texts, start and stop cycles, the caps on
// head and body, the request deadline, the connection cap, and large files streamed whole.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/resource.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "base/error.h"
#include "server_fixture.h"
#include "support/throws.h"

using namespace aerolyn;
using namespace aerolyn::testing;
using namespace std::chrono_literals;

namespace {

// A machine busy with other loopback traffic may briefly run short of ports: try again a while.
int connect_patiently(int port) {
    for (int attempt = 0;; ++attempt) {
        try {
            return connect_loopback(port);
        } catch (const std::runtime_error&) {
            if (attempt == 200) throw;
            std::this_thread::sleep_for(50ms);
        }
    }
}

// Whether every thread of this process but the caller is sleeping (state S in /proc).
bool other_threads_asleep() {
    const std::string self = std::to_string(::gettid());
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        if (task.path().filename() == self) continue;
        std::ifstream in(task.path() / "stat");
        std::string stat((std::istreambuf_iterator<char>(in)), {});
        auto paren = stat.rfind(')');
        if (paren == std::string::npos || paren + 2 >= stat.size() || stat[paren + 2] != 'S') return false;
    }
    return true;
}

// Every descriptor but `spare` taken, under a soft limit of 512 so that it goes quickly; the limit
// and the descriptors come back at release(), or at the end of the test if an assertion left early.
class DescriptorsUsedUp {
public:
    explicit DescriptorsUsedUp(int spare = 0) {
        // A thread that starts up while no descriptor is left trips the sanitizers, whose checks
        // need a pipe: every other thread must be asleep in its wait first.
        if (!eventually(other_threads_asleep)) throw std::runtime_error("the server's threads never settled");
        if (::getrlimit(RLIMIT_NOFILE, &saved_) != 0) throw std::runtime_error("getrlimit failed");
        rlimit limit = saved_;
        limit.rlim_cur = 512;
        if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) throw std::runtime_error("setrlimit failed");
        for (int fd; (fd = ::dup(0)) >= 0;) hogs_.push_back(fd);
        for (; spare > 0 && !hogs_.empty(); --spare) {
            ::close(hogs_.back());
            hogs_.pop_back();
        }
    }
    ~DescriptorsUsedUp() { release(); }
    DescriptorsUsedUp(const DescriptorsUsedUp&) = delete;
    DescriptorsUsedUp& operator=(const DescriptorsUsedUp&) = delete;

    // Whether the old limit is back.
    bool release() {
        if (released_) return restored_;
        released_ = true;
        for (int fd : hogs_) ::close(fd);
        hogs_.clear();
        restored_ = ::setrlimit(RLIMIT_NOFILE, &saved_) == 0;
        return restored_;
    }

private:
    rlimit saved_{};
    std::vector<int> hogs_;
    bool released_ = false, restored_ = false;
};

}  // namespace

TEST(server, fails_with_the_bind_texts) {
    ServerFixture f;
    HttpServer second(f.handler);
    EXPECT_EQ(thrown_text<Error>([&] { second.start(f.port()); }), "Could not bind socket. Address and port are already in use.");
    EXPECT_FALSE(second.active());
    EXPECT_EQ(second.bound_port(), 0);
    for (int bad : {-1, 65536, 2147483647})
        EXPECT_EQ(thrown_text<Error>([&] { second.start(bad); }), "Socket Error # 22\r\nInvalid argument") << bad;
    EXPECT_FALSE(second.active());
    EXPECT_EQ(f.get("/missing").status, 404);  // the first one is unharmed
}

TEST(server, starts_and_stops_any_number_of_times_on_one_port) {
    ServerFixture f;
    const int port = f.port();
    for (int i = 0; i < 5; ++i) {
        f.server.stop();
        EXPECT_FALSE(f.server.active());
        EXPECT_THROW(http_get(port, "/"), std::runtime_error);  // nobody listens
        f.server.start(port);
        EXPECT_TRUE(f.server.active());
        EXPECT_EQ(f.server.bound_port(), port);
        EXPECT_EQ(f.get("/missing").status, 404);
    }
    f.server.start(port);  // while active: nothing happens
    f.server.stop();
    f.server.stop();  // while inactive: nothing happens
    EXPECT_FALSE(f.server.active());
}

TEST(server, answers_on_ipv6_too_where_the_machine_has_it) {
    if (!has_ipv6_loopback()) GTEST_SKIP() << "no IPv6 loopback here";
    ServerFixture f;
    ASSERT_TRUE(f.server.listens_ipv6());
    auto get6 = [&](const std::string& target) {
        const int fd = connect_loopback6(f.port());
        send_all(fd, "GET " + target + " HTTP/1.1\r\nHost: [::1]\r\n\r\n");
        HttpAnswer a = parse_answer(read_to_close(fd));
        ::close(fd);
        return a;
    };
    EXPECT_EQ(get6("/?id=co2_sensor&leftaxis=812&rightaxis=45.3&rssi=-67").body, "\"Aerolyn\" received: co2_sensor,  812,   45.3");
    EXPECT_EQ(get6("/missing").status, 404);
    EXPECT_EQ(f.get("/missing").status, 404);

    // Stopped, neither socket listens; started again, both do.
    const int port = f.port();
    f.server.stop();
    EXPECT_FALSE(f.server.listens_ipv6());
    EXPECT_THROW(connect_loopback6(port), std::runtime_error);
    f.server.start(port);
    EXPECT_TRUE(f.server.listens_ipv6());
    EXPECT_EQ(get6("/missing").status, 404);
}

TEST(server, a_port_held_on_ipv6_alone_still_listens_on_ipv4) {
    if (!has_ipv6_loopback()) GTEST_SKIP() << "no IPv6 loopback here";
    ServerFixture f;
    const int port = f.port();
    f.server.stop();
    // Another program on [::]:port, IPv6 only.
    const int other = ::socket(AF_INET6, SOCK_STREAM, 0);
    const int on = 1;
    ::setsockopt(other, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_port = htons(static_cast<uint16_t>(port));
    ASSERT_EQ(::bind(other, reinterpret_cast<sockaddr*>(&a), sizeof a), 0) << std::strerror(errno);
    ASSERT_EQ(::listen(other, 1), 0);
    f.server.start(port);
    EXPECT_TRUE(f.server.active());
    EXPECT_FALSE(f.server.listens_ipv6());
    EXPECT_EQ(f.get("/missing").status, 404);
    ::close(other);
}

TEST(server, answers_within_a_wait_only_while_its_threads_serve) {
    ServerFixture f;
    EXPECT_TRUE(f.server.answers_within(std::chrono::seconds(30)));
    bool ran = false;
    EXPECT_TRUE(f.server.answers_within(std::chrono::seconds(30), [&ran] { ran = true; }));
    EXPECT_TRUE(ran);
    // A handler stuck on DataLock: no answer, and the server answers again once it is free.
    {
        std::unique_lock held(f.state.DataLock);
        EXPECT_FALSE(f.server.answers_within(std::chrono::milliseconds(200), [&f] { std::lock_guard l(f.state.DataLock); }));
    }
    EXPECT_TRUE(f.server.answers_within(std::chrono::seconds(30)));
    f.server.stop();
    EXPECT_FALSE(f.server.answers_within(std::chrono::seconds(1)));
}

TEST(server, stop_closes_idle_connections) {
    ServerFixture f;
    int idle = connect_loopback(f.port());
    send_all(idle, "GET / HT");
    ASSERT_TRUE(eventually([&] { return f.server.open_connections() == 1; }));
    auto before = std::chrono::steady_clock::now();
    f.server.stop();
    EXPECT_LT(std::chrono::steady_clock::now() - before, 4s);  // nothing held the stop up
    EXPECT_TRUE(closed_within(idle, 5s));
    ::close(idle);
}

TEST(server, closes_past_the_head_cap_without_touching_state) {
    ServerFixture f;
    std::string head = std::string(Reading812) + " HTTP/1.1\r\nX-Pad: " + std::string(70 * 1024, 'a') + "\r\n\r\n";
    auto a = f.send("GET " + head);
    EXPECT_FALSE(a.answered);
    EXPECT_EQ(f.state.reading.get().LeftText, "");
    EXPECT_FALSE(std::filesystem::exists(f.state.paths.DataFile));
    // Just under the cap is fine.
    std::string fits = "GET /missing HTTP/1.1\r\nX-Pad: " + std::string(60 * 1024, 'a') + "\r\n\r\n";
    EXPECT_EQ(f.send(fits).status, 404);
}

TEST(server, closes_past_the_body_cap) {
    ServerLimits limits;
    limits.body_max = 1024;
    ServerFixture f(limits);
    EXPECT_FALSE(f.send("POST /x HTTP/1.1\r\nContent-Length: 2000\r\n\r\n").answered);
    EXPECT_FALSE(f.send("POST /x HTTP/1.1\r\nContent-Length: 99999999999\r\n\r\n").answered);
    EXPECT_FALSE(f.send("POST /x HTTP/1.1\r\n\r\n" + std::string(5000, 'b')).answered);
    EXPECT_EQ(f.send("POST /x HTTP/1.1\r\nContent-Length: 1024\r\n\r\n" + std::string(1024, 'b')).status, 404);
}

TEST(server, answers_a_body_length_in_doubt_with_400_at_once_and_stores_nothing) {
    ServerFixture f;
    const std::string reading = "POST " + std::string(Reading812) + " HTTP/1.1\r\n";
    for (const char* framing : {"Content-Length: 5\r\nContent-Length: 6\r\n", "Content-Length: 5\r\nTransfer-Encoding: chunked\r\n",
                                "Transfer-Encoding: chunked\r\n", "Content-Length: -1\r\n", "Content-Length: +5\r\n",
                                "Content-Length: 5, 6\r\n"}) {
        // The client keeps its side open: the answer comes on the head alone, body or not behind it.
        for (const std::string body : {"", "12345"}) {
            int fd = connect_loopback(f.port());
            send_all(fd, reading + framing + "\r\n" + body);
            auto a = parse_answer(read_to_close(fd));
            ::close(fd);
            EXPECT_EQ(a.status, 400) << framing;
            EXPECT_EQ(a.header("content-type"), "text/plain; charset=utf-8") << framing;
            EXPECT_FALSE(a.body.empty()) << framing;
        }
    }
    auto head = f.send("HEAD / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n");
    EXPECT_EQ(head.status, 400);
    EXPECT_EQ(head.body, "");
    EXPECT_EQ(f.state.reading.get().LeftText, "");
    EXPECT_FALSE(std::filesystem::exists(f.state.paths.DataFile));
    // The same length said twice is one length.
    auto same = f.send("POST /missing HTTP/1.1\r\nContent-Length: 3, 3\r\n\r\na=b");
    EXPECT_EQ(same.status, 404);
}

TEST(server, reads_a_post_without_length_until_the_client_closes_its_side) {
    ServerFixture f;
    write_bytes(f.state.paths.ProgramDir / "page.htm", "page");
    int fd = connect_loopback(f.port());
    send_all(fd, "POST /page.htm HTTP/1.1\r\nContent-Type: application/x-www-form-urlencoded\r\n\r\nid=co2_sensor");
    ::shutdown(fd, SHUT_WR);
    auto a = parse_answer(read_to_close(fd));
    ::close(fd);
    EXPECT_EQ(a.status, 200);
    EXPECT_EQ(a.body, "page");
}

TEST(server, closes_a_client_that_sends_too_little_in_time) {
    ServerLimits limits;
    limits.request_deadline = 1s;
    ServerFixture f(limits);
    int silent = connect_loopback(f.port());
    int slow = connect_loopback(f.port());
    send_all(slow, "GET /?id=co2_sensor&leftaxis=812&rightaxis=45.3&rssi=-67 HTTP/1.1\r\n");
    EXPECT_TRUE(closed_within(silent, 20s));
    EXPECT_TRUE(closed_within(slow, 20s));
    ::close(silent);
    ::close(slow);
    EXPECT_EQ(f.state.reading.get().LeftText, "");
    EXPECT_TRUE(eventually([&] { return f.server.open_connections() == 0; }));
    EXPECT_EQ(f.get("/missing").status, 404);  // a prompt client is still answered
}

TEST(server, drops_a_client_that_stops_reading_the_answer) {
    ServerLimits limits;
    limits.request_deadline = 1s;
    ServerFixture f(limits);
    write_bytes(f.state.paths.ProgramDir / "huge.bin", std::string(64 * 1024 * 1024, 'h'));
    int reader = connect_loopback(f.port());
    int small = 4096;
    ::setsockopt(reader, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    send_all(reader, "GET /huge.bin HTTP/1.1\r\n\r\n");
    ASSERT_TRUE(eventually([&] { return f.server.open_connections() == 1; }));
    // 64 MiB cannot pass a reader that reads nothing: the count falls only if the server gives up.
    EXPECT_TRUE(eventually([&] { return f.server.open_connections() == 0; }));
    ::close(reader);
}

TEST(server, a_new_connection_past_the_cap_closes_the_longest_waiting_one) {
    ServerLimits limits;
    limits.max_connections = 4;
    ServerFixture f(limits);
    std::vector<int> idle;
    for (int i = 0; i < 4; ++i) {
        idle.push_back(connect_loopback(f.port()));
        send_all(idle.back(), "GET /");
        // Accept order decides who is oldest.
        ASSERT_TRUE(eventually([&] { return f.server.open_connections() == idle.size(); }));
    }
    auto a = f.get(Reading812);
    EXPECT_EQ(a.status, 404);
    EXPECT_EQ(f.data_lines(), 1u);
    EXPECT_TRUE(closed_within(idle[0], 10s));
    for (std::size_t i = 1; i < idle.size(); ++i) EXPECT_FALSE(closed_within(idle[i], 100ms)) << i;
    // The survivors still get their answer.
    send_all(idle[1], "missing HTTP/1.1\r\n\r\n");
    EXPECT_EQ(parse_answer(read_to_close(idle[1])).status, 404);
    for (int fd : idle) ::close(fd);
}

// A stored reading's answer is begun by the store; a file larger than the socket takes at once
// is written on by the I/O thread as the client reads, and a client that stops reading is dropped.
TEST(server, a_reading_answered_with_a_large_file_gets_it_whole_or_is_dropped_when_it_stops_reading) {
    ServerLimits limits;
    limits.request_deadline = 1s;
    ServerFixture f(limits);
    // More than the kernel's largest socket buffers hold at once.
    std::string big(10 * 1024 * 1024 + 3, '\0');
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 13 % 251);
    write_bytes(f.state.paths.ProgramDir / "big.bin", big);
    const std::string request = "GET /big.bin?id=co2_sensor&leftaxis=812&rightaxis=45.3&rssi=-67 HTTP/1.1\r\n\r\n";
    const int small = 4096, reading = 64 * 1024;

    const int reader = connect_loopback(f.port());
    ::setsockopt(reader, SOL_SOCKET, SO_RCVBUF, &reading, sizeof reading);
    send_all(reader, request);
    ASSERT_TRUE(eventually([&] { return f.data_lines() == 1; }));
    // The socket fills while nothing is read: what waits in it stops growing.
    int waiting = -1;
    ASSERT_TRUE(eventually([&] {
        int now = 0;
        ::ioctl(reader, FIONREAD, &now);
        std::swap(now, waiting);
        return waiting > 0 && waiting == now;
    }));
    const HttpAnswer a = parse_answer(read_to_close(reader));
    ::close(reader);
    EXPECT_EQ(a.status, 200);
    EXPECT_TRUE(a.body == big) << a.body.size();

    const int stalled = connect_loopback(f.port());
    ::setsockopt(stalled, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    send_all(stalled, request);
    ASSERT_TRUE(eventually([&] { return f.data_lines() == 2; }));
    // 10 MiB cannot pass a reader that reads nothing: the count falls only if the server gives up.
    EXPECT_TRUE(eventually([&] { return f.server.open_connections() == 0; }));
    ::close(stalled);
}

TEST(server, streams_a_large_file_whole_and_a_head_answer_without_it) {
    ServerFixture f;
    std::string big(3 * 1024 * 1024 + 17, '\0');
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7 % 251);
    write_bytes(f.state.paths.ProgramDir / "big.bin", big);
    auto a = f.get("/big.bin");
    EXPECT_EQ(a.status, 200);
    EXPECT_EQ(a.header("content-length"), std::to_string(big.size()));
    EXPECT_TRUE(a.body == big);

    auto head = f.send("HEAD /big.bin HTTP/1.1\r\n\r\n");
    EXPECT_EQ(head.status, 200);
    EXPECT_EQ(head.header("content-length"), std::to_string(big.size()));
    EXPECT_EQ(head.body, "");

    write_bytes(f.state.paths.ProgramDir / "empty.txt", "");
    auto empty = f.get("/empty.txt");
    EXPECT_EQ(empty.status, 200);
    EXPECT_EQ(empty.header("content-length"), "0");
}

TEST(server, a_reading_gets_through_while_2000_idle_connections_stay_open) {
    ServerFixture f;
    std::vector<int> idle;
    for (int i = 0; i < 2000; ++i) {
        idle.push_back(connect_patiently(f.port()));
        send_all(idle.back(), "GET /?id=co2_sensor&leftaxis=1");
    }
    ASSERT_TRUE(eventually([&] { return f.server.open_connections() == idle.size(); }, 60s));
    auto a = f.get(Reading812);
    EXPECT_EQ(a.status, 404);
    EXPECT_EQ(a.body, "\"Aerolyn\" received: co2_sensor,  812,   45.3");
    EXPECT_EQ(f.data_lines(), 1u);
    // None of them was dropped (the reading's own connection leaves the count just after its answer).
    EXPECT_TRUE(eventually([&] { return f.server.open_connections() == idle.size(); }));
    for (int fd : idle) EXPECT_FALSE(closed_within(fd, 0ms));
    for (int fd : idle) ::close(fd);
}

TEST(server, keeps_listening_through_running_out_of_descriptors) {
    ServerFixture f;
    // A first call of the handler's and the events' methods has UBSan check their objects through a
    // pipe, which cannot be made while no descriptor is left: a reading makes those checks now.
    f.get(Reading812);
    // Use up every descriptor but one, which the client takes: the server's accept then fails.
    DescriptorsUsedUp used_up(1);
    int client = connect_loopback(f.port());
    // The accept fails and is tried again, more than once, while the descriptors are used up.
    ASSERT_TRUE(eventually([&] { return f.server.failed_accepts() >= 2; }));
    ASSERT_TRUE(used_up.release());
    send_all(client, "GET /missing HTTP/1.1\r\n\r\n");
    EXPECT_EQ(parse_answer(read_to_close(client)).status, 404);
    ::close(client);
    EXPECT_EQ(f.get("/missing").status, 404);
}

TEST(server, raises_the_soft_open_file_limit_to_the_hard_one_at_start) {
    rlimit limit{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
    if (limit.rlim_max < 300) GTEST_SKIP() << "hard limit too low to lower the soft one";
    limit.rlim_cur = 256;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &limit), 0);
    ServerFixture f;
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
    EXPECT_EQ(limit.rlim_cur, limit.rlim_max);
}

TEST(server, a_file_that_cannot_be_opened_for_want_of_descriptors_is_answered_503_and_told) {
    ServerFixture f;
    write_bytes(f.state.paths.ChartFile, "page");
    // A first call of the events' methods has UBSan check their object through a pipe, which cannot
    // be made while no descriptor is left: a reading makes that check now.
    f.get(Reading812);
    int client = connect_loopback(f.port());
    send_all(client, "POST /HighChart.htm HTTP/1.1\r\n");
    ASSERT_TRUE(eventually([&] { return f.server.open_connections() == 1; }));
    // With no descriptor left the handler still finds the file, but it cannot be opened.
    DescriptorsUsedUp used_up;
    send_all(client, "Content-Length: 0\r\n\r\n");
    auto a = parse_answer(read_to_close(client));
    ASSERT_TRUE(used_up.release());
    ::close(client);
    EXPECT_EQ(a.status_line, "HTTP/1.1 503 Service Unavailable");
    EXPECT_EQ(a.body, "<html><head><title>Error</title></head><body><h1>Service Unavailable</h1></body></html>");
    EXPECT_EQ(f.get("/HighChart.htm").body, "page");
    EXPECT_EQ(f.handler.served_file_faults().count(ServedFault::resources), 1u);
    const auto notices = f.events.notices();
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_NE(notices[0].find("Too many open files"), std::string::npos) << notices[0];
}
