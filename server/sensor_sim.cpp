// aerolyn-sensor-sim: plays a sensor without a device. Every few seconds it sends a plausible
// reading (CO2 wandering between 400 and 1500 ppm, humidity 30 to 60 %, RSSI -40 to -80) to the
// given host and port and prints what the program did with it, read from the answer. It exits 1,
// with the reason, when none of its readings was stored.
//
//   aerolyn-sensor-sim <host> <port> <device-id> [seconds between readings, default 5] [count]
#include <netdb.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <thread>

namespace {

std::string url_encoded(const std::string& s) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : s) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

// What the program did with a reading, from its answer: the confirmation comes only for the
// configured device, and a plausible reading of it is on disk before that answer; a failed
// store answers 500 with the reason; another id gets an empty 404.
std::string outcome_of(const std::string& answer) {
    const auto line_end = answer.find("\r\n");
    const std::string status_line = answer.substr(0, line_end);
    const auto head_end = answer.find("\r\n\r\n");
    const std::string body = head_end == std::string::npos ? std::string() : answer.substr(head_end + 4);
    const auto status_at = status_line.find(' ');
    const std::string status = status_at == std::string::npos ? std::string() : status_line.substr(status_at + 1, 3);
    if ((status == "404" || status == "200") && body.rfind("\"Aerolyn\" received: ", 0) == 0) return "stored";
    if (status == "404" && body.empty()) return "not this device (the program's Device ID is another)";
    if (status == "500") return "refused: " + (body.empty() ? status_line : body);
    return "unexpected answer: " + status_line;
}

// Sends one request and gives what the program did with it, or what went wrong.
std::string send_request(const std::string& host, const std::string& port, const std::string& request) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (int rc = ::getaddrinfo(host.c_str(), port.c_str(), &hints, &found); rc != 0)
        return std::string("cannot resolve ") + host + ": " + ::gai_strerror(rc);
    int fd = -1;
    for (addrinfo* a = found; a && fd < 0; a = a->ai_next) {
        fd = ::socket(a->ai_family, a->ai_socktype, a->ai_protocol);
        if (fd < 0) continue;
        timeval tv{10, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
        if (::connect(fd, a->ai_addr, a->ai_addrlen) != 0) {
            ::close(fd);
            fd = -1;
        }
    }
    ::freeaddrinfo(found);
    if (fd < 0) return "cannot connect to " + host + ":" + port;

    std::string_view rest = request;
    while (!rest.empty()) {
        ssize_t n = ::send(fd, rest.data(), rest.size(), MSG_NOSIGNAL);
        if (n <= 0) break;
        rest.remove_prefix(static_cast<std::size_t>(n));
    }
    std::string answer;
    char buf[4096];
    for (;;) {
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        answer.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    if (answer.empty()) return "no answer";
    return outcome_of(answer);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4 || argc > 6) {
        std::fprintf(stderr, "usage: %s <host> <port> <device-id> [seconds between readings] [count]\n", argv[0]);
        return 2;
    }
    const std::string host = argv[1], port = argv[2], id = argv[3];
    const double interval = argc > 4 ? std::atof(argv[4]) : 5.0;
    const long count = argc > 5 ? std::atol(argv[5]) : 0;
    if (interval < 0 || count < 0) {
        std::fprintf(stderr, "%s: the interval and the count must not be negative\n", argv[0]);
        return 2;
    }

    std::mt19937 rng{std::random_device{}()};
    auto uniform = [&](double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(rng); };
    double co2 = uniform(450, 800), humidity = uniform(35, 55);
    long stored = 0;
    std::string last_outcome;
    for (long sent = 0; count == 0 || sent < count; ++sent) {
        if (sent > 0) std::this_thread::sleep_for(std::chrono::duration<double>(interval));
        co2 = std::clamp(co2 + uniform(-40, 40), 400.0, 1500.0);
        humidity = std::clamp(humidity + uniform(-1, 1), 30.0, 60.0);
        const int rssi = static_cast<int>(uniform(-80, -40));
        char values[96];
        std::snprintf(values, sizeof values, "leftaxis=%.0f&rightaxis=%.1f&rssi=%d", co2, humidity, rssi);
        const std::string request = "GET /?id=" + url_encoded(id) + "&" + values + " HTTP/1.1\r\nHost: " + host +
                                    "\r\nConnection: close\r\n\r\n";
        last_outcome = send_request(host, port, request);
        if (last_outcome == "stored") ++stored;
        std::printf("%s: %s\n", values, last_outcome.c_str());
        std::fflush(stdout);
    }
    // A script that waits for it must not take "every send failed" for success.
    if (stored == 0) {
        std::fprintf(stderr, "%s: no reading was stored: %s\n", argv[0], last_outcome.c_str());
        return 1;
    }
    return 0;
}
