// The real server as a child process: spawned with its log in a file beside its folder, which is
// read for the port it took.
#include "bench/support/real_server.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include "support/http_client.h"

// Starts the server as a child, waits until its log names a port and the first target answers 200,
// then reads the child's figures from /proc until it is stopped. The waiting is all in the
// constructor, so a constructed RealServer has already answered once. Running children are kept in
// one shared set of pids: stop() takes its own out, and the exit and terminate handlers kill what
// is left.
extern char** environ;

namespace aerolyn::bench {

namespace {

// The servers still running, ended when the benchmark exits or terminates on a failure, so that
// none is left behind listening.
std::mutex running_mutex;
std::set<pid_t> running;

void end_running() {
    std::lock_guard lock(running_mutex);
    for (const pid_t pid : running) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
    running.clear();
}

// std::exit does not unwind the stack, so no RealServer destructor of a local runs; the exit
// handler ends the children instead. It locks running_mutex, which must therefore not be held
// here.
[[noreturn]] void fail(const std::string& text) {
    std::fprintf(stderr, "%s\n", text.c_str());
    std::exit(1);
}

std::string text_of(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// The value after "name:" in a /proc file of the process, as a number; 0 when it is not there.
std::uint64_t proc_figure(pid_t pid, const char* file, const std::string& name) {
    // The leading newline lets the first line match like the others, and ties a name to the start
    // of its line. For "\nVmRSS:  1234 kB" the number is read from 5 + 2 characters past the
    // match, and strtoull skips the blanks and stops before the unit.
    std::string text = "\n";
    text += text_of(fs::path("/proc") / std::to_string(pid) / file);
    const std::size_t at = text.find("\n" + name + ":");
    if (at == std::string::npos) return 0;
    return std::strtoull(text.c_str() + at + name.size() + 2, nullptr, 10);
}

}  // namespace

void make_program_folder(const fs::path& dir, const fs::path& app_dir, const std::string& settings) {
    fs::create_directories(dir / "Data");
    fs::copy_file(app_dir / "HighChart-template.htm", dir / "HighChart-template.htm", fs::copy_options::overwrite_existing);
    fs::copy(app_dir / "js", dir / "js", fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    std::ofstream(dir / "aerolyn-server.ini", std::ios::binary) << settings;
}

RealServer::RealServer(const fs::path& server_file, const fs::path& folder, const std::string& first_target)
    : log_(folder.string() + ".log") {
    const std::vector<std::string> args{server_file.string(), "--folder", folder.string(), "--settings",
                                        (folder / "aerolyn-server.ini").string()};
    // These pointers borrow from the strings in args, which must stay unchanged until the spawn.
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    // Truncated, so that the search for the port cannot find the line of an earlier run in the
    // same folder. The actions run in order: stderr is joined to stdout only once that is the log.
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    const auto start = std::chrono::steady_clock::now();
    const int spawned = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) fail("cannot start " + args[0]);
    {
        std::lock_guard lock(running_mutex);
        static const bool registered = [] {
            std::set_terminate([] {
                end_running();
                try {
                    if (const std::exception_ptr e = std::current_exception()) std::rethrow_exception(e);
                } catch (const std::exception& e) {
                    std::fprintf(stderr, "benchmark ended: %s\n", e.what());
                } catch (...) {
                }
                std::abort();
            });
            // Registered after the set was constructed, so it runs before the set is destroyed.
            return std::atexit(end_running) == 0;
        }();
        (void)registered;
        running.insert(pid_);
    }

    const std::string mark = "listening on 0.0.0.0:";
    // One minute from the spawn covers both waits, for the port and for the first answer.
    const auto until = start + std::chrono::seconds(60);
    while (port_ == 0) {
        const std::string log = text_of(log_);
        if (const std::size_t at = log.find(mark); at != std::string::npos) port_ = std::atoi(log.c_str() + at + mark.size());
        else if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
            {
                // The lock ends with this block because fail() leads to end_running() on this same
                // thread, which takes it again. The pid goes first, as it is already reaped and
                // must not be signalled.
                std::lock_guard lock(running_mutex);
                running.erase(pid_);
            }
            pid_ = -1;
            fail("the server ended at its start; its log:\n" + log);
        } else if (std::chrono::steady_clock::now() > until) {
            fail("the server did not start within a minute; its log:\n" + log);
        } else {
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
    }
    for (;;) {
        const testing::HttpAnswer a = testing::http_get(port_, first_target);
        if (a.status == 200) break;
        if (std::chrono::steady_clock::now() > until) fail("the server did not answer " + first_target + ": " + a.status_line);
    }
    start_ms_ = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

RealServer::~RealServer() { stop(); }

// rchar counts bytes returned by read calls, including those from the page cache, so warm files
// still show up.
std::uint64_t RealServer::read_bytes() const { return proc_figure(pid_, "io", "rchar"); }

std::uint64_t RealServer::resident_kb() const { return proc_figure(pid_, "status", "VmRSS"); }

double RealServer::cpu_ms() const {
    // utime and stime are the 14th and 15th fields; the 2nd, the name, is in parentheses.
    const std::string stat = text_of(fs::path("/proc") / std::to_string(pid_) / "stat");
    // The last parenthesis is sought because the name may itself hold blanks or parentheses. What
    // follows starts at field 3, hence the loop's first index.
    const std::size_t name_end = stat.rfind(')');
    if (name_end == std::string::npos) return 0;
    std::istringstream fields(stat.substr(name_end + 1));
    std::string field;
    double ticks = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i)
        if (i >= 14) ticks += std::atof(field.c_str());
    // At 100 ticks a second, a utime of 7 and a stime of 5 give 120 ms.
    return ticks * 1000.0 / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// Returns the processor time of the child's whole run, which wait4 hands over as it reaps it. A
// second call, such as the destructor's after an explicit stop, finds pid_ at -1 and returns 0.
double RealServer::stop() {
    if (pid_ <= 0) return 0;
    ::kill(pid_, SIGTERM);
    rusage used{};
    ::wait4(pid_, nullptr, 0, &used);
    {
        std::lock_guard lock(running_mutex);
        running.erase(pid_);
    }
    pid_ = -1;
    // The error code form keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    fs::remove(log_, ec);
    const auto ms = [](const timeval& t) { return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_usec) / 1e3; };
    return ms(used.ru_utime) + ms(used.ru_stime);
}

}  // namespace aerolyn::bench
