// A TCP port that the test itself holds for as long as the object lives, so that no other program
// is given it meanwhile: better than a port found free and closed again, which anyone may take
// before the test uses it.
#pragma once
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <utility>

namespace aerolyn::testing {

class HeldPort {
public:
    // Listened on, as by another program: a bind there fails. Port 0 takes an ephemeral one.
    static std::optional<HeldPort> try_listening(int port = 0, std::uint32_t address = INADDR_ANY) {
        HeldPort held(port, address, false);
        if (held.fd_ < 0 || ::listen(held.fd_, 1) != 0) return std::nullopt;
        return held;
    }
    static HeldPort listening(int port = 0, std::uint32_t address = INADDR_ANY) {
        auto held = try_listening(port, address);
        if (!held) throw std::runtime_error("cannot hold a port");
        return std::move(*held);
    }
    // Bound with SO_REUSEADDR but never listened on: the system gives the port to nobody else, yet a
    // server that sets SO_REUSEADDR too (ours, and most others) may listen on it.
    static HeldPort reserved(std::uint32_t address = INADDR_ANY) {
        HeldPort held(0, address, true);
        if (held.fd_ < 0) throw std::runtime_error("cannot reserve a port");
        return held;
    }

    HeldPort(HeldPort&& other) noexcept : fd_(std::exchange(other.fd_, -1)), port_(other.port_) {}
    HeldPort& operator=(HeldPort&&) = delete;
    HeldPort(const HeldPort&) = delete;
    ~HeldPort() {
        if (fd_ >= 0) ::close(fd_);
    }

    int port() const { return port_; }

private:
    HeldPort(int port, std::uint32_t address, bool reuse) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd_ < 0) return;
        const int on = 1;
        if (reuse) ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<std::uint16_t>(port));
        a.sin_addr.s_addr = htonl(address);
        socklen_t len = sizeof a;
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
            ::close(fd_);
            fd_ = -1;
            return;
        }
        port_ = ntohs(a.sin_port);
    }

    int fd_ = -1;
    int port_ = 0;
};

}  // namespace aerolyn::testing
