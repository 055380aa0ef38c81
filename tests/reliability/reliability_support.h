// Shared by the reliability tests: a child process with its output captured, the checks that the
// data file, its backups, the log and the chart page are whole, and the peak memory of a process.
#pragma once
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace aerolyn::testing {

namespace fs = std::filesystem;

// A program run with stdout and stderr into one pipe that the test reads.
class ChildProcess {
public:
    explicit ChildProcess(const std::vector<std::string>& argv) {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
        // Built before the fork: the child of a threaded test only calls what is safe there.
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        pid_ = ::fork();
        if (pid_ < 0) throw std::runtime_error("fork failed");
        if (pid_ == 0) {
            ::dup2(fds[1], STDOUT_FILENO);
            ::dup2(fds[1], STDERR_FILENO);
            ::execv(args[0], args.data());
            ::_exit(127);
        }
        ::close(fds[1]);
        out_ = fds[0];
    }
    ~ChildProcess() {
        kill_and_wait();
        ::close(out_);
    }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid() const { return pid_; }

    // Reads output until a line matches (its first group), the child closes its output, or the
    // time runs out (nullopt).
    std::optional<std::string> wait_for(const std::regex& pattern, std::chrono::milliseconds timeout) {
        const auto give_up = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            std::size_t eol;
            while ((eol = pending_.find('\n', scanned_)) != std::string::npos) {
                const std::string line = pending_.substr(scanned_, eol - scanned_);
                scanned_ = eol + 1;
                std::smatch m;
                if (std::regex_search(line, m, pattern)) return m.size() > 1 ? m[1].str() : line;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(give_up - std::chrono::steady_clock::now());
            if (left.count() <= 0 || !read_some(static_cast<int>(left.count()))) return std::nullopt;
        }
    }

    // SIGKILL (once), then reap; the exit status as waitpid gave it.
    int kill_and_wait(int sig = SIGKILL) {
        if (pid_ > 0) {
            ::kill(pid_, sig);
            ::waitpid(pid_, &status_, 0);
            pid_ = -1;
            while (read_some(0)) {
            }
        }
        return status_;
    }

    // Everything the child wrote so far.
    const std::string& output() {
        while (pid_ > 0 && read_some(0)) {
        }
        return pending_;
    }

private:
    bool read_some(int timeout_ms) {
        pollfd p{out_, POLLIN, 0};
        if (::poll(&p, 1, timeout_ms) <= 0) return false;
        char buf[4096];
        const ssize_t n = ::read(out_, buf, sizeof buf);
        if (n <= 0) return false;
        pending_.append(buf, static_cast<std::size_t>(n));
        return true;
    }

    pid_t pid_ = -1;
    int out_ = -1;
    int status_ = 0;
    std::string pending_;
    std::size_t scanned_ = 0;
};

// Polls the condition until it holds or the limit passes; whether it came to hold.
template <class F>
bool wait_until(F holds, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!holds()) {
        if (std::chrono::steady_clock::now() > end) return false;
        ::poll(nullptr, 0, 5);
    }
    return true;
}

// What a sanitizer or the program printed when something went wrong, or empty.
inline std::string fault_report(const std::string& output) {
    for (const char* marker : {"AddressSanitizer", "LeakSanitizer", "ThreadSanitizer", "runtime error:", "harness:"}) {
        auto at = output.find(marker);
        if (at != std::string::npos) return output.substr(at >= 200 ? at - 200 : 0, 2000);
    }
    return {};
}

// Bytes shown with the unprintable ones escaped, for failure messages.
inline std::string printable(std::string_view s) {
    std::string out;
    for (unsigned char c : s) {
        if (c >= 0x20 && c < 0x7f) {
            out += static_cast<char>(c);
        } else {
            static const char digits[] = "0123456789abcdef";
            out += "\\x";
            out += digits[c >> 4];
            out += digits[c & 15];
        }
    }
    return out;
}

inline std::string file_bytes(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Splits a file the program wrote into its lines; every line must end with CR LF, the last one
// too, and hold no other CR or LF. Sets problem when that fails.
inline std::vector<std::string> whole_lines(const std::string& bytes, std::string& problem) {
    std::vector<std::string> lines;
    std::size_t at = 0;
    while (at < bytes.size()) {
        const auto end = bytes.find("\r\n", at);
        if (end == std::string::npos) {
            problem = "cut last line: '" + bytes.substr(at) + "'";
            return lines;
        }
        std::string line = bytes.substr(at, end - at);
        if (line.find_first_of("\r\n") != std::string::npos) {
            problem = "stray line end in '" + line + "'";
            return lines;
        }
        lines.push_back(std::move(line));
        at = end + 2;
    }
    return lines;
}

// A data line as the program writes it: "stamp;left;right;rssi".
struct DataLine {
    std::int64_t stamp = 0;
    std::string left, right, rssi;
};

inline std::vector<DataLine> data_lines(const std::string& bytes, std::string& problem) {
    static const std::regex line_form(R"(^(-?[0-9]+);([^;]+);([^;]+);([^;]+)$)");
    std::vector<DataLine> out;
    for (const auto& line : whole_lines(bytes, problem)) {
        std::smatch m;
        if (!std::regex_match(line, m, line_form)) {
            problem = "malformed data line '" + line + "'";
            return out;
        }
        out.push_back({std::stoll(m[1].str()), m[2].str(), m[3].str(), m[4].str()});
    }
    return out;
}

// A small chart template whose page is easy to check whole.
inline const char* const chart_template =
    "<html><head><title>%%TITLE%%</title></head><body>\r\n"
    "<p>%%DAYS%%</p>\r\n"
    "<script>\r\n"
    "var left = %%LEFTDATA%%\r\n"
    "var right = %%RIGHTDATA%%\r\n"
    "</script>\r\n"
    "</body></html>\r\n";

namespace detail {

inline bool eat(std::string_view& s, std::string_view word) {
    if (s.substr(0, word.size()) != word) return false;
    s.remove_prefix(word.size());
    return true;
}

inline bool eat_run(std::string_view& s, std::string_view allowed, std::size_t min = 1) {
    std::size_t n = 0;
    while (n < s.size() && allowed.find(s[n]) != std::string_view::npos) ++n;
    s.remove_prefix(n);
    return n >= min;
}

// "[" then points "[Date.UTC(y,m,dd,hh,mm),value]," then "],", and nothing after.
inline bool whole_series(std::string_view s) {
    if (!eat(s, "[")) return false;
    while (eat(s, "[Date.UTC(")) {
        eat(s, "-");
        for (int i = 0; i < 5; ++i)
            if (!eat_run(s, "0123456789") || !eat(s, i < 4 ? "," : "),")) return false;
        if (!eat(s, "null")) {
            eat(s, "-");
            if (!eat_run(s, "0123456789.")) return false;
        }
        if (!eat(s, "],")) return false;
    }
    return eat(s, "],") && s.empty();
}

}  // namespace detail

// Why a page built from chart_template is not whole, or empty.
inline std::string chart_page_problem(const std::string& page) {
    std::string problem;
    const auto lines = whole_lines(page, problem);
    if (!problem.empty()) return problem;
    static const std::regex title(R"(^<html><head><title>[^%]*</title></head><body>$)");
    static const std::regex days(R"(^<p>Chart for <?-?[0-9]+ days?</p>$)");
    if (lines.size() != 7) return "page has " + std::to_string(lines.size()) + " lines: " + page;
    const std::string_view left = lines[3], right = lines[4];
    if (!std::regex_match(lines[0], title) || !std::regex_match(lines[1], days) || lines[2] != "<script>" ||
        left.substr(0, 11) != "var left = " || !detail::whole_series(left.substr(11)) ||
        right.substr(0, 12) != "var right = " || !detail::whole_series(right.substr(12)) || lines[5] != "</script>" ||
        lines[6] != "</body></html>")
        return "page not whole: " + page;
    return {};
}

// The most memory the process has held resident (VmHWM), in KiB; 0 when unknown.
inline long peak_rss_kib(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
    return 0;
}

inline long current_rss_kib(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    return 0;
}

}  // namespace aerolyn::testing
