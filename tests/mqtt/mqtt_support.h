// A real mosquitto broker for the tests, on loopback with its own configuration (a login when
// asked), and mosquitto_sub reading everything below a prefix and Home Assistant's discovery topic.
#pragma once
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "install/process.h"
#include "support/temp_dir.h"

namespace aerolyn::testing {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

inline const std::string password = "s3cret-Pa55";

// mosquitto on loopback at that port, with a login when given a password file.
inline std::unique_ptr<RunningProgram> start_broker(const fs::path& dir, int port, bool login) {
    std::string conf = "listener " + std::to_string(port) + " 127.0.0.1\npersistence false\nuser root\n";
    if (login) {
        RunResult p = run_command({"mosquitto_passwd", "-b", "-c", (dir / "passwords").string(), "aerolyn", password});
        EXPECT_EQ(p.status, 0) << p.output;
        conf += "allow_anonymous false\npassword_file " + (dir / "passwords").string() + "\n";
    } else {
        conf += "allow_anonymous true\n";
    }
    write_bytes(dir / "mosquitto.conf", conf);
    auto broker = std::make_unique<RunningProgram>(std::vector<std::string>{"mosquitto", "-c", (dir / "mosquitto.conf").string()});
    EXPECT_TRUE(broker->wait_for(std::regex("mosquitto version [^ ]+ running"), 30s)) << broker->output();
    return broker;
}

inline std::unique_ptr<RunningProgram> subscribe(int port, bool login, const std::string& prefix) {
    std::vector<std::string> argv{"mosquitto_sub", "-h", "127.0.0.1", "-p", std::to_string(port), "-v",
                                  "-t", std::string(prefix) + "/#", "-t", "homeassistant/#"};
    if (login) argv.insert(argv.end(), {"-u", "aerolyn", "-P", password});
    return std::make_unique<RunningProgram>(argv);
}

}  // namespace aerolyn::testing
