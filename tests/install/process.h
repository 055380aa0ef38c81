// Running the installer, the packager and the installed programs from a test: a command run to its
// end with its output, and a program kept running until the test stops it.
#pragma once
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <optional>
#include <regex>
#include <stdexcept>
#include <string>
#include <vector>

namespace aerolyn::testing {

struct RunResult {
    int status = -1;  // exit status, or -1 when killed by a signal
    std::string output;  // stdout and stderr together
};

// Environment changes for a child: a value sets the variable, nullopt removes it.
using EnvChanges = std::map<std::string, std::optional<std::string>>;

namespace detail {

inline pid_t spawn(const std::vector<std::string>& argv, const EnvChanges& env, int out_fd) {
    pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        ::dup2(out_fd, STDOUT_FILENO);
        ::dup2(out_fd, STDERR_FILENO);
        int null_fd = ::open("/dev/null", O_RDONLY);
        if (null_fd >= 0) ::dup2(null_fd, STDIN_FILENO);
        for (const auto& [name, value] : env) {
            if (value) ::setenv(name.c_str(), value->c_str(), 1);
            else ::unsetenv(name.c_str());
        }
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        ::execvp(args[0], args.data());
        ::_exit(127);
    }
    return pid;
}

inline int exit_status(int wstatus) { return WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1; }

}  // namespace detail

inline RunResult run_command(const std::vector<std::string>& argv, const EnvChanges& env = {}) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    pid_t pid = detail::spawn(argv, env, fds[1]);
    ::close(fds[1]);
    RunResult r;
    char buf[4096];
    for (;;) {
        ssize_t n = ::read(fds[0], buf, sizeof buf);
        if (n > 0) r.output.append(buf, static_cast<std::size_t>(n));
        else if (n == 0 || errno != EINTR) break;
    }
    ::close(fds[0]);
    int ws = 0;
    ::waitpid(pid, &ws, 0);
    r.status = detail::exit_status(ws);
    return r;
}

// A program started in the background, its output collected; stopped with SIGTERM at the latest
// when it goes out of scope.
class RunningProgram {
public:
    RunningProgram(const std::vector<std::string>& argv, const EnvChanges& env = {}) {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
        pid_ = detail::spawn(argv, env, fds[1]);
        ::close(fds[1]);
        out_fd_ = fds[0];
    }
    RunningProgram(const RunningProgram&) = delete;
    RunningProgram& operator=(const RunningProgram&) = delete;
    ~RunningProgram() {
        if (pid_ > 0) stop();
        if (out_fd_ >= 0) ::close(out_fd_);
    }

    // Reads the output until the pattern's first group appears; nullopt when the program ends or
    // the time runs out first.
    std::optional<std::string> wait_for(const std::regex& pattern, std::chrono::seconds timeout) {
        const auto until = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            std::smatch m;
            if (std::regex_search(output_, m, pattern)) return m.size() > 1 ? m[1].str() : m[0].str();
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
            if (left.count() <= 0 || out_fd_ < 0) return std::nullopt;
            read_some(static_cast<int>(left.count()));
        }
    }

    // Reads the output until the condition holds of it; whether it came to hold in time.
    template <class F>
    bool wait_until(F holds, std::chrono::seconds timeout) {
        const auto until = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            if (holds(output_)) return true;
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
            if (left.count() <= 0 || out_fd_ < 0) return false;
            read_some(static_cast<int>(left.count()));
        }
    }

    // Waits for the program to end by itself; gives its exit status (-1: ended by a signal), or
    // nullopt when the time runs out first.
    std::optional<int> wait_exit(std::chrono::seconds timeout) {
        const auto until = std::chrono::steady_clock::now() + timeout;
        while (pid_ > 0) {
            int ws = 0;
            if (::waitpid(pid_, &ws, WNOHANG) == pid_) {
                pid_ = -1;
                status_ = detail::exit_status(ws);
                break;
            }
            if (std::chrono::steady_clock::now() >= until) return std::nullopt;
            read_some(100);
        }
        drain();
        return status_;
    }

    // Sends SIGTERM and waits for the end; gives the exit status (-1: ended by a signal).
    int stop() {
        if (pid_ <= 0) return status_;
        ::kill(pid_, SIGTERM);
        int ws = 0;
        ::waitpid(pid_, &ws, 0);
        pid_ = -1;
        status_ = detail::exit_status(ws);
        drain();
        return status_;
    }

    // Sends a signal, e.g. SIGKILL for an end without any clean-up; wait_exit collects the end.
    void signal(int sig) const {
        if (pid_ > 0) ::kill(pid_, sig);
    }

    const std::string& output() const { return output_; }

private:
    void read_some(int timeout_ms) {
        if (out_fd_ < 0) {
            ::poll(nullptr, 0, timeout_ms);
            return;
        }
        pollfd p{out_fd_, POLLIN, 0};
        if (::poll(&p, 1, timeout_ms) <= 0) return;
        char buf[4096];
        ssize_t n = ::read(out_fd_, buf, sizeof buf);
        if (n > 0) {
            output_.append(buf, static_cast<std::size_t>(n));
        } else if (n == 0) {
            ::close(out_fd_);
            out_fd_ = -1;
        }
    }

    void drain() {
        if (out_fd_ < 0) return;
        ::fcntl(out_fd_, F_SETFL, O_NONBLOCK);
        char buf[4096];
        ssize_t n;
        while ((n = ::read(out_fd_, buf, sizeof buf)) > 0) output_.append(buf, static_cast<std::size_t>(n));
    }

    pid_t pid_ = -1;
    int out_fd_ = -1;
    int status_ = -1;
    std::string output_;
};

}  // namespace aerolyn::testing
