// Messages for the journal: the priority prefix and one line; whether standard error is the journal;
// the service manager's socket and watchdog interval.
#include "base/log_line.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "base/service_manager.h"
#include "support/temp_dir.h"

namespace aerolyn {
namespace {

// Checks the text sent to the journal and the three answers that depend on the process
// environment: whether standard error is the journal, whether a service notification was sent, and
// the watchdog interval. The environment tests set a variable, call the function and compare, then
// leave the variable unset rather than restored. Notifications are checked end to end, by reading
// them back from a real datagram socket that the test binds before it sends.
TEST(log_line, a_journal_line_is_one_line_with_its_priority) {
    struct Case {
        Priority priority;
        const char* text;
        const char* line;
    };
    // A line end inside the text becomes a single space, CR LF included: "13\r\nPermission" gives
    // "13 Permission". One at the end leaves no space behind, and an empty text still gives a
    // prefix and a line end.
    const Case cases[] = {
        {Priority::error, "'xx' is not a valid time.", "<3>'xx' is not a valid time.\n"},
        {Priority::warning, "no reading since 14:02", "<4>no reading since 14:02\n"},
        {Priority::info, "listening on 0.0.0.0:80", "<6>listening on 0.0.0.0:80\n"},
        {Priority::error, "Socket Error # 13\r\nPermission denied\nPorts below 1024 ...", "<3>Socket Error # 13 Permission denied Ports below 1024 ...\n"},
        {Priority::info, "ends in a line end\n", "<6>ends in a line end\n"},
        {Priority::info, "", "<6>\n"},
    };
    for (const Case& c : cases) EXPECT_EQ(journal_line(c.priority, c.text), c.line) << c.text;
}

TEST(log_line, stderr_is_the_journal_only_when_the_stream_names_its_file) {
    struct stat st {};
    ASSERT_EQ(::fstat(STDERR_FILENO, &st), 0);
    // The stream is named as device:inode in decimal, taken here from the real descriptor, so the
    // match holds whether or not the test runs under the journal.
    const std::string own = std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
    ::setenv("JOURNAL_STREAM", own.c_str(), 1);
    EXPECT_TRUE(stderr_is_journal());
    // Inherited from a parent whose stderr was the journal, but ours is redirected elsewhere.
    const std::string other = std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino + 1);
    ::setenv("JOURNAL_STREAM", other.c_str(), 1);
    EXPECT_FALSE(stderr_is_journal());
    ::setenv("JOURNAL_STREAM", "garbage", 1);
    EXPECT_FALSE(stderr_is_journal());
    ::unsetenv("JOURNAL_STREAM");
    EXPECT_FALSE(stderr_is_journal());
}

// A datagram socket bound where the test says, read back.
struct Listener {
    explicit Listener(const std::string& name, bool abstract) {
        fd = ::socket(AF_UNIX, SOCK_DGRAM, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        std::memcpy(a.sun_path + (abstract ? 1 : 0), name.data(), name.size());
        // The length counts just the bytes of the name, because in an abstract address trailing
        // zeros would belong to the name. On Linux, with sun_path at offset 2, a 17-character
        // abstract name gives 2 + 17 + 1 = 20, the extra one being the leading zero byte that the
        // cleared struct supplies.
        const auto size = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name.size() + (abstract ? 1 : 0));
        EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), size), 0) << std::strerror(errno);
    }
    ~Listener() { ::close(fd); }
    std::string next() {
        pollfd p{fd, POLLIN, 0};
        // The wait is limited to ten seconds, so a message that never comes fails the comparison
        // instead of hanging the test.
        if (::poll(&p, 1, 10000) <= 0) return "(nothing)";
        char buf[512];
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        return n < 0 ? "(error)" : std::string(buf, static_cast<std::size_t>(n));
    }
    int fd;
};

TEST(service_manager, notifies_on_a_path_or_an_abstract_socket_and_only_there) {
    testing::TempDir dir;
    const std::string path = (dir / "notify").string();
    Listener on_path(path, false);
    ::setenv("NOTIFY_SOCKET", path.c_str(), 1);
    EXPECT_TRUE(notify_service("READY=1\nSTATUS=listening"));
    EXPECT_EQ(on_path.next(), "READY=1\nSTATUS=listening");

    // Abstract names have no folder to keep them apart, so the process id separates test runs
    // going on at once. In the variable an @ stands for the leading zero byte, which an
    // environment string cannot hold.
    const std::string abstract = "aerolyn-test-" + std::to_string(::getpid());
    Listener hidden(abstract, true);
    ::setenv("NOTIFY_SOCKET", ("@" + abstract).c_str(), 1);
    EXPECT_TRUE(notify_service("WATCHDOG=1"));
    EXPECT_EQ(hidden.next(), "WATCHDOG=1");

    // A relative path, an empty value and an absolute path with no socket behind it must each
    // report failure.
    for (const char* bad : {"relative/notify", "", "/nonexistent/notify"}) {
        ::setenv("NOTIFY_SOCKET", bad, 1);
        EXPECT_FALSE(notify_service("READY=1")) << bad;
    }
    ::unsetenv("NOTIFY_SOCKET");
    EXPECT_FALSE(notify_service("READY=1"));
}

TEST(service_manager, the_watchdog_interval_is_this_process_s) {
    ::unsetenv("WATCHDOG_PID");
    ::setenv("WATCHDOG_USEC", "30000000", 1);
    // The variable is in microseconds: 30000000 / 1000000 = 30 seconds. Without a process id
    // beside it, the interval applies to this process.
    EXPECT_EQ(watchdog_interval(), std::chrono::seconds(30));
    ::setenv("WATCHDOG_PID", std::to_string(::getpid()).c_str(), 1);
    EXPECT_EQ(watchdog_interval(), std::chrono::seconds(30));
    ::setenv("WATCHDOG_PID", "1", 1);
    // The interval is still valid here, so it is the foreign process id alone that leaves no
    // result.
    EXPECT_FALSE(watchdog_interval());
    ::unsetenv("WATCHDOG_PID");
    // The process id is unset first, so each refusal comes from the interval text; 12x shows that
    // leading digits are not enough.
    for (const char* bad : {"", "0", "-5", "12x"}) {
        ::setenv("WATCHDOG_USEC", bad, 1);
        EXPECT_FALSE(watchdog_interval()) << bad;
    }
    ::unsetenv("WATCHDOG_USEC");
    EXPECT_FALSE(watchdog_interval());
}

}  // namespace
}  // namespace aerolyn
