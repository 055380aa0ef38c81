// A port below 1024 refused as it is to a normal user. Capabilities belong to each thread, so the
// guard takes CAP_NET_BIND_SERVICE out of the calling thread's effective set while it lives (a no-op
// for a user who lacks it) and gives it back afterwards.
#pragma once
#include <linux/capability.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

namespace aerolyn::testing {

class LowPortRefused {
public:
    static constexpr int Port = 80;

    LowPortRefused() {
        if (::syscall(SYS_capget, &header_, saved_) != 0) return;
        __user_cap_data_struct dropped[2] = {saved_[0], saved_[1]};
        dropped[CAP_NET_BIND_SERVICE / 32].effective &= ~(1u << (CAP_NET_BIND_SERVICE % 32));
        changed_ = ::syscall(SYS_capset, &header_, dropped) == 0;
    }
    ~LowPortRefused() {
        if (changed_) ::syscall(SYS_capset, &header_, saved_);
    }
    LowPortRefused(const LowPortRefused&) = delete;
    LowPortRefused& operator=(const LowPortRefused&) = delete;

    // False where the system lets anyone listen on Port (a lowered ip_unprivileged_port_start):
    // there is nothing to refuse, and the test should skip.
    static bool refused() {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(Port);
        a.sin_addr.s_addr = htonl(INADDR_ANY);
        const bool r = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 && errno == EACCES;
        ::close(fd);
        return r;
    }

private:
    __user_cap_header_struct header_{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct saved_[2] = {};
    bool changed_ = false;
};

}  // namespace aerolyn::testing
