// Start-up with a long history: the time from starting aerolyn-server to its first answer with a
// data file of 3,000,000 lines, against an empty start plus `wc -l` of the same file (the least a
// start that reads the file once could cost), and the time the first stored reading then takes,
// against the same after an empty start. Measured in turns, several rounds, the file in the page
// cache throughout; prints their medians and the ratios.
//
//   startup_bench <aerolyn-server> [rounds, default 7] [lines, default 3000000]
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using steady = std::chrono::steady_clock;

double ms_since(steady::time_point t) { return std::chrono::duration<double, std::milli>(steady::now() - t).count(); }

pid_t spawn(const std::vector<std::string>& args, bool quiet) {
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (quiet) {
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    }
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
        std::fprintf(stderr, "cannot start %s\n", argv[0]);
        std::exit(1);
    }
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

int free_port() {
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(s);
    return ntohs(a.sin_port);
}

// Whether a request on a new connection gets an answer now (a status line).
bool answered(int port) {
    const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool ok = false;
    if (::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
        const std::string request = "GET /?id=bench&leftaxis=5&rightaxis=5&rssi=-60 HTTP/1.0\r\n\r\n";
        char buf[16] = {};
        ok = ::send(s, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size()) &&
             ::recv(s, buf, 8, MSG_WAITALL) == 8 && std::string(buf, 5) == "HTTP/";
    }
    ::close(s);
    return ok;
}

// Milliseconds from sending a reading that is stored to the end of its answer; negative when it
// was not answered as stored.
double stored_reading_ms(int port) {
    const auto t0 = steady::now();
    const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string answer;
    if (::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
        const std::string request = "GET /?id=bench&leftaxis=812&rightaxis=45.3&rssi=-67 HTTP/1.0\r\n\r\n";
        if (::send(s, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
            char buf[4096];
            for (ssize_t n; (n = ::recv(s, buf, sizeof buf, 0)) > 0;) answer.append(buf, static_cast<std::size_t>(n));
        }
    }
    ::close(s);
    const double ms = ms_since(t0);
    return answer.find("received") != std::string::npos ? ms : -1;
}

struct Start {
    double first_answer_ms = 0, first_reading_ms = 0;
};

// Milliseconds from starting the server to its first answer, and then the time its first stored
// reading takes; the server is stopped again.
Start start_and_store(const std::string& server, const fs::path& folder, int port) {
    const auto t0 = steady::now();
    const pid_t pid = spawn({server, "--folder", folder.string()}, true);
    while (!answered(port)) {
        if (ms_since(t0) > 60000) {
            std::fprintf(stderr, "the server did not answer within 60 s\n");
            ::kill(pid, SIGKILL);
            std::exit(1);
        }
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    Start start;
    start.first_answer_ms = ms_since(t0);
    start.first_reading_ms = stored_reading_ms(port);
    if (start.first_reading_ms < 0) {
        std::fprintf(stderr, "the first reading was not stored\n");
        ::kill(pid, SIGKILL);
        std::exit(1);
    }
    ::kill(pid, SIGTERM);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return start;
}

double wc_ms(const fs::path& file) {
    const auto t0 = steady::now();
    const pid_t pid = spawn({"/usr/bin/wc", "-l", file.string()}, true);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return ms_since(t0);
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: startup_bench <aerolyn-server> [rounds] [lines]\n");
        return 2;
    }
    const std::string server = fs::absolute(argv[1]).string();
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 7;
    const long lines = argc > 3 ? std::atol(argv[3]) : 3000000;

    const fs::path folder = fs::temp_directory_path() / ("aerolyn-startup-" + std::to_string(::getpid()));
    fs::create_directories(folder / "Data");
    const int port = free_port();
    std::ofstream(folder / "aerolyn-server.ini", std::ios::binary)
        << "[CO2 Sensor]\r\nPort=" << port << "\r\nDeviceID=bench\r\n";
    // One reading a minute up to now.
    const fs::path data = folder / "Data" / "HCData.txt", aside = folder / "HCData.aside";
    {
        const long now = static_cast<long>(std::time(nullptr));
        std::ofstream out(aside, std::ios::binary);
        std::string line;
        for (long i = 0; i < lines; ++i) {
            line = std::to_string(now - (lines - 1 - i) * 60) + ";" + std::to_string(400 + i % 900) + ";" +
                   std::to_string(30 + i % 30) + ".5;-" + std::to_string(40 + i % 40) + "\r\n";
            out << line;
        }
    }
    wc_ms(aside);  // into the page cache

    std::vector<double> empty, wc, full, empty_reading, full_reading;
    const fs::path backup = folder / "Data" / "HCData.bak";
    const auto file_size = fs::file_size(aside);
    for (int r = 0; r < rounds; ++r) {
        fs::remove(data);
        fs::remove(backup);
        fs::remove(folder / "HighChart.htm");
        const Start e = start_and_store(server, folder, port);
        empty.push_back(e.first_answer_ms);
        empty_reading.push_back(e.first_reading_ms);
        wc.push_back(wc_ms(aside));
        fs::remove(data);
        fs::remove(backup);
        fs::rename(aside, data);
        const Start f = start_and_store(server, folder, port);
        full.push_back(f.first_answer_ms);
        full_reading.push_back(f.first_reading_ms);
        // The file as it was, without the reading the start stored.
        fs::resize_file(data, file_size);
        fs::rename(data, aside);
    }
    fs::remove_all(folder);

    const double e = median(empty), w = median(wc), f = median(full);
    std::printf("start-up to the first answer, %ld lines, medians of %d rounds taken in turn\n", lines, rounds);
    std::printf("  empty start %.1f ms, wc -l %.1f ms, start with the file %.1f ms\n", e, w, f);
    std::printf("  with the file / (empty start + wc -l) = %.2f (target <= 2)\n", f / (e + w));
    const double er = median(empty_reading), fr = median(full_reading);
    std::printf("  the first stored reading right after the first answer: %.1f ms after an empty start, %.1f ms with "
                "the file (its backup copied whole at the start)\n",
                er, fr);
    std::printf("  with the file / empty start = %.2f (target <= 2)\n", fr / er);
    return 0;
}
