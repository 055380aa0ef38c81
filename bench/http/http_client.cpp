// A small HTTP client for the side-by-side run, for what wrk cannot do: answers that end at the
// close (no Content-Length), a crowd of idle connections, and a fixed number of requests one after
// the other (to count a server's system calls per answer).
//
//   http_client load <port> <path> <connections> <seconds> [threads]
//       keeps <connections> requests under way, each on a new connection read to the close;
//       prints answers per second and the failures (refused, reset, no status line)
//   http_client idle <port> <count>
//       opens <count> connections that send nothing, prints "open" once all are connected, waits
//       for a line on standard input, then closes them and prints "closed"
//   http_client serial <port> <path> <count>
//       <count> requests one after the other; prints how many were answered
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Takes the port in host order and stores it in network order, as the socket calls expect: 8080
// (0x1F90) lies in memory as the bytes 1F 90. The address is fixed to the loopback interface, so
// all three modes reach only a server on the same machine.
sockaddr_in loopback(int port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

// The path goes in as given, so it must start with a slash and be escaped already. "Connection:
// close" is what lets the callers take the end of the stream as the end of the answer, without
// parsing a Content-Length.
std::string request_for(const std::string& path) {
    return "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
}

// Shared by all load threads, hence atomic. Requests still under way when the time is up enter
// neither count.
struct Counts {
    std::atomic<long> answered{0}, failed{0};
};

// One thread's share of the load: its connections on its own epoll set.
void load_thread(int port, const std::string& request, int connections, Clock::time_point end, Counts& counts) {
    const int ep = ::epoll_create1(EPOLL_CLOEXEC);
    const sockaddr_in addr = loopback(port);
    // The progress of one request. The slot is used again for the next connection, so its place in
    // the vector identifies it for the thread's whole run.
    struct Conn {
        int fd = -1;
        std::size_t sent = 0;
        bool status_seen = false;
        std::size_t got = 0;
    };
    std::vector<Conn> conns(static_cast<std::size_t>(connections));
    auto open_one = [&](std::size_t i) {
        Conn& c = conns[i];
        c = Conn{};
        c.fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        // The socket is non-blocking, so EINPROGRESS is the normal start of a connection. A
        // refusal that comes later shows up as an error from send in the event loop.
        if (::connect(c.fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 && errno != EINPROGRESS) {
            ::close(c.fd);
            c.fd = -1;
            ++counts.failed;
            return false;
        }
        epoll_event ev{};
        ev.events = EPOLLOUT | EPOLLIN | EPOLLRDHUP;
        // The slot's index travels with the event, which leads from a ready socket straight back
        // to its Conn.
        ev.data.u64 = i;
        ::epoll_ctl(ep, EPOLL_CTL_ADD, c.fd, &ev);
        return true;
    };
    for (std::size_t i = 0; i < conns.size(); ++i)
        while (!open_one(i) && Clock::now() < end) {}
    std::vector<epoll_event> events(conns.size());
    char buf[64 * 1024];
    while (Clock::now() < end) {
        // The wait ends after 100 ms even when nothing happens, so a silent server cannot hold the
        // thread long past the end time.
        int n = ::epoll_wait(ep, events.data(), static_cast<int>(events.size()), 100);
        for (int k = 0; k < n; ++k) {
            const std::size_t i = events[static_cast<std::size_t>(k)].data.u64;
            Conn& c = conns[i];
            if (c.fd < 0) continue;
            bool finished = false, failed = false;
            if (c.sent < request.size()) {
                // A send may take only part of the request; sent remembers where to go on at the
                // next event. MSG_NOSIGNAL turns a connection closed by the server into an error
                // here instead of a SIGPIPE that would end the process.
                ssize_t w = ::send(c.fd, request.data() + c.sent, request.size() - c.sent, MSG_NOSIGNAL);
                if (w > 0) c.sent += static_cast<std::size_t>(w);
                else if (w < 0 && errno != EAGAIN) failed = true;
                if (c.sent == request.size()) {
                    // Once the request is out, EPOLLOUT is dropped: the set is level-triggered,
                    // and a writable socket would wake the loop again and again while the answer
                    // is awaited.
                    epoll_event ev{};
                    ev.events = EPOLLIN | EPOLLRDHUP;
                    ev.data.u64 = i;
                    ::epoll_ctl(ep, EPOLL_CTL_MOD, c.fd, &ev);
                }
            }
            while (!failed && !finished && c.sent == request.size()) {
                ssize_t r = ::recv(c.fd, buf, sizeof buf, 0);
                if (r > 0) {
                    // Only the first read is checked, and it must hold at least 12 bytes, the
                    // length of "HTTP/1.1 200". The code itself is not looked at, so a 404 counts
                    // as answered too.
                    if (c.got == 0 && r >= 12 && std::memcmp(buf, "HTTP/1.", 7) == 0) c.status_seen = true;
                    c.got += static_cast<std::size_t>(r);
                } else if (r == 0) {
                    finished = true;
                } else if (errno == EAGAIN) {
                    break;
                } else {
                    failed = true;
                }
            }
            if (finished || failed) {
                if (finished && c.status_seen) ++counts.answered;
                else ++counts.failed;
                ::close(c.fd);
                c.fd = -1;
                // The slot is filled again at once, which keeps the number of requests under way
                // steady until the end time.
                if (Clock::now() < end) open_one(i);
            }
        }
    }
    for (Conn& c : conns)
        if (c.fd >= 0) ::close(c.fd);
    ::close(ep);
}

int load(int port, const std::string& path, int connections, double seconds, int threads) {
    // No more threads than connections, so that none starts with an empty share: 2 connections
    // with 4 threads asked for run on 2.
    threads = std::max(1, std::min(threads, connections));
    Counts counts;
    const std::string request = request_for(path);
    const auto start = Clock::now();
    const auto end = start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t) {
        // The remainder goes to the first threads, one each: 10 connections on 4 threads give 3,
        // 3, 2 and 2.
        int share = connections / threads + (t < connections % threads ? 1 : 0);
        pool.emplace_back(load_thread, port, std::cref(request), share, end, std::ref(counts));
    }
    for (auto& t : pool) t.join();
    // Measured after the joins, so the rate is divided by the time the threads really ran, not by
    // the time asked for.
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    std::printf("answers/s %.0f failed %ld\n", static_cast<double>(counts.answered) / elapsed, counts.failed.load());
    return 0;
}

int idle(int port, int count) {
    const sockaddr_in addr = loopback(port);
    std::vector<int> fds;
    for (int i = 0; i < count; ++i) {
        int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // These connects block, so each connection is established before the next one begins and
        // "open" is printed only when all of them stand.
        if (fd < 0 || ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
            std::fprintf(stderr, "http_client: connection %d: %s\n", i, std::strerror(errno));
            return 1;
        }
        fds.push_back(fd);
    }
    std::printf("open\n");
    // Output to a pipe is buffered; without the flush, a script waiting for "open" before it sends
    // its line would wait for ever.
    std::fflush(stdout);
    std::string line;
    std::getline(std::cin, line);
    for (int fd : fds) ::close(fd);
    std::printf("closed\n");
    return 0;
}

// Blocking sockets and a single thread: a request starts only after the one before it was read to
// its close, so at most one is under way.
int serial(int port, const std::string& path, int count) {
    const sockaddr_in addr = loopback(port);
    const std::string request = request_for(path);
    int answered = 0;
    char buf[64 * 1024];
    for (int i = 0; i < count; ++i) {
        int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
            ::close(fd);
            // A failed connection still uses up its turn, so the gap between the two printed
            // numbers includes it.
            continue;
        }
        ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
        ssize_t r, total = 0;
        while ((r = ::recv(fd, buf, sizeof buf, 0)) > 0) total += r;
        // Zero from recv means the server closed in order, a negative value that reading failed.
        // An answer counts only with an orderly close and at least one byte; unlike in load, its
        // status line is not checked.
        if (r == 0 && total > 0) ++answered;
        ::close(fd);
    }
    std::printf("answered %d of %d\n", answered, count);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> a(argv + 1, argv + argc);
    if (a.size() >= 5 && a[0] == "load")
        return load(std::atoi(a[1].c_str()), a[2], std::atoi(a[3].c_str()), std::atof(a[4].c_str()),
                    a.size() > 5 ? std::atoi(a[5].c_str()) : 4);
    // idle and serial need their exact number of arguments, while load takes an optional thread
    // count, 4 if left out. Anything else ends in the usage text and exit code 2.
    if (a.size() == 3 && a[0] == "idle") return idle(std::atoi(a[1].c_str()), std::atoi(a[2].c_str()));
    if (a.size() == 4 && a[0] == "serial") return serial(std::atoi(a[1].c_str()), a[2], std::atoi(a[3].c_str()));
    std::fprintf(stderr,
                 "usage: http_client load <port> <path> <connections> <seconds> [threads]\n"
                 "       http_client idle <port> <count>\n"
                 "       http_client serial <port> <path> <count>\n");
    return 2;
}
