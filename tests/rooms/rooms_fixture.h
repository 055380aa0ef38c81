// A program folder with rooms, run by the real engine over loopback: the settings file with the
// first sensor and the rooms given, the template and scripts of the built program folder, a fixed
// clock, the settings loaded (rooms made), the notices kept, and the server listening on a spare
// port.
#pragma once
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "base/file_io.h"
#include "core/engine.h"
#include "support/http_client.h"
#include "support/temp_dir.h"

namespace aerolyn::testing {

// "[Room Bedroom]\r\nDeviceID=bed-1\r\n" and so on, one section per (name, id).
inline std::string room_sections(std::initializer_list<std::pair<const char*, const char*>> rooms) {
    std::string text;
    for (const auto& [name, id] : rooms) text += std::string("\r\n[Room ") + name + "]\r\nDeviceID=" + id + "\r\n";
    return text;
}

// The notices the core tells, in order.
class Notices : public CoreEvents {
public:
    void reading_arrived(const DecidedReading&) override {}
    void chart_written(const fs::path&) override {}
    void notice(const std::string& text, bool trouble) override {
        std::lock_guard lock(mutex_);
        told_.push_back((trouble ? "! " : "  ") + text);
    }
    std::vector<std::string> take() {
        std::lock_guard lock(mutex_);
        return std::exchange(told_, {});
    }

private:
    std::mutex mutex_;
    std::vector<std::string> told_;
};

class RoomsFolder {
public:
    // rooms: the sections after "[CO2 Sensor]"; empty for a folder without rooms.
    explicit RoomsFolder(const std::string& rooms, LocalDateTime now = {2026, 3, 1, 12, 0, 0, 0}) : now_(now) {
        fs::copy_file(fs::path(AEROLYN_APP_DIR) / "HighChart-template.htm", dir / "HighChart-template.htm");
        fs::copy(fs::path(AEROLYN_APP_DIR) / "js", dir / "js", fs::copy_options::recursive);
        write_bytes(dir / "aerolyn-server.ini", "[CO2 Sensor]\r\nDeviceID=co2_sensor\r\nTrimDays=2\r\nTrimTime=03:00:00\r\n" + rooms);
        engine = std::make_unique<Engine>(dir / "aerolyn-server");
        engine->state.clock = [this] {
            std::lock_guard lock(clock_mutex_);
            return now_;
        };
        auto told = std::make_unique<Notices>();
        notices = told.get();
        engine->set_events(std::move(told));
        engine->prepare_folders();
        try {
            engine->load_settings();
        } catch (const std::exception& e) {
            load_failure = e.what();
        }
        engine->server.start(0);
    }
    ~RoomsFolder() { engine.reset(); }

    int port() const { return engine->server.bound_port(); }
    HttpAnswer get(const std::string& target) const { return http_get(port(), target); }
    void set_clock(LocalDateTime now) {
        std::lock_guard lock(clock_mutex_);
        now_ = now;
    }
    fs::path room_data(const std::string& folder) const { return dir / "Data" / folder / "HCData.txt"; }
    std::string text_of(const fs::path& p) const {
        std::error_code ec;
        return fs::exists(p, ec) ? read_bytes(p) : std::string("(missing)");
    }

    TempDir dir;
    std::unique_ptr<Engine> engine;
    std::string load_failure;
    Notices* notices = nullptr;  // the engine's

private:
    std::mutex clock_mutex_;
    LocalDateTime now_;
};

}  // namespace aerolyn::testing
