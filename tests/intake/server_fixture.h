// A running server on a temporary program folder: shared state, data store, handler and server on
// an ephemeral port, the settings the device tests assume, a record of the reading events and the
// notices, a wait
// for a condition and a look at whether the server closed a connection.
#pragma once
#include <gtest/gtest.h>
#include <poll.h>

#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/file_io.h"
#include "http/http_server.h"
#include "intake/request_handler.h"
#include "store/data_store.h"
#include "support/http_client.h"
#include "support/temp_dir.h"

namespace aerolyn::testing {

// The left and right texts of every reading the window would have been told of, in order.
class RecordingEvents : public CoreEvents {
public:
    void reading_arrived(const DecidedReading& reading) override {
        std::lock_guard lock(mutex_);
        arrived_.emplace_back(reading.texts.left, reading.texts.right);
    }
    void chart_written(const fs::path&) override {}
    void notice(const std::string& text, bool trouble) override {
        std::lock_guard lock(mutex_);
        notices_.push_back((trouble ? "trouble: " : "") + text);
    }
    std::vector<std::pair<std::string, std::string>> arrived() const {
        std::lock_guard lock(mutex_);
        return arrived_;
    }
    std::vector<std::string> notices() const {
        std::lock_guard lock(mutex_);
        return notices_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::pair<std::string, std::string>> arrived_;
    std::vector<std::string> notices_;
};

// The fixture's one clock: 12:00 local time on 2026-03-01 in a zone an hour ahead of UTC.
inline constexpr LocalDateTime FixtureLocalTime{2026, 3, 1, 12, 0, 0, 0};
inline constexpr std::int64_t FixtureUtcMs = (1772366400LL - 3600) * 1000;

// The program folder is tmp/prog, so a file beside it (tmp/secret.txt) lies outside.
class ServerFixture {
public:
    explicit ServerFixture(ServerLimits limits = {})
        : state(Paths::for_program(tmp.path() / "prog" / "aerolyn-server")), store(state), handler(state, store),
          server(handler, limits) {
        std::filesystem::create_directories(state.paths.ProgramDir / "Data");
        std::filesystem::create_directories(state.paths.ProgramDir / "js");
        state.settings.set_device_id("co2_sensor");
        state.settings.set_left_title("CO2 (ppm)");
        state.settings.set_right_title("Humidity %");
        state.regional = [this] {
            Regional r;
            r.decimal_separator = decimal_separator;
            return r;
        };
        state.clock = Clock([] { return Instant{FixtureLocalTime, FixtureUtcMs}; });
        state.events = &events;
        server.start(0);
    }

    int port() const { return server.bound_port(); }
    std::string data() const { return read_bytes(state.paths.DataFile); }
    std::size_t data_lines() const {
        std::error_code ec;
        if (!std::filesystem::exists(state.paths.DataFile, ec)) return 0;
        return split_lines(data()).size();
    }
    HttpAnswer get(const std::string& target) const { return http_get(port(), target); }
    HttpAnswer send(const std::string& raw) const { return http_exchange(port(), raw); }

    TempDir tmp;
    std::atomic<char> decimal_separator{'.'};
    RecordingEvents events;
    SharedState state;
    DataStore store;
    RequestHandler handler;
    HttpServer server;
};

// Polls the condition until it holds or the limit passes; whether it came to hold.
template <class F>
bool eventually(F f, std::chrono::seconds limit = std::chrono::seconds(20)) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (!f()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// Whether the server closed the connection within the wait without sending a byte.
inline bool closed_within(int fd, std::chrono::milliseconds wait) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(wait.count())) <= 0) return false;
    char c;
    return ::recv(fd, &c, 1, MSG_DONTWAIT) <= 0;
}

inline const char* const Reading812 = "/?id=co2_sensor&leftaxis=812&rightaxis=45.3&rssi=-67";

}  // namespace aerolyn::testing
