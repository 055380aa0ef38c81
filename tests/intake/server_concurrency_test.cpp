// Threads against the server: parallel readings all stored whole, file serving going on while
// handlers wait on DataLock, a stop that times out on a stuck handler, start and stop under load.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <set>
#include <thread>

#include "base/error.h"
#include "server_fixture.h"
#include "support/client_flood.h"
#include "support/throws.h"

using namespace aerolyn;
using namespace aerolyn::testing;
using namespace std::chrono_literals;

namespace {

std::string reading(int left) {
    return "/?id=co2_sensor&leftaxis=" + std::to_string(left) + "&rightaxis=50&rssi=-60";
}

}  // namespace

TEST(server_threads, parallel_readings_are_each_answered_and_stored_as_whole_lines) {
    ServerFixture f;
    write_bytes(f.state.paths.ChartFile, std::string(100 * 1024, 'p'));
    constexpr int Threads = 8, PerThread = 20;
    std::atomic<int> answered{0}, pages{0};
    ClientFlood(Threads, PerThread, [&](int t, int i) {
        auto a = http_get(f.port(), reading(1000 + t * PerThread + i));
        if (a.status == 404 && a.body.rfind("\"Aerolyn\" received: co2_sensor,  ", 0) == 0) ++answered;
        if (http_get(f.port(), "/HighChart.htm").body.size() == 100 * 1024) ++pages;
    }).join();
    EXPECT_EQ(answered, Threads * PerThread);
    EXPECT_EQ(pages, Threads * PerThread);
    auto lines = split_lines(f.data());
    ASSERT_EQ(lines.size(), static_cast<std::size_t>(Threads * PerThread));
    for (const auto& line : lines) {
        auto left = line.substr(line.find(';') + 1, 4);
        EXPECT_GE(std::stoi(left), 1000) << line;
        EXPECT_EQ(line.substr(line.find(';') + 5), ";50;-60") << line;
    }
}

TEST(server_threads, files_are_served_while_handlers_wait_on_the_data_lock) {
    ServerFixture f;
    write_bytes(f.state.paths.ChartFile, "page");
    std::atomic<int> answered{0};
    std::optional<ClientFlood> readers;
    {
        std::unique_lock lock(f.state.DataLock);
        // More readers than the handler threads.
        readers.emplace(6, 1, [&](int i, int) {
            if (http_get(f.port(), reading(500 + i)).status == 404) ++answered;
        });
        // Every handler thread is now stuck on the lock.
        ASSERT_TRUE(eventually([&] { return f.events.arrived().size() >= 4; }));
        auto page = f.get("/HighChart.htm");
        EXPECT_EQ(page.status, 200);
        EXPECT_EQ(page.body, "page");
        // Requests that cannot store are not queued behind the stuck handlers either.
        auto other = f.get("/?id=other&leftaxis=900&rightaxis=50&rssi=-60");
        EXPECT_EQ(other.status, 404);
        EXPECT_EQ(other.body, "");
        auto low = f.get(reading(5));
        EXPECT_EQ(low.status, 404);
        EXPECT_EQ(low.body, "\"Aerolyn\" received: co2_sensor,  5,   50");
        EXPECT_EQ(f.get("/HighChart.htm?v=2").body, "page");
        EXPECT_EQ(answered, 0);
    }
    readers->join();
    EXPECT_EQ(answered, 6);
    EXPECT_EQ(f.data_lines(), 6u);
}

TEST(server_threads, a_stop_gives_up_on_a_stuck_handler_and_stays_active) {
    ServerFixture f;
    std::unique_lock lock(f.state.DataLock);
    std::atomic<bool> answered{false};
    std::thread reader([&] { answered = http_get(f.port(), reading(700)).answered; });
    ASSERT_TRUE(eventually([&] { return f.events.arrived().size() == 1; }));

    std::string message;
    std::atomic<bool> stop_returned{false};
    std::thread stopper([&] {
        message = thrown_text<Error>([&] { f.server.stop(); });
        stop_returned = true;
    });
    // The stop's wait holds nothing that the server's state needs. It has begun once new
    // connections are refused; the held one stays open for the answer of the reading it stores.
    ASSERT_TRUE(eventually([&] {
        try {
            http_get(f.port(), "/");
            return stop_returned.load();
        } catch (const std::runtime_error&) {
            return true;
        }
    }));
    EXPECT_EQ(f.server.open_connections(), 1u);
    EXPECT_TRUE(f.server.active());
    EXPECT_GT(f.server.bound_port(), 0);
    EXPECT_FALSE(stop_returned) << "active() waited for the stop";
    stopper.join();
    EXPECT_EQ(message, "Terminate Thread Timeout");
    EXPECT_TRUE(f.server.active());

    lock.unlock();
    reader.join();
    f.server.stop();  // the next stop tries again
    EXPECT_FALSE(f.server.active());
    EXPECT_EQ(f.data_lines(), 1u);  // the reading the handler was holding is stored, and answered
    EXPECT_TRUE(answered);
}

TEST(server_threads, start_and_stop_while_clients_keep_coming) {
    ServerFixture f;
    const int port = f.port();
    write_bytes(f.state.paths.ChartFile, std::string(50 * 1024, 'p'));
    std::atomic<int> ok{0};
    ClientFlood clients(4, ClientFlood::Endless, [&](int t, int i) {
        try {
            auto a = http_get(port, i % 2 ? "/HighChart.htm" : reading(900 + t));
            if (a.answered) ++ok;
        } catch (const std::runtime_error&) {
            // Refused while stopped.
        }
    });
    for (int i = 0; i < 10; ++i) {
        // Stopped while clients are being answered, and answering again after each start.
        const int before = ok;
        ASSERT_TRUE(eventually([&] { return ok > before; }));
        f.server.stop();
        EXPECT_EQ(f.server.open_connections(), 0u);
        f.server.start(port);
    }
    clients.stop();
    clients.join();
    EXPECT_GT(ok, 0);
    EXPECT_EQ(f.get("/HighChart.htm").status, 200);
}
