// A raw HTTP client over loopback for tests: sends bytes exactly as given, reads until the server
// closes, and splits the answer into status line, headers and body.
#pragma once
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>

namespace aerolyn::testing {

struct HttpAnswer {
    bool answered = false;  // false: the server closed without a byte
    std::string raw, status_line, body;
    int status = 0;
    std::multimap<std::string, std::string> headers;  // names lower-cased
    std::optional<std::string> header(const std::string& name) const {
        auto it = headers.find(name);
        if (it == headers.end()) return std::nullopt;
        return it->second;
    }
};

inline int connect_loopback(int port, int timeout_s = 30) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) throw std::runtime_error("socket failed");
    timeval tv{timeout_s, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        throw std::runtime_error(std::string("connect failed: ") + std::strerror(errno));
    }
    return fd;
}

// The same on ::1; throws when the machine has no IPv6 loopback or nothing listens there.
inline int connect_loopback6(int port, int timeout_s = 30) {
    int fd = ::socket(AF_INET6, SOCK_STREAM, 0);
    if (fd < 0) throw std::runtime_error(std::string("socket failed: ") + std::strerror(errno));
    timeval tv{timeout_s, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_port = htons(static_cast<uint16_t>(port));
    a.sin6_addr = in6addr_loopback;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        throw std::runtime_error(std::string("connect failed: ") + std::strerror(errno));
    }
    return fd;
}

// Whether this machine can listen on ::1 at all.
inline bool has_ipv6_loopback() {
    int fd = ::socket(AF_INET6, SOCK_STREAM, 0);
    if (fd < 0) return false;
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_addr = in6addr_loopback;
    const bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(fd);
    return ok;
}

inline HttpAnswer parse_answer(std::string raw) {
    HttpAnswer a;
    a.raw = std::move(raw);
    a.answered = !a.raw.empty();
    auto head_end = a.raw.find("\r\n\r\n");
    std::string head = a.raw.substr(0, head_end);
    a.body = head_end == std::string::npos ? "" : a.raw.substr(head_end + 4);
    auto eol = head.find("\r\n");
    a.status_line = head.substr(0, eol);
    if (a.status_line.size() > 12) a.status = std::atoi(a.status_line.c_str() + 9);
    while (eol != std::string::npos) {
        auto next = head.find("\r\n", eol + 2);
        std::string line = head.substr(eol + 2, next == std::string::npos ? std::string::npos : next - eol - 2);
        auto colon = line.find(':');
        if (colon != std::string::npos) {
            std::string name = line.substr(0, colon);
            for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            std::string value = line.substr(colon + 1);
            while (!value.empty() && value.front() == ' ') value.erase(0, 1);
            a.headers.emplace(name, value);
        }
        eol = next;
    }
    return a;
}

// Sends every byte unless the peer goes away first.
inline void send_all(int fd, const std::string& bytes) {
    size_t sent = 0;
    while (sent < bytes.size()) {
        ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) return;
        sent += static_cast<size_t>(n);
    }
}

// Everything the peer sends until it closes the connection.
inline std::string read_to_close(int fd) {
    std::string raw;
    char buf[65536];
    for (;;) {
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        raw.append(buf, static_cast<size_t>(n));
    }
    return raw;
}

// Sends the bytes, then reads until the server closes the connection.
inline HttpAnswer http_exchange(int port, const std::string& request, int timeout_s = 30) {
    int fd = connect_loopback(port, timeout_s);
    send_all(fd, request);
    std::string raw = read_to_close(fd);
    ::close(fd);
    return parse_answer(std::move(raw));
}

inline HttpAnswer http_get(int port, const std::string& target) {
    return http_exchange(port, "GET " + target + " HTTP/1.1\r\nHost: localhost\r\n\r\n");
}

}  // namespace aerolyn::testing
