// The request buffer budget over loopback: stalled big bodies past it are closed while the ones
// that fit still finish and a reading (one with a long cookie too) still gets in; requests that do
// not fit are closed at once, touch nothing, and every connection gives back what it held.
#include <gtest/gtest.h>

#include <chrono>

#include "http/request_parser.h"
#include "server_fixture.h"
#include "support/client_flood.h"

using namespace aerolyn;
using namespace aerolyn::testing;
using namespace std::chrono_literals;

namespace {

constexpr std::size_t MiB = 1024 * 1024;

std::string reading_target(int left) {
    return "/?id=co2_sensor&leftaxis=" + std::to_string(left) + "&rightaxis=50&rssi=-60";
}

std::string confirmation(int left) {
    return "\"Aerolyn\" received: co2_sensor,  " + std::to_string(left) + ",   50";
}

bool stored(const ServerFixture& f, int left) {
    return std::filesystem::exists(f.state.paths.DataFile) && f.data().find(";" + std::to_string(left) + ";") != std::string::npos;
}

// A reading, and one with a browser's few KB of headers, which needs the shared part: both answered
// and stored.
void expect_readings_answered(ServerFixture& f) {
    auto a = f.get(Reading812);
    EXPECT_EQ(a.status, 404);
    EXPECT_EQ(a.body, "\"Aerolyn\" received: co2_sensor,  812,   45.3");
    auto cookie = f.send("GET " + reading_target(907) + " HTTP/1.1\r\nHost: x\r\nCookie: " + std::string(3000, 'c') + "\r\n\r\n");
    EXPECT_EQ(cookie.body, confirmation(907));
    EXPECT_EQ(f.data_lines(), 2u);
}

}  // namespace

TEST(server_budget, stalled_bodies_past_it_are_closed_while_the_rest_and_a_reading_go_through) {
    // 1024 connections keep 1 MiB for heads; of the 3 MiB left, bodies leave 1 MiB to longer heads.
    ServerLimits limits;
    limits.buffer_budget = 4 * MiB;
    limits.max_connections = 1024;
    ServerFixture f(limits);

    // Each client sends a reading with a body of 1 MiB but its last byte, all at the same time.
    constexpr int Clients = 8;
    auto head = [](int i) {
        return "GET " + reading_target(1000 + i) + " HTTP/1.1\r\nContent-Length: " + std::to_string(MiB) + "\r\n\r\n";
    };
    std::vector<int> fds;
    for (int i = 0; i < Clients; ++i) fds.push_back(connect_loopback(f.port()));
    ClientFlood(Clients, 1, [&](int i, int) { send_all(fds[static_cast<std::size_t>(i)], head(i) + std::string(MiB - 1, 'b')); })
        .join();

    std::vector<bool> closed(Clients, false);
    auto count_closed = [&] {
        int n = 0;
        for (int i = 0; i < Clients; ++i) {
            if (!closed[static_cast<std::size_t>(i)]) closed[static_cast<std::size_t>(i)] = closed_within(fds[static_cast<std::size_t>(i)], 0ms);
            n += closed[static_cast<std::size_t>(i)] ? 1 : 0;
        }
        return n;
    };
    ASSERT_TRUE(eventually([&] { return count_closed() == Clients - 2; })) << count_closed() << " closed";
    // What the reader holds of such a head, parsed.
    RequestParser reader;
    reader.feed_head(head(0));
    const std::size_t held = 2 * (MiB + reader.held());
    ASSERT_TRUE(eventually([&] { return f.server.buffered_bytes() == held; })) << f.server.buffered_bytes();
    EXPECT_EQ(f.server.open_connections(), 2u);

    // The bodies' part is full: even a tiny body is refused, but a reading's head is not, nor one
    // that carries a cookie of a few KB.
    int tiny = connect_loopback(f.port());
    send_all(tiny, "GET " + reading_target(900) + " HTTP/1.1\r\nContent-Length: 1\r\n\r\n");
    EXPECT_TRUE(closed_within(tiny, 10s));
    ::close(tiny);
    expect_readings_answered(f);

    // The kept ones finish and are answered and stored; the closed ones left nothing behind.
    for (int i = 0; i < Clients; ++i) {
        int fd = fds[static_cast<std::size_t>(i)];
        if (closed[static_cast<std::size_t>(i)]) {
            EXPECT_FALSE(stored(f, 1000 + i)) << i;
        } else {
            send_all(fd, "b");
            auto answer = parse_answer(read_to_close(fd));
            EXPECT_EQ(answer.body, confirmation(1000 + i)) << answer.raw.substr(0, 200);
            EXPECT_TRUE(stored(f, 1000 + i)) << i;
        }
        ::close(fd);
    }
    EXPECT_EQ(f.data_lines(), 4u);
    EXPECT_FALSE(stored(f, 900));
    EXPECT_TRUE(eventually([&] { return f.server.buffered_bytes() == 0 && f.server.open_connections() == 0; }))
        << f.server.buffered_bytes() << " bytes still held";
}

TEST(server_budget, a_request_that_does_not_fit_is_closed_at_once_and_touches_nothing) {
    // 16 connections keep 16 KiB for heads; bodies and the rest of long heads share 16 KiB, of
    // which bodies may take 8 KiB.
    ServerLimits limits;
    limits.buffer_budget = 32 * 1024;
    limits.max_connections = 16;
    ServerFixture f(limits);

    struct Case {
        const char* what;
        std::string bytes;
        bool half_close;
        bool fits;
    };
    auto get_with_body = [](int left, const std::string& length, std::size_t body) {
        return "GET " + reading_target(left) + " HTTP/1.1\r\nContent-Length: " + length + "\r\n\r\n" + std::string(body, 'b');
    };
    auto get_with_head = [](int left, std::size_t pad) {
        return "GET " + reading_target(left) + " HTTP/1.1\r\nX-Pad: " + std::string(pad, 'p') + "\r\n\r\n";
    };
    const Case cases[] = {
        // Refused on its head alone: nothing of the body needs to come.
        {"a body longer than the shared part", get_with_body(901, "20000", 0), false, false},
        {"the same length with blanks around it", get_with_body(902, " \t20000 ", 0), false, false},
        {"a body that only a head could take", get_with_body(908, "12000", 0), false, false},
        {"a body that fits", get_with_body(903, "8000", 8000), false, true},
        {"a head of 20 KB", get_with_head(904, 20000), false, false},
        {"a head of 16 KB", get_with_head(905, 16000), false, true},
        {"a body read to the close past the shared part", "POST /missing HTTP/1.1\r\n\r\n" + std::string(20000, 'b'), true, false},
        {"a body read to the close that fits", "POST /missing HTTP/1.1\r\n\r\n" + std::string(8000, 'b'), true, true},
    };
    for (const Case& c : cases) {
        int fd = connect_loopback(f.port());
        send_all(fd, c.bytes);
        if (c.half_close) ::shutdown(fd, SHUT_WR);
        if (c.fits)
            EXPECT_EQ(parse_answer(read_to_close(fd)).status, 404) << c.what;
        else
            EXPECT_TRUE(closed_within(fd, 10s)) << c.what << " was not closed without an answer";
        ::close(fd);
        EXPECT_TRUE(eventually([&] { return f.server.buffered_bytes() == 0; })) << c.what << ": " << f.server.buffered_bytes();
    }
    for (int left : {901, 902, 904, 908}) EXPECT_FALSE(stored(f, left)) << left;
    for (int left : {903, 905}) EXPECT_TRUE(stored(f, left)) << left;
    EXPECT_EQ(f.data_lines(), 2u);
}

TEST(server_budget, a_budget_all_kept_for_heads_refuses_every_body_but_takes_readings) {
    ServerLimits limits;
    limits.buffer_budget = 8 * 1024;
    limits.max_connections = 8;
    ServerFixture f(limits);
    int fd = connect_loopback(f.port());
    send_all(fd, "POST /missing HTTP/1.1\r\nContent-Length: 1\r\n\r\n");
    EXPECT_TRUE(closed_within(fd, 10s));
    ::close(fd);
    EXPECT_EQ(f.get(reading_target(906)).body, confirmation(906));
    EXPECT_EQ(f.get("/missing").status, 404);
    EXPECT_TRUE(eventually([&] { return f.server.buffered_bytes() == 0; }));
}

TEST(server_budget, idle_heads_past_it_give_way_to_newer_ones_and_readings_still_get_in) {
    // 64 connections keep 64 KiB for heads; the rest of long heads shares 192 KiB.
    ServerLimits limits;
    limits.buffer_budget = 256 * 1024;
    limits.max_connections = 64;
    limits.io_threads = 1;  // read in the order they come
    ServerFixture f(limits);

    // Unfinished heads of 99 short header lines: few bytes sent, but each line an entry.
    std::string idle = "GET / HTTP/1.1\r\n";
    for (int i = 0; i < 99; ++i) idle += "X-" + std::to_string(i) + ": " + std::string(40, 'i') + "\r\n";
    constexpr int Idle = 40;
    std::vector<int> fds;
    std::size_t last = 0;
    for (int i = 0; i < Idle; ++i) {
        fds.push_back(connect_loopback(f.port()));
        // Each a little longer than the one before, so that what it holds differs from what it
        // made room for and the count shows that it has been read.
        send_all(fds.back(), idle + "X-N: " + std::string(32 + 64 * static_cast<std::size_t>(i), 'n') + "\r\n");
        ASSERT_TRUE(eventually([&] { return f.server.buffered_bytes() != last; })) << i;
        last = f.server.buffered_bytes();
    }
    // Each head holds more than it sent, and all of it is counted: far fewer than 40 fit.
    EXPECT_TRUE(eventually([&] { return f.server.buffered_bytes() <= limits.buffer_budget; })) << f.server.buffered_bytes();
    EXPECT_TRUE(closed_within(fds.front(), 10s)) << "the idlest head stays";
    EXPECT_FALSE(closed_within(fds.back(), 0ms)) << "the newest head went";
    EXPECT_LT(f.server.open_connections(), static_cast<std::size_t>(Idle));

    expect_readings_answered(f);

    // One header line past the cap is closed without an answer, holding nothing afterwards.
    const std::size_t before = f.server.buffered_bytes();
    int over = connect_loopback(f.port());
    send_all(over, idle + "X-100: a\r\nX-101: b\r\n");
    EXPECT_TRUE(closed_within(over, 10s));
    ::close(over);
    EXPECT_LE(f.server.buffered_bytes(), before);

    for (int fd : fds) ::close(fd);
    EXPECT_TRUE(eventually([&] { return f.server.buffered_bytes() == 0 && f.server.open_connections() == 0; }))
        << f.server.buffered_bytes() << " bytes still held";
}
