// 1,100 clients each keep an unfinished request head of up to 64 KiB in the real aerolyn-server:
// empty header lines, short ones, or one long line. Printed for each shape: the connections the
// server kept, the head bytes they sent it, its resident memory's growth and that growth against
// those bytes and against the 64 MiB the request buffers may take.
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "bench/support/real_server.h"
#include "support/http_client.h"
#include "support/temp_dir.h"

using namespace aerolyn;

namespace {

const fs::path AppDir = AEROLYN_APP_DIR;
const fs::path ServerFile = AppDir / "aerolyn-server";
constexpr int Clients = 1100;
constexpr std::size_t HeadBytes = 64 * 1024 - 64;  // just under the head cap, no end
constexpr double MiB = 1024.0 * 1024.0;

std::string head_of(const std::string& line, bool repeat) {
    std::string head = "GET / HTTP/1.1\r\n";
    if (!repeat) return head + line + std::string(HeadBytes - head.size() - line.size(), 'a');
    while (head.size() + line.size() <= HeadBytes) head += line;
    return head;
}

// Whether the server has closed this connection.
bool closed(int fd) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 0) <= 0) return false;
    char c;
    return ::recv(fd, &c, 1, MSG_DONTWAIT) <= 0;
}

// Resident memory once it has stopped moving.
std::uint64_t settled_kb(const bench::RealServer& server) {
    std::uint64_t last = server.resident_kb();
    for (int i = 0; i < 40; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
        const std::uint64_t now = server.resident_kb();
        if (now == last) return now;
        last = now;
    }
    return last;
}

// Returns the growth; floor is that of the same crowd holding a request line alone (the
// connections' own cost, which is no request buffer).
double run(const char* what, const std::string& head, double floor) {
    testing::TempDir dir;
    bench::make_program_folder(dir.path(), AppDir, "[CO2 Sensor]\r\nPort=0\r\nDeviceID=co2_sensor\r\n");
    bench::RealServer server(ServerFile, dir.path(), "/metrics");
    const std::uint64_t before = settled_kb(server);
    std::vector<int> fds;
    for (int i = 0; i < Clients; ++i) {
        int fd = testing::connect_loopback(server.port());
        if (fd < 0) break;
        // The server may close it part way (too many lines): what did not go is no matter.
        std::size_t sent = 0;
        while (sent < head.size()) {
            ssize_t n = ::send(fd, head.data() + sent, head.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) break;
            sent += static_cast<std::size_t>(n);
        }
        fds.push_back(fd);
    }
    const std::uint64_t after = settled_kb(server);
    int open = 0;
    for (int fd : fds) open += closed(fd) ? 0 : 1;
    const double held = static_cast<double>(open) * static_cast<double>(head.size());
    const double growth = static_cast<double>(after > before ? after - before : 0) * 1024.0;
    std::printf("%-22s %5d of %d kept  %7.1f MB sent held  RSS +%7.1f MB  %5.2fx the bytes held  %4.2fx of 64 MiB"
                "  (%4.2fx over the request lines alone)\n",
                what, open, Clients, held / 1e6, growth / 1e6, held > 0 ? growth / held : 0.0, growth / (64 * MiB),
                (growth - floor) / (64 * MiB));
    for (int fd : fds) ::close(fd);
    server.stop();
    return growth;
}

}  // namespace

int main() {
    if (!fs::exists(ServerFile)) {
        std::fprintf(stderr, "%s is missing: build the aerolyn-server target first\n", ServerFile.c_str());
        return 1;
    }
    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);
    std::printf("%d clients, each an unfinished head of %zu bytes\n", Clients, HeadBytes);
    const double floor = run("the request line alone", "GET / HTTP/1.1\r\n", 0);
    run("\":\\n\" lines", head_of(":\n", true), floor);
    run("\"X:\\r\\n\" lines", head_of("X:\r\n", true), floor);
    run("one long line", head_of("X-Long: ", false), floor);
    return 0;
}
