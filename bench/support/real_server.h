// The real aerolyn-server run by a benchmark on a program folder of its own: its port read from its
// log (the folder's settings say Port=0), the time from its start to its first answer, and from
// /proc what it has read (files and sockets alike) and its resident memory; stopped with SIGTERM.
#pragma once
#include <sys/types.h>

#include <cstdint>
#include <string>

#include "base/fs.h"

namespace aerolyn::bench {

// A program folder at dir: the template and scripts of the built program folder app_dir and the
// settings text given (which should say Port=0).
void make_program_folder(const fs::path& dir, const fs::path& app_dir, const std::string& settings);

class RealServer {
public:
    // Starts server_file on folder and asks it for first_target until it answers 200; exits the
    // benchmark with a message when it does not within a minute.
    RealServer(const fs::path& server_file, const fs::path& folder, const std::string& first_target = "/HighChart.htm");
    RealServer(const RealServer&) = delete;
    RealServer& operator=(const RealServer&) = delete;
    ~RealServer();

    int port() const { return port_; }
    pid_t pid() const { return pid_; }
    // From the start of the process to the end of its first answer.
    double start_ms() const { return start_ms_; }
    // What the process has read so far by read calls of any kind ("rchar"); 0 when /proc hides it.
    std::uint64_t read_bytes() const;
    std::uint64_t resident_kb() const;
    // The processor time, user and system, the process has used so far, in milliseconds (to the
    // kernel's clock tick, 10 ms as a rule).
    double cpu_ms() const;
    // Stops the server (SIGTERM) and gives the processor time, user and system, its whole run took
    // in milliseconds.
    double stop();

private:
    pid_t pid_ = -1;
    int port_ = 0;
    double start_ms_ = 0;
    fs::path log_;
};

}  // namespace aerolyn::bench
