// aerolyn-server started from a copy of the program folder: it reports where it listens, stores a
// reading sent over loopback, reports start-up failures and goes on, and exits 0 on SIGTERM/SIGINT.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <optional>
#include <regex>
#include <sstream>
#include <string>

#include "support/held_port.h"
#include "support/http_client.h"
#include "support/low_port.h"
#include "support/temp_dir.h"

// Runs the built programs as child processes and judges them from outside: by the lines they
// print, their exit status, their HTTP answers and the files they leave. ServerProcess puts both
// output streams of a child on one pipe; wait_for_line takes lines off it in order, and stop or
// wait_exit reaps the child and collects what is left, so checks on the whole output come after
// them. The fixture gives each test a program folder of its own. The usual path is to write
// settings with Port=0, start the server, read the chosen port from its listening line and only
// then send requests.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using aerolyn::testing::HeldPort;
using aerolyn::testing::connect_loopback6;
using aerolyn::testing::has_ipv6_loopback;
using aerolyn::testing::http_get;
using aerolyn::testing::parse_answer;
using aerolyn::testing::read_to_close;
using aerolyn::testing::send_all;
using aerolyn::testing::LowPortRefused;
using aerolyn::testing::read_bytes;
using aerolyn::testing::TempDir;
using aerolyn::testing::write_bytes;

// A program folder laid out as the build lays it out, in a temporary place.
void copy_program_folder(const fs::path& to) {
    // No settings file is copied, so a test that writes none sees a true first start. copy_file
    // throws when its source is missing, which fails the test before anything is started.
    const fs::path from = AEROLYN_APP_DIR;
    fs::copy_file(from / "aerolyn-server", to / "aerolyn-server");
    fs::copy_file(from / "HighChart-template.htm", to / "HighChart-template.htm");
    if (fs::exists(from / "js")) fs::copy(from / "js", to / "js", fs::copy_options::recursive);
}

// One child program and the read end of the pipe it writes to. pid_ is positive only while there
// is a child to reap: wait_exit sets it to -1 once the child is collected, and the destructor
// kills whatever is still running, so a test may leave early through a failed ASSERT.
class ServerProcess {
public:
    // env: more NAME=VALUE entries; journal: tell it that its standard error is the journal.
    explicit ServerProcess(const fs::path& program, std::vector<std::string> args = {}, std::vector<std::string> env = {},
                           bool journal = false) {
        int fds[2];
        // Close-on-exec keeps both ends out of other children. Without it a second program started
        // by the same test would hold the first one's write end open, and the end of the first
        // one's output would not be seen.
        if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
        if (journal) {
            struct stat st {};
            ::fstat(fds[1], &st);
            // systemd's form of JOURNAL_STREAM is device:inode of the stream. It is taken from the
            // write end because that end becomes the child's standard error, so a program
            // comparing the two finds a match.
            env.push_back("JOURNAL_STREAM=" + std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino));
        }
        std::vector<char*> envp;
        // Only pointers are gathered here, into environ and into the strings of env, so env has to
        // stay unchanged until posix_spawn has returned. The same holds for args and path below.
        for (char** e = environ; *e; ++e) envp.push_back(*e);
        for (auto& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // Both streams go to the one pipe, so lines from either are read in the order they were
        // written. The copies made by dup2 do not carry the close-on-exec flag, so they survive
        // into the program.
        posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
        posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
        // Started from elsewhere: the program must find its folder by itself.
        posix_spawn_file_actions_addchdir_np(&actions, "/");
        std::string path = program.string();
        std::vector<char*> argv{path.data()};
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        // posix_spawn returns its error instead of setting errno. After a failure pid_ is -1,
        // which started() reports and which keeps the destructor from signalling anything.
        if (posix_spawn(&pid_, path.c_str(), &actions, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(fds[1]);
        // The parent has just closed its own write end; otherwise read would not report the end of
        // the output when the child exits, and wait_for_line would sit out its whole time limit.
        err_ = fds[0];
    }
    ~ServerProcess() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        ::close(err_);
    }

    // Reads its output until a line matches (its first group, or the line) or the program closes it
    // or 30 s pass (nullopt).
    std::optional<std::string> wait_for_line(const std::regex& pattern) {
        // One deadline for the whole call, on a clock that does not jump. A program that keeps
        // printing lines that do not match cannot extend it.
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        for (;;) {
            std::size_t eol;
            // Lines that do not match are taken off pending_ as well, so a later call cannot find
            // them: tests must wait for lines in the order they are printed. Lines after the match
            // stay in pending_ for the next call, and lines_ keeps all taken ones for output().
            while ((eol = pending_.find('\n')) != std::string::npos) {
                std::string line = pending_.substr(0, eol);
                pending_.erase(0, eol + 1);
                lines_.push_back(line);
                std::smatch m;
                if (std::regex_search(line, m, pattern)) return m.size() > 1 ? m[1].str() : line;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(give_up - std::chrono::steady_clock::now());
            // The wait shrinks with each round by the time already used. A last line without its
            // newline is not matched, but it stays in pending_ and so shows up in output().
            if (left.count() <= 0 || !read_some(static_cast<int>(left.count()))) return std::nullopt;
        }
    }
    // Sends the signal and waits for the exit status.
    std::optional<int> stop(int signal) {
        ::kill(pid_, signal);
        // A program that ignores the signal gives nullopt after the wait, so a comparison with 0
        // fails instead of hanging the test.
        return wait_exit();
    }
    // Polls for the end of the child instead of blocking, so a program that should have ended but
    // did not cannot hang the test run. nullopt stands for both a timeout and a death by signal;
    // only a normal exit gives a status.
    std::optional<int> wait_exit() {
        int status = 0;
        // 300 rounds with 100 ms between them make about 30 s.
        for (int i = 0; i < 300; ++i) {
            pid_t r = ::waitpid(pid_, &status, WNOHANG);
            if (r == pid_) {
                // The child is reaped and its number may be given to another process, so it must
                // not be signalled or waited for again.
                pid_ = -1;
                // Takes what the child left in the pipe, without waiting. After this output()
                // holds its last words too, and wait_for_line can still find them in pending_.
                while (read_some(0)) {
                }
                return WIFEXITED(status) ? std::optional(WEXITSTATUS(status)) : std::nullopt;
            }
            ::usleep(100000);
        }
        // pid_ is kept here, so the destructor still kills and reaps the program.
        return std::nullopt;
    }
    // Everything it wrote so far.
    std::string output() {
        // Joins only what was already read from the pipe; it does not read by itself. While the
        // program runs, a missing text may therefore just not have arrived yet, so checks that
        // something was not printed belong after stop or wait_exit.
        std::string all;
        for (const auto& l : lines_) all += l + "\n";
        return all + pending_;
    }
    bool started() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }

private:
    // Waits up to timeout_ms for output and appends one chunk to pending_. False means timeout,
    // error or end of output alike; callers only need to know that nothing more came. A chunk may
    // end in the middle of a line, which is why lines are cut from pending_ and not from the
    // chunk.
    bool read_some(int timeout_ms) {
        pollfd p{err_, POLLIN, 0};
        // poll also returns above 0 when the writer has closed the pipe. The read below then gives
        // 0, which ends the waiting at once.
        if (::poll(&p, 1, timeout_ms) <= 0) return false;
        char buf[4096];
        ssize_t n = ::read(err_, buf, sizeof buf);
        if (n <= 0) return false;
        pending_.append(buf, static_cast<std::size_t>(n));
        return true;
    }

    pid_t pid_ = -1;
    int err_ = -1;
    std::string pending_;
    std::vector<std::string> lines_;
};

// The anchors make it match a whole line, and the group hands back the port. With Port=0 in the
// settings this line is the only way for a test to learn which port the system picked.
const std::regex listening(R"(^listening on 0\.0\.0\.0:(\d+)$)");

// Googletest builds a new fixture for each test, so each one starts from a fresh copy of the
// program folder with no settings, no Data and no page.
class ServerProcessTest : public ::testing::Test {
protected:
    ServerProcessTest() { copy_program_folder(dir.path()); }
    // Replaces the whole settings file, with the section line already in place. The keys must
    // bring their own CR LF line ends, and may open further sections.
    void settings(const std::string& keys) { write_bytes(dir / "aerolyn-server.ini", "[CO2 Sensor]\r\n" + keys); }
    fs::path program() const { return dir / "aerolyn-server"; }
    TempDir dir;
};

TEST_F(ServerProcessTest, a_first_start_says_what_it_waits_for_and_that_the_device_id_is_empty) {
    settings("Port=0\r\n");
    {
        // The inner block ends this server before the next one starts: two programs on one folder
        // would be refused, as the test below shows.
        ServerProcess server(program());
        auto port = server.wait_for_line(listening);
        ASSERT_TRUE(port) << server.output();
        // The host in the address depends on the machine, so any host without a slash or colon is
        // accepted; the port must be the one just reported.
        EXPECT_TRUE(server.wait_for_line(std::regex(
            R"(^No readings yet: send GET /\?id=<the Device ID setting>&leftaxis=\.\.\.&rightaxis=\.\.\.&rssi=\.\.\. to )"
            R"(http://[^/:]+:)" + *port + "/$")))
            << server.output();
        EXPECT_TRUE(server.wait_for_line(std::regex("^the Device ID setting is empty: .*$"))) << server.output();
        EXPECT_EQ(server.stop(SIGTERM), 0);
    }
    // Readings there and a device id set: neither is said.
    settings("Port=0\r\nDeviceID=co2_sensor\r\n");
    // One stored reading: after the first field come CO2, humidity and signal strength, the same
    // three values a request brings as leftaxis, rightaxis and rssi.
    write_bytes(dir / "Data" / "HCData.txt", "1766400000;812;45.3;-67\r\n");
    ServerProcess server(program());
    ASSERT_TRUE(server.wait_for_line(listening)) << server.output();
    // Waiting for this line first gives the checks below their meaning: by then the server has got
    // as far as naming the chart, the point where the other hint could have been given instead.
    ASSERT_TRUE(server.wait_for_line(std::regex("^chart at .*$"))) << server.output();
    EXPECT_EQ(server.stop(SIGTERM), 0);
    EXPECT_EQ(server.output().find("No readings yet"), std::string::npos) << server.output();
    EXPECT_EQ(server.output().find("Device ID setting"), std::string::npos) << server.output();
}

TEST_F(ServerProcessTest, a_second_program_on_the_same_folder_is_refused_and_writes_nothing) {
    settings("Port=0\r\nDeviceID=co2_sensor\r\n");
    ServerProcess first(program());
    ASSERT_TRUE(first.wait_for_line(listening)) << first.output();
    // Listed only once the first server is listening, so that the files of its own start are
    // already there and do not count as changes made by the second.
    std::vector<fs::path> before;
    for (const auto& e : fs::recursive_directory_iterator(dir.path())) before.push_back(e.path());
    const std::string settings_before = read_bytes(dir / "aerolyn-server.ini");

    ServerProcess second(program());
    // The second one has to end by itself, with a failure status. The first is still running and
    // holds the folder until its stop at the end.
    EXPECT_EQ(second.wait_exit(), 1);
    EXPECT_NE(second.output().find("another Aerolyn program is running on the folder " + dir.path().string()),
              std::string::npos)
        << second.output();
    std::vector<fs::path> after;
    for (const auto& e : fs::recursive_directory_iterator(dir.path())) after.push_back(e.path());
    // The order of directory iteration is unspecified, so both lists are sorted before they are
    // compared. They hold names only; contents are compared for the settings file alone.
    std::sort(before.begin(), before.end());
    std::sort(after.begin(), after.end());
    EXPECT_EQ(after, before);
    EXPECT_EQ(read_bytes(dir / "aerolyn-server.ini"), settings_before);
    EXPECT_EQ(first.stop(SIGTERM), 0);
}

TEST_F(ServerProcessTest, stores_a_reading_and_exits_cleanly_on_a_stop_signal) {
    for (int signal : {SIGTERM, SIGINT}) {
        // Each round starts without stored readings, so that the match over the whole data file
        // below sees exactly one line in the second round as well.
        fs::remove_all(dir / "Data");
        settings("Port=0\r\nDeviceID=co2_sensor\r\n");
        ServerProcess server(program());
        ASSERT_TRUE(server.started());
        auto port_text = server.wait_for_line(listening);
        ASSERT_TRUE(port_text) << server.output();
        const int port = std::stoi(*port_text);
        ASSERT_GT(port, 0);

        auto answer = http_get(port, "/?id=co2_sensor&leftaxis=812&rightaxis=45.3&rssi=-67");
        // 404 is what the server answers to a reading even when it stores it, so the status alone
        // proves nothing. The body and the data file show that the reading was taken.
        EXPECT_EQ(answer.status, 404);
        EXPECT_EQ(answer.body, "\"Aerolyn\" received: co2_sensor,  812,   45.3");
        const std::string data = read_bytes(dir / "Data" / "HCData.txt");
        // regex_match must cover the whole file, so a second line, a missing CR LF or a changed
        // number format would fail here.
        EXPECT_TRUE(std::regex_match(data, std::regex(R"(\d{10};812;45\.3;-67\r\n)"))) << data;
        EXPECT_EQ(http_get(port, "/HighChart.htm").status, 200);

        EXPECT_EQ(server.stop(signal), 0) << server.output();
        EXPECT_NE(server.output().find("Server Stopped"), std::string::npos) << server.output();
        EXPECT_FALSE(fs::exists(dir / "Log.txt"));
    }
}

// Started with few descriptors, the server keeps enough free for the files of a reading however
// many clients connect and say nothing.
TEST_F(ServerProcessTest, stores_a_reading_under_400_idle_connections_at_a_descriptor_limit_of_256) {
    // The test process needs over 400 descriptors for itself, so it raises its soft limit to the
    // hard one. The limit of the server is set separately by prlimit below.
    rlimit own{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &own), 0);
    own.rlim_cur = own.rlim_max;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &own), 0);
    ASSERT_GE(own.rlim_cur, 1024u) << "the test itself holds 400 connections";
    settings("Port=0\r\nDeviceID=co2_sensor\r\n");
    // prlimit sets the limit and then becomes the server through exec, so pid_ is the server's own
    // number and stop() signals the right process.
    ServerProcess server("/usr/bin/prlimit", {"--nofile=256:256", program().string()});
    ASSERT_TRUE(server.started());
    auto port_text = server.wait_for_line(listening);
    ASSERT_TRUE(port_text) << server.output();
    const int port = std::stoi(*port_text);

    std::vector<int> idle;
    for (int i = 0; i < 400; ++i) {
        const int fd = aerolyn::testing::connect_loopback(port);
        // The kernel can complete a connection before the server accepts it, so 400 successes say
        // nothing about how many the server took on. Only the readings below show that it still
        // works.
        ASSERT_GE(fd, 0) << i;
        idle.push_back(fd);
    }
    // Answered while the idle ones are still held: before the server's 30 s request deadline
    // could free a descriptor by closing them.
    for (int i = 0; i < 3; ++i) {
        auto answer = aerolyn::testing::http_exchange(
            port, "GET /?id=co2_sensor&leftaxis=812&rightaxis=45.3&rssi=-67 HTTP/1.1\r\n\r\n", 15);
        EXPECT_EQ(answer.status, 404) << answer.raw;
        EXPECT_EQ(answer.body, "\"Aerolyn\" received: co2_sensor,  812,   45.3");
    }
    // Exactly three lines: each of the three answered readings was also written, and none twice.
    const std::string data = read_bytes(dir / "Data" / "HCData.txt");
    EXPECT_TRUE(std::regex_match(data, std::regex(R"((\d{10};812;45\.3;-67\r\n){3})"))) << data;
    EXPECT_EQ(server.output().find("Too many open files"), std::string::npos) << server.output();
    for (int fd : idle) ::close(fd);
    EXPECT_EQ(server.stop(SIGTERM), 0) << server.output();
}

TEST_F(ServerProcessTest, start_up_failures_are_reported_and_it_still_listens) {
    // Two faults in one start: a time that cannot be read, and below it a data file that exists
    // but is empty. Each must be reported, and the listening line must still follow.
    settings("Port=0\r\nTrimTime=xx\r\n");
    write_bytes(dir / "Data" / "HCData.txt", "");
    ServerProcess server(program());
    ASSERT_TRUE(server.wait_for_line(std::regex("^'xx' is not a valid time\\.$"))) << server.output();
    // The second line may still be on its way when the first is read.
    ASSERT_TRUE(server.wait_for_line(std::regex(R"(^\(the "TrimTime" setting in .*\)$)"))) << server.output();
    // The two waits above would allow other lines in between. This search demands that the setting
    // and its file are named directly after the error.
    EXPECT_NE(server.output().find("'xx' is not a valid time.\n(the \"TrimTime\" setting in " +
                                   (dir / "aerolyn-server.ini").string() + ")\n"),
              std::string::npos)
        << server.output();
    // This is the message for the empty data file. It is awaited before the listening line because
    // wait_for_line discards what it passes over.
    ASSERT_TRUE(server.wait_for_line(std::regex(R"(^List index out of bounds \(-1\)$)"))) << server.output();
    ASSERT_TRUE(server.wait_for_line(listening)) << server.output();
    EXPECT_EQ(server.stop(SIGTERM), 0);
}

TEST_F(ServerProcessTest, a_port_that_cannot_be_listened_on_ends_it_with_a_failure) {
    // Held here, so the program's bind must fail.
    const HeldPort holder = HeldPort::listening();
    const std::string held = std::to_string(holder.port());

    // Each case pairs a Port value with the text it must lead to. "-5" is a valid integer and
    // fails only as a port, while "12a" shows that a number followed by other characters is
    // rejected instead of being read as 12.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {held, "Could not bind socket. Address and port are already in use.\nPort " + held +
                   " is in use by another program: choose another port, such as "},
        // The server's own text has a CR LF between its lines; the log has lines of its own.
        {"-5", "Socket Error # 22\nInvalid argument.\n"},
        {"abc", "'abc' is not a valid integer value.\n(the \"Port\" setting in " + (dir / "aerolyn-server.ini").string() + ")"},
        {"12a", "'12a' is not a valid integer value.\n(the \"Port\" setting in " + (dir / "aerolyn-server.ini").string() + ")"},
    };
    for (const auto& [port, message] : cases) {
        settings("Port=" + port + "\r\n");
        ServerProcess server(program());
        EXPECT_EQ(server.wait_exit(), 1) << port;
        EXPECT_NE(server.output().find(message), std::string::npos) << server.output();
        EXPECT_EQ(server.output().find("listening on"), std::string::npos) << server.output();
        // Checked for every case, since a CR left in the output would come from a message with CR
        // LF between its lines, as in the "-5" case.
        EXPECT_EQ(server.output().find('\r'), std::string::npos) << server.output();
    }
}

TEST_F(ServerProcessTest, a_low_port_refused_for_want_of_privilege_prints_what_to_do) {
    {
        // The probe lives only in this block, so it is gone before the server is started. Where
        // low ports are open to all, the refusal cannot be provoked and the test is skipped.
        LowPortRefused probe;
        if (!LowPortRefused::refused()) GTEST_SKIP() << "this system lets anyone listen on port " << LowPortRefused::Port;
    }
    settings("Port=" + std::to_string(LowPortRefused::Port) + "\r\n");
    // Root starts it without the capability, as a normal user would.
    fs::path command = program();
    std::vector<std::string> args;
    // Dropping the capability from the bounding set makes it unavailable after exec even to root,
    // so the bind is refused as for a normal user. The "--" ends setpriv's own options before the
    // path of the server.
    if (::geteuid() == 0) {
        command = "/usr/bin/setpriv";
        args = {"--bounding-set=-net_bind_service", "--", program().string()};
    }
    ServerProcess server(command, args);
    EXPECT_EQ(server.wait_exit(), 1);
    // The suggested port differs from run to run, so any number is accepted there. The rest of the
    // text is fixed, including the 80, which has to be the port the probe uses.
    EXPECT_TRUE(std::regex_search(server.output(),
                                  std::regex("Socket Error # 13\nPermission denied\n"
                                             "Port 80 is below 1024, and those need root or the CAP_NET_BIND_SERVICE "
                                             "capability: choose a port of 1024 or more, such as [0-9]+, which is free "
                                             "now, or grant the program that capability\\.\n")))
        << server.output();
    EXPECT_EQ(server.output().find("listening on"), std::string::npos) << server.output();
}

TEST_F(ServerProcessTest, a_first_start_writes_the_default_settings) {
    // The default port is 80; held here when possible so the test never really listens there.
    const auto holder = HeldPort::try_listening(80);
    if (!holder) GTEST_SKIP() << "port 80 cannot be held by the test";
    ServerProcess server(program());
    // The settings file has to be there although the start failed: writing the defaults must not
    // depend on being able to listen.
    EXPECT_EQ(server.wait_exit(), 1);
    const fs::path ini = dir / "aerolyn-server.ini";
    EXPECT_NE(server.output().find("Wrote the default settings to " + ini.string()), std::string::npos) << server.output();
    EXPECT_NE(server.output().find("Could not bind socket."), std::string::npos) << server.output();
    const std::string text = read_bytes(ini);
    EXPECT_NE(text.find("[CO2 Sensor]"), std::string::npos) << text;
    EXPECT_NE(text.find("Port=80"), std::string::npos) << text;
    EXPECT_NE(text.find("Days=1"), std::string::npos) << text;
}

}  // namespace

namespace {

TEST_F(ServerProcessTest, the_sensor_simulator_sends_plausible_readings_that_get_stored) {
    // The id contains a space, so it has to survive being put into the query string and taken out
    // again.
    settings("Port=0\r\nDeviceID=sim 1\r\n");
    ServerProcess server(program());
    auto port = server.wait_for_line(listening);
    ASSERT_TRUE(port) << server.output();

    // The last argument is the number of readings to send: 3 here, which both the answers and the
    // stored lines are counted against.
    ServerProcess sim(fs::path(AEROLYN_BINARY_DIR) / "aerolyn-sensor-sim", {"127.0.0.1", *port, "sim 1", "0", "3"});
    EXPECT_EQ(sim.wait_exit(), 0);
    const std::string out = sim.output();
    // multiline lets ^ and $ match at each line of the output; without it they would match only at
    // the ends of the whole text, and three answers could not be counted.
    const std::regex answer(R"(^leftaxis=\d+&rightaxis=\d+\.\d&rssi=-\d+: stored$)",
                            std::regex::ECMAScript | std::regex::multiline);
    int answers = 0;
    for (std::sregex_iterator it(out.begin(), out.end(), answer), end; it != end; ++it)
        ++answers;
    EXPECT_EQ(answers, 3) << out;

    const auto data = read_bytes(dir / "Data" / "HCData.txt");
    // The minus sign stands outside the last group, so it is put back when the value is converted:
    // "-67" gives group "67" and rssi -67.
    const std::regex line(R"((\d+);(\d+);(\d+\.\d);-(\d+)\r\n)");
    int lines = 0;
    for (std::sregex_iterator it(data.begin(), data.end(), line), end; it != end; ++it, ++lines) {
        const double co2 = std::stod((*it)[2]), humidity = std::stod((*it)[3]), rssi = -std::stod((*it)[4]);
        EXPECT_TRUE(co2 >= 400 && co2 <= 1500) << it->str();
        EXPECT_TRUE(humidity >= 30 && humidity <= 60) << it->str();
        EXPECT_TRUE(rssi >= -80 && rssi <= -40) << it->str();
    }
    // Lines in another form would be skipped by the search and not judged above, so the count is
    // what shows that all three readings were stored as expected.
    EXPECT_EQ(lines, 3) << data;

    // Another id, and a data file that cannot take the reading: each said in words.
    ServerProcess other(fs::path(AEROLYN_BINARY_DIR) / "aerolyn-sensor-sim", {"127.0.0.1", *port, "sim 2", "0", "1"});
    // Nothing stored is a failure, with its reason.
    EXPECT_EQ(other.wait_exit(), 1);
    // The server is still running with the id "sim 1", so this simulator gets an answer but
    // nothing is stored. The reason must appear at the reading and again in the closing summary.
    EXPECT_TRUE(std::regex_search(other.output(), std::regex(R"(rssi=-\d+: not this device \(the program's Device ID is another\)\n)")))
        << other.output();
    EXPECT_NE(other.output().find("no reading was stored: not this device"), std::string::npos) << other.output();
    fs::remove_all(dir / "Data");
    // A plain file named Data makes it impossible to open or create HCData.txt below it, for root
    // too, which taking away permissions would not achieve.
    write_bytes(dir / "Data", "in the way");
    ServerProcess refused(fs::path(AEROLYN_BINARY_DIR) / "aerolyn-sensor-sim", {"127.0.0.1", *port, "sim 1", "0", "1"});
    EXPECT_EQ(refused.wait_exit(), 1);
    // Either wording is accepted, since it depends on which step of writing the file fails first.
    EXPECT_TRUE(std::regex_search(refused.output(), std::regex(R"(rssi=-\d+: refused: Cannot (open|create) file .*HCData\.txt)")))
        << refused.output();
    EXPECT_EQ(server.stop(SIGTERM), 0);
}

TEST(sensor_simulator, fails_when_nothing_listens) {
    // The port is bound, so no other program can take it during the test, but nobody listens on
    // it, so connecting to it fails.
    const HeldPort closed = HeldPort::reserved(INADDR_LOOPBACK);  // bound, never listening
    ServerProcess sim(fs::path(AEROLYN_BINARY_DIR) / "aerolyn-sensor-sim",
                      {"127.0.0.1", std::to_string(closed.port()), "co2_sensor", "0", "2"});
    EXPECT_EQ(sim.wait_exit(), 1);
    EXPECT_NE(sim.output().find("no reading was stored: cannot connect to 127.0.0.1:"), std::string::npos) << sim.output();
}

TEST(sensor_simulator, refuses_wrong_arguments) {
    // No arguments, too few, and a negative fourth one. The first element is spelled out as a
    // vector so that the compiler can deduce the type of the list; the braces after it have no
    // type of their own.
    for (std::vector<std::string> args : {std::vector<std::string>{}, {"127.0.0.1", "1"}, {"h", "1", "id", "-1"}}) {
        ServerProcess sim(fs::path(AEROLYN_BINARY_DIR) / "aerolyn-sensor-sim", args);
        // Status 2 tells a wrong call apart from status 1, which the tests above expect when the
        // call was right but nothing was stored.
        EXPECT_EQ(sim.wait_exit(), 2);
        EXPECT_FALSE(sim.output().empty());
    }
}

}  // namespace

// Drives one server through three kinds of trouble and back: the data file, the chart page, and
// readings it refuses. The waits in between only confirm each recovery; how often each line was
// printed is counted at the end, over the complete output.
TEST_F(ServerProcessTest, says_where_the_chart_is_and_each_change_of_trouble_once) {
    settings("Port=0\r\nDeviceID=co2_sensor\r\n");
    ServerProcess server(program());
    auto port_text = server.wait_for_line(listening);
    ASSERT_TRUE(port_text) << server.output();
    const int port = std::stoi(*port_text);
    ASSERT_TRUE(server.wait_for_line(std::regex("^chart at http://[^/:]+:" + *port_text + "/HighChart\\.htm$")))
        << server.output();
    // Returns only the status: 404 for a reading that was taken, 500 for one that could not be
    // written.
    auto reading = [port](int left) {
        return http_get(port, "/?id=co2_sensor&leftaxis=" + std::to_string(left) + "&rightaxis=45&rssi=-67").status;
    };
    EXPECT_EQ(reading(800), 404);

    // A file where the Data folder belongs: two readings refused, one line about it.
    fs::remove_all(dir / "Data");
    write_bytes(dir / "Data", "in the way");
    // Unlike a refused value, a reading that cannot be stored is answered with 500, and it stays
    // 500 for the second one although the log says nothing new.
    EXPECT_EQ(reading(801), 500);
    EXPECT_EQ(reading(802), 500);
    fs::remove(dir / "Data");
    // The server makes the Data folder again by itself, now that nothing is in its way.
    EXPECT_EQ(reading(803), 404);
    ASSERT_TRUE(server.wait_for_line(std::regex("^readings are stored again$"))) << server.output();

    // No template: the page goes stale while readings are stored, and the log says so once.
    fs::rename(dir / "HighChart-template.htm", dir / "template.away");
    // The reading itself is stored, so the answer stays 404 even though the page could not be
    // rebuilt from it.
    EXPECT_EQ(reading(804), 404);
    EXPECT_EQ(reading(805), 404);
    fs::rename(dir / "template.away", dir / "HighChart-template.htm");
    EXPECT_EQ(reading(806), 404);
    ASSERT_TRUE(server.wait_for_line(std::regex("^the chart page is rebuilt again$"))) << server.output();

    // Refused readings of the device: why, once per kind; the sensor's answer as ever.
    const auto refused = http_get(port, "/?id=co2_sensor&leftaxis=1e3&rightaxis=45&rssi=-67");
    EXPECT_EQ(refused.status, 404);
    EXPECT_EQ(refused.body, "\"Aerolyn\" received: co2_sensor,  1e3,   45");
    EXPECT_EQ(http_get(port, "/?id=co2_sensor&leftaxis=1e4&rightaxis=45&rssi=-67").status, 404);
    EXPECT_EQ(http_get(port, "/?id=co2_sensor&leftaxis=807&rightaxis=150&rssi=-67").status, 404);
    ASSERT_TRUE(server.wait_for_line(std::regex("^readings from the sensor are not stored: implausible: humidity 150$")))
        << server.output();
    EXPECT_EQ(reading(807), 404);
    ASSERT_TRUE(server.wait_for_line(std::regex("^readings are stored again$"))) << server.output();
    EXPECT_EQ(server.stop(SIGTERM), 0);

    // Taken after stop, which has drained the pipe, so a line printed twice cannot be missed by
    // the counts.
    const std::string out = server.output();
    // Counts the matches that do not overlap: the distance from the first match to the end
    // iterator.
    auto count = [&out](const std::string& pattern) {
        const std::regex r(pattern);
        return std::distance(std::sregex_iterator(out.begin(), out.end(), r), std::sregex_iterator());
    };
    // Readings 801 and 802 both failed this way, but only the first of them changed the state.
    EXPECT_EQ(count("readings cannot be stored: Cannot open file \"[^\"]*HCData\\.txt\"\\. Not a directory\n"), 1) << out;
    // Once after the data file came back (803) and once after the refused values (807).
    EXPECT_EQ(count("readings are stored again\n"), 2) << out;
    EXPECT_EQ(count("readings from the sensor are not stored: CO2 '1e3' is not a number\n"), 1) << out;
    EXPECT_EQ(count("readings from the sensor are not stored: CO2 '1e4'"), 0) << out;
    EXPECT_EQ(count("co2_sensor"), 0) << out;  // the configured id is never printed
    EXPECT_EQ(count("the chart page cannot be rebuilt after a reading: Cannot open file \"[^\"]*HighChart-template\\.htm\""), 1)
        << out;
    EXPECT_EQ(count("the chart page is rebuilt again\n"), 1) << out;
    const std::string data = read_bytes(dir / "Data" / "HCData.txt");
    // Reading 800 went with the removed Data folder, 801 and 802 were answered 500, and the three
    // implausible ones left no line, which leaves five.
    EXPECT_EQ(std::count(data.begin(), data.end(), '\n'), 5) << data;  // 803 to 807
}

namespace {

// Every case must end by itself before the server would create or open anything. No settings are
// written here, so a normal start would leave a new settings file behind and give itself away.
TEST_F(ServerProcessTest, help_version_and_wrong_options_touch_no_file_and_no_port) {
    const fs::path before = dir / "before";
    struct Case {
        std::vector<std::string> args;
        int status;
        const char* output;
    };
    // Exit status 0 is for help and version, 2 for a wrong command line and 1 for a folder that is
    // not there. The second case shows that -h wins over a folder that does not exist.
    const Case cases[] = {
        {{"--help"}, 0, "Usage: aerolyn-server [--folder DIR] [--settings FILE] [--verbose]\n"},
        {{"--folder", "/nonexistent", "-h"}, 0, "Usage: aerolyn-server"},
        {{"--version"}, 0, "aerolyn-server " AEROLYN_VERSION "\n"},
        {{"--bogus"}, 2, "aerolyn-server: unknown option '--bogus'\nUsage: aerolyn-server"},
        {{"stray"}, 2, "aerolyn-server: unexpected argument 'stray'\nUsage: aerolyn-server"},
        {{"--settings"}, 2, "aerolyn-server: option --settings needs a value\nUsage:"},
        {{"--folder", (dir / "missing").string()}, 1, "the folder "},
    };
    for (const Case& c : cases) {
        ServerProcess server(program(), c.args);
        EXPECT_EQ(server.wait_exit(), c.status) << c.args[0];
        EXPECT_NE(server.output().find(c.output), std::string::npos) << server.output();
        EXPECT_EQ(server.output().find("listening on"), std::string::npos) << server.output();
        // Nothing made beside the program: no settings, no Data, no js changes.
        EXPECT_FALSE(fs::exists(dir / "aerolyn-server.ini")) << c.args[0];
        EXPECT_FALSE(fs::exists(dir / "Data")) << c.args[0];
        // A folder that is named but missing is reported and not created.
        EXPECT_FALSE(fs::exists(dir / "missing")) << c.args[0];
    }
}

TEST_F(ServerProcessTest, another_folder_and_settings_file_hold_everything_the_program_writes) {
    // Three separate places: dir holds the program, folder what it writes, etc the settings.
    // Anything written to the wrong one shows up in the checks at the end.
    TempDir folder, etc;
    write_bytes(etc / "service.ini", "[CO2 Sensor]\r\nPort=0\r\nDeviceID=co2_sensor\r\n");
    ServerProcess server(program(), {"--folder", folder.path().string(), "--settings", (etc / "service.ini").string(),
                                     "--verbose"});
    auto port_text = server.wait_for_line(listening);
    ASSERT_TRUE(port_text) << server.output();
    const int port = std::stoi(*port_text);
    EXPECT_EQ(http_get(port, "/?id=co2_sensor&leftaxis=812&rightaxis=45.3&rssi=-67").status, 404);
    // These lines about single readings come with --verbose.
    ASSERT_TRUE(server.wait_for_line(std::regex("^reading stored: 812 ppm, 45.3 %$"))) << server.output();
    // A foreign id gets the same 404 as a stored reading. Only the log line, and the data file
    // with its single line below, show the difference.
    EXPECT_EQ(http_get(port, "/?id=other&leftaxis=812&rightaxis=45.3&rssi=-67").status, 404);
    ASSERT_TRUE(server.wait_for_line(std::regex("^reading other_id$"))) << server.output();

    const std::string data = read_bytes(folder / "Data" / "HCData.txt");
    EXPECT_TRUE(std::regex_match(data, std::regex(R"(\d{10};812;45\.3;-67\r\n)"))) << data;
    // The page from the installed template, served with the installed scripts.
    const auto page = http_get(port, "/HighChart.htm");
    EXPECT_EQ(page.status, 200);
    EXPECT_TRUE(fs::exists(folder / "HighChart.htm"));
    std::smatch script;
    // Takes the first script the page refers to and asks for it. The folder has no js of its own,
    // so a 200 means that it came from beside the program.
    ASSERT_TRUE(std::regex_search(page.body, script, std::regex(R"(src="(js/[^"]+))"))) << page.body.substr(0, 2000);
    EXPECT_EQ(http_get(port, "/" + script[1].str()).status, 200) << script[1];
    EXPECT_FALSE(fs::exists(folder / "js"));
    // The settings file elsewhere is never served; only a file in the folder is.
    EXPECT_EQ(http_get(port, "/aerolyn-server.ini").status, 404);
    EXPECT_EQ(server.stop(SIGTERM), 0);

    // Nothing beside the program, nothing written into the settings file.
    EXPECT_FALSE(fs::exists(dir / "Data"));
    EXPECT_FALSE(fs::exists(dir / "aerolyn-server.ini"));
    EXPECT_FALSE(fs::exists(dir / "HighChart.htm"));
    // The settings file must be byte for byte as it was, so the server may not add defaults or
    // reformat it either.
    EXPECT_EQ(read_bytes(etc / "service.ini"), "[CO2 Sensor]\r\nPort=0\r\nDeviceID=co2_sensor\r\n");
}

// The uid of a user other than the one running the test, or none when the test is no root and so
// cannot give a folder away.
std::optional<uid_t> other_user() {
    // Also none when the system has no user named nobody, or when that name stands for uid 0,
    // because root's own folders would not be refused as someone else's.
    if (::geteuid() != 0) return std::nullopt;
    const passwd* nobody = ::getpwnam("nobody");
    return nobody && nobody->pw_uid != 0 ? std::optional<uid_t>(nobody->pw_uid) : std::nullopt;
}

// Each case spoils one thing in a folder that would otherwise be accepted, and expects the refusal
// to name just that. The settings have Port=0, so a server that missed the problem would start
// listening and fail the test by not exiting.
TEST_F(ServerProcessTest, a_folder_someone_else_could_change_is_refused_before_anything_is_written) {
    struct Case {
        const char* what;
        fs::perms folder_perms, data_perms;
        bool give_folder, give_data;
        const char* says;
    };
    // This is mode 0755: everyone may read and enter, only the owner may write.
    constexpr fs::perms fit = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec;
    const Case cases[] = {
        {"group-writable folder", fit | fs::perms::group_write, fit, false, false, ": its group may write to it; run: chmod go-w '"},
        {"world-writable Data", fit, fit | fs::perms::others_write, false, false, "/Data: others may write to it; run: chmod go-w '"},
        {"folder of another user", fit, fit, true, false, ": it belongs to user nobody ("},
        {"Data of another user", fit, fit, false, true, "/Data: it belongs to user nobody ("},
    };
    settings("Port=0\r\n");
    // Remembers that cases were left out, so that the ones about permissions still run without
    // root and the skip is reported only at the end.
    bool skipped = false;
    for (const Case& c : cases) {
        if ((c.give_folder || c.give_data) && !other_user()) {
            skipped = true;
            continue;
        }
        TempDir folder;
        fs::create_directory(folder / "Data");
        // Set explicitly because the mode of a new folder depends on the umask. fs::permissions
        // replaces the whole mode and is not filtered by it.
        fs::permissions(folder.path(), c.folder_perms);
        fs::permissions(folder / "Data", c.data_perms);
        // -1 leaves the group as it is, so the owner is the only thing that changes.
        if (c.give_folder) ASSERT_EQ(::chown(folder.path().c_str(), *other_user(), -1), 0);
        if (c.give_data) ASSERT_EQ(::chown((folder / "Data").c_str(), *other_user(), -1), 0);
        // A link the other user could have put there is never followed, whoever owns the folder.
        fs::create_symlink(dir / "aerolyn-server.ini", folder / "Data" / "HCData.txt");
        const std::string before = read_bytes(dir / "aerolyn-server.ini");

        ServerProcess server(program(), {"--folder", folder.path().string(), "--settings",
                                         (dir / "aerolyn-server.ini").string()});
        EXPECT_EQ(server.wait_exit(), 1) << c.what;
        EXPECT_NE(server.output().find("aerolyn-server: refusing to use the folder " + folder.path().string()),
                  std::string::npos)
            << server.output();
        EXPECT_NE(server.output().find(c.says), std::string::npos) << c.what << ": " << server.output();
        EXPECT_EQ(server.output().find("listening on"), std::string::npos) << server.output();
        EXPECT_FALSE(fs::exists(folder / "HighChart.htm")) << c.what;
        // symlink_status looks at the name itself: a dangling link left there would count as
        // existing, while a plain exists would follow it and report nothing.
        EXPECT_FALSE(fs::exists(fs::symlink_status(folder / "Data" / "HCData.bak"))) << c.what;
        EXPECT_EQ(read_bytes(dir / "aerolyn-server.ini"), before) << c.what;
    }
    if (skipped) GTEST_SKIP() << "the folders of another user were not tried: only root can give a folder away";
}

TEST_F(ServerProcessTest, a_room_folder_of_another_user_is_refused) {
    if (!other_user()) GTEST_SKIP() << "only root can give a folder to another user";
    // The room section has Data/bedroom as its folder. The main folder and Data itself are in
    // order here, so a refusal can only come from the check of the room folder.
    settings("Port=0\r\nDeviceID=co2_sensor\r\n\r\n[Room Bedroom]\r\nDeviceID=bedroom_sensor\r\n");
    fs::create_directories(dir / "Data" / "bedroom");
    ASSERT_EQ(::chown((dir / "Data" / "bedroom").c_str(), *other_user(), -1), 0);
    ServerProcess server(program());
    EXPECT_EQ(server.wait_exit(), 1);
    EXPECT_NE(server.output().find("refusing to use the folder " + (dir / "Data" / "bedroom").string() +
                                   ": it belongs to user nobody ("),
              std::string::npos)
        << server.output();
    EXPECT_EQ(server.output().find("listening on"), std::string::npos) << server.output();
}

TEST_F(ServerProcessTest, serves_every_shipped_script_no_secret_and_tells_of_the_secrets_in_its_folder) {
    TempDir folder;
    // Two rounds: first the program folder itself is served, then another folder given by
    // --folder. In the second the scripts and the program still lie beside the program, not in the
    // served folder.
    for (const fs::path& served : {dir.path(), folder.path()}) {
        const bool own = served == dir.path();
        write_bytes(served / "mqtt-password", "hunter2\n");
        write_bytes(served / "aerolyn-server.ini", "[CO2 Sensor]\r\nPort=0\r\nDeviceID=co2_sensor\r\n"
                                                   "MQTT Password=hunter2\r\nMQTT Password File=mqtt-password\r\n");
        std::vector<std::string> args;
        if (!own) args = {"--folder", served.string()};
        ServerProcess server(program(), args);
        // The path becomes part of a pattern, so characters with a meaning there get a backslash:
        // "/tmp/a.b" becomes "/tmp/a\.b". In the replacement, $& stands for the matched character.
        const std::string where = std::regex_replace(served.string(), std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)");
        // Both warnings come before the listening line and in this order, so they have to be
        // awaited first; the wait for the port would discard them.
        EXPECT_TRUE(server.wait_for_line(std::regex("^the MQTT password file " + where +
                                                    "/mqtt-password lies in the folder the server serves, " + where +
                                                    ": it is never served, but move it out of the folder")))
            << server.output();
        EXPECT_TRUE(server.wait_for_line(std::regex("^the settings file with the MQTT password " + where +
                                                    "/aerolyn-server.ini lies in the folder the server serves")))
            << server.output();
        auto port_text = server.wait_for_line(listening);
        ASSERT_TRUE(port_text) << server.output();
        const int port = std::stoi(*port_text);
        // Every script and style the build ships, whatever its name begins with.
        for (const auto& entry : fs::directory_iterator(fs::path(AEROLYN_APP_DIR) / "js")) {
            const std::string target = "/js/" + entry.path().filename().string();
            const auto a = http_get(port, target);
            EXPECT_EQ(a.status, 200) << target;
            // Comparing the bodies with the files of the build shows that each is sent whole and
            // unchanged, not just found.
            EXPECT_EQ(a.body, read_bytes(entry.path())) << target;
        }
        // The forms with /js/../ name the same files by way of a folder that is served, so a check
        // on the beginning of the path alone would let them through.
        std::vector<std::string> refused = {"/mqtt-password", "/js/../mqtt-password", "/aerolyn-server.ini",
                                            "/aerolyn-server", "/js/../aerolyn-server"};
        // The template is asked for only in the second round, when it lies beside the program and
        // not in the served folder.
        if (!own) refused.insert(refused.end(), {"/HighChart-template.htm", "/js/../HighChart-template.htm"});
        for (const std::string& target : refused) {
            const auto a = http_get(port, target);
            EXPECT_EQ(a.status, 404) << target;
            // An empty body: the answer gives no hint that the file exists.
            EXPECT_EQ(a.body, "") << target;
        }
        // The same detour over IPv6, written to the socket by hand so that the path goes out
        // exactly as it stands here.
        if (has_ipv6_loopback()) {
            const int fd = connect_loopback6(port);
            send_all(fd, "GET /js/../mqtt-password HTTP/1.1\r\nHost: [::1]\r\n\r\n");
            EXPECT_EQ(parse_answer(read_to_close(fd)).status, 404);
            ::close(fd);
        }
        EXPECT_EQ(server.stop(SIGTERM), 0);
    }
}

}  // namespace

namespace {

// The desktop program takes the same options before it needs a display, and leaves Qt's to Qt.
TEST(desktop_program, help_version_and_wrong_options_need_no_display) {
    // ServerProcess copies environ at each start, so taking the display variables out of this
    // process, as done below, also takes them from the program. They stay unset for the rest of
    // the test run.
    const fs::path program = fs::path(AEROLYN_APP_DIR) / "aerolyn";
    if (!fs::exists(program)) GTEST_SKIP() << "the desktop program is not built";
    ::unsetenv("DISPLAY");
    ::unsetenv("WAYLAND_DISPLAY");
    struct Case {
        std::vector<std::string> args;
        int status;
        const char* output;
    };
    // In the fourth case "offscreen" is the value of Qt's -platform, so the argument to complain
    // about is "stray". The last shows that a Qt option without its value is reported by the
    // program itself.
    const Case cases[] = {
        {{"--help"}, 0, "Usage: aerolyn [--folder DIR] [--settings FILE] [--verbose]\n"},
        {{"--version"}, 0, "aerolyn " AEROLYN_VERSION "\n"},
        {{"--bogus"}, 2, "aerolyn: unknown option '--bogus'\nUsage: aerolyn"},
        {{"-platform", "offscreen", "stray"}, 2, "aerolyn: unexpected argument 'stray'\nUsage: aerolyn"},
        {{"-style"}, 2, "aerolyn: option -style needs a value\n"},
    };
    for (const Case& c : cases) {
        ServerProcess desktop(program, c.args);
        EXPECT_EQ(desktop.wait_exit(), c.status) << c.args[0];
        EXPECT_NE(desktop.output().find(c.output), std::string::npos) << desktop.output();
    }
}

}  // namespace

namespace {

TEST_F(ServerProcessTest, listens_on_ipv6_too_and_without_it_as_before) {
    settings("Port=0\r\nDeviceID=co2_sensor\r\n");
    // On a machine without IPv6 loopback only the second half runs. The block also ends the first
    // server before the second starts on the same folder.
    if (has_ipv6_loopback()) {
        ServerProcess server(program());
        auto port = server.wait_for_line(listening);
        ASSERT_TRUE(port) << server.output();
        // Both address families must share one port, even when the system picked it.
        ASSERT_TRUE(server.wait_for_line(std::regex("^listening on \\[::\\]:" + *port + "$"))) << server.output();
        const int fd = connect_loopback6(std::stoi(*port));
        send_all(fd, "GET /?id=co2_sensor&leftaxis=812&rightaxis=45.3&rssi=-67 HTTP/1.1\r\nHost: [::1]\r\n\r\n");
        EXPECT_EQ(parse_answer(read_to_close(fd)).body, "\"Aerolyn\" received: co2_sensor,  812,   45.3");
        ::close(fd);
        EXPECT_EQ(server.stop(SIGTERM), 0);
    }
    // A machine without IPv6: the same start on IPv4 alone.
    ServerProcess server(WITHOUT_IPV6, {program().string()});
    auto port = server.wait_for_line(listening);
    ASSERT_TRUE(port) << server.output();
    ASSERT_TRUE(server.wait_for_line(std::regex("^chart at "))) << server.output();
    EXPECT_EQ(http_get(std::stoi(*port), "/?id=co2_sensor&leftaxis=813&rightaxis=45.3&rssi=-67").status, 404);
    EXPECT_EQ(server.stop(SIGTERM), 0);
    EXPECT_EQ(server.output().find("[::]"), std::string::npos) << server.output();
    // Matches "Error" as well as "error": the missing IPv6 must not be reported as a fault.
    EXPECT_EQ(server.output().find("rror"), std::string::npos) << server.output();
    // Only the last line is looked at, because the IPv6 half may have stored an 812 before it. The
    // 813 tells the two readings apart.
    EXPECT_TRUE(std::regex_search(read_bytes(dir / "Data" / "HCData.txt"), std::regex(";813;45\\.3;-67\r\n$")));
}

}  // namespace

namespace {

// A notification socket as systemd makes one: a datagram socket the test reads.
class NotifySocket {
public:
    // The socket is bound in the constructor, so it exists before a server is started with its
    // path. Datagrams queue in the kernel until they are read, so a message sent before wait_for
    // is called is not lost.
    explicit NotifySocket(const fs::path& path) : path_(path) {
        fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        // The address was zeroed and the copy stops one byte short of the field, so the path ends
        // in a zero byte.
        std::strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) throw std::runtime_error("bind failed");
    }
    // Closing does not remove the name of the socket from the file system; it goes with the folder
    // it was made in.
    ~NotifySocket() { ::close(fd_); }
    std::string env() const { return "NOTIFY_SOCKET=" + path_.string(); }
    // The next datagram that holds the text, within 30 s; nullopt when none came.
    std::optional<std::string> wait_for(const std::string& text) {
        // One deadline for the whole wait: watchdog messages that keep arriving do not extend it.
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(give_up - std::chrono::steady_clock::now());
            pollfd p{fd_, POLLIN, 0};
            if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) return std::nullopt;
            char buf[4096];
            // Each recv takes exactly one datagram, so a message is never split or joined with the
            // next as it could be on the output pipe.
            const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
            if (n <= 0) return std::nullopt;
            std::string message(buf, static_cast<std::size_t>(n));
            // Messages that do not match are used up too, but kept here so that a test can
            // afterwards check what was not sent.
            received.push_back(message);
            if (message.find(text) != std::string::npos) return message;
        }
    }
    std::vector<std::string> received;

private:
    fs::path path_;
    int fd_ = -1;
};

TEST_F(ServerProcessTest, tells_the_service_manager_it_is_ready_and_feeds_the_watchdog) {
    settings("Port=0\r\nDeviceID=co2_sensor\r\n");
    NotifySocket notify(dir / "notify");
    // The value is in microseconds, so the watchdog expects a sign of life every 0.4 s. Three of
    // them below show that the server repeats it and does not send it just once.
    ServerProcess server(program(), {}, {notify.env(), "WATCHDOG_USEC=400000"});
    ASSERT_TRUE(notify.wait_for("READY=1")) << server.output();
    // Listening before it says so.
    auto port = server.wait_for_line(listening);
    ASSERT_TRUE(port) << server.output();
    EXPECT_EQ(http_get(std::stoi(*port), "/missing").status, 404);
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(notify.wait_for("WATCHDOG=1")) << server.output();
    EXPECT_EQ(server.stop(SIGTERM), 0);
    // The server has already exited here; its last message is still waiting in the socket.
    EXPECT_TRUE(notify.wait_for("STOPPING=1"));
    // A watchdog meant for another process is not fed.
    notify.received.clear();
    // Process 1 is not this server, so the short interval of 0.1 s, which would produce messages
    // quickly, must lead to none.
    ServerProcess other(program(), {}, {notify.env(), "WATCHDOG_USEC=100000", "WATCHDOG_PID=1"});
    ASSERT_TRUE(notify.wait_for("READY=1")) << other.output();
    EXPECT_EQ(other.stop(SIGTERM), 0);
    ASSERT_TRUE(notify.wait_for("STOPPING=1"));
    // Waiting for STOPPING=1 has read everything sent before it into received, so a watchdog
    // message from the running time would be found here.
    for (const std::string& m : notify.received) EXPECT_EQ(m.find("WATCHDOG=1"), std::string::npos) << m;
}

TEST_F(ServerProcessTest, in_the_journal_each_message_is_one_line_with_its_priority) {
    // The bad trim time is an error; the failed port, once more, an error of two lines.
    settings("Port=0\r\nTrimTime=xx\r\n");
    {
        // The last argument sets JOURNAL_STREAM to the pipe, so the server takes its standard
        // error for the journal. The prefixes are syslog levels: <3> an error, <6> information.
        ServerProcess server(program(), {}, {}, true);
        ASSERT_TRUE(server.wait_for_line(std::regex("^<3>'xx' is not a valid time\\.$"))) << server.output();
        ASSERT_TRUE(server.wait_for_line(std::regex("^<6>listening on 0\\.0\\.0\\.0:\\d+$"))) << server.output();
        EXPECT_EQ(server.stop(SIGTERM), 0);
        // Works after the exit because stop moved the rest of the output into pending_, where
        // wait_for_line looks first.
        EXPECT_TRUE(server.wait_for_line(std::regex("^<6>Server Stopped$"))) << server.output();
    }
    settings("Port=-5\r\n");
    ServerProcess server(program(), {}, {}, true);
    EXPECT_EQ(server.wait_exit(), 1);
    // The message has two lines elsewhere. Here they are joined by a space, since the journal
    // would take the second as an entry of its own without a priority.
    EXPECT_NE(server.output().find("<3>Socket Error # 22 Invalid argument.\n"), std::string::npos) << server.output();
    std::istringstream lines(server.output());
    // Every line needs a prefix of its own. Forbidding a further "<" and a CR in the text catches
    // two messages run together and line ends left inside one.
    for (std::string line; std::getline(lines, line);)
        EXPECT_TRUE(std::regex_match(line, std::regex("<[346]>[^<\r]*"))) << line;
    // Outside the journal the lines are as they were.
    ServerProcess plain(program());
    EXPECT_EQ(plain.wait_exit(), 1);
    EXPECT_NE(plain.output().find("Socket Error # 22\nInvalid argument.\n"), std::string::npos) << plain.output();
}

TEST_F(ServerProcessTest, sighup_reloads_what_can_change_and_names_what_cannot) {
    settings("Port=0\r\nDeviceID=old_id\r\n");
    ServerProcess server(program());
    auto port_text = server.wait_for_line(listening);
    ASSERT_TRUE(port_text) << server.output();
    const int port = std::stoi(*port_text);
    // Returns the body because the status is 404 for known and unknown ids alike; an empty body
    // means that the id is not the configured one.
    auto reading = [port](const std::string& id) {
        return http_get(port, "/?id=" + id + "&leftaxis=812&rightaxis=45.3&rssi=-67").body;
    };
    EXPECT_EQ(reading("new_id"), "");

    // Changes three settings at once: the id and the title can be taken over while running, the
    // port cannot and must be named as waiting for a restart.
    const std::string ini = "[CO2 Sensor]\r\nPort=8841\r\nDeviceID=new_id\r\nChart Title=Bedroom\r\n";
    write_bytes(dir / "aerolyn-server.ini", ini);
    ::kill(server.pid(), SIGHUP);
    // The signal is handled in the server's own time, so the reading below may be sent only once
    // this line shows that the new settings are in force.
    ASSERT_TRUE(server.wait_for_line(std::regex("^settings reloaded: DeviceID, Chart Title$"))) << server.output();
    ASSERT_TRUE(server.wait_for_line(std::regex("^settings that take effect after a restart: Port$"))) << server.output();
    EXPECT_EQ(reading("new_id"), "\"Aerolyn\" received: new_id,  812,   45.3");
    EXPECT_EQ(reading("old_id"), "");
    // Still on its first port; the rebuilt page carries the new title.
    EXPECT_NE(read_bytes(dir / "HighChart.htm").find("Bedroom"), std::string::npos);

    // A file that does not load changes nothing.
    write_bytes(dir / "aerolyn-server.ini", ini + "TrimTime=xx\r\nDeviceID=third\r\n");
    ::kill(server.pid(), SIGHUP);
    ASSERT_TRUE(server.wait_for_line(std::regex("^settings not reloaded, nothing changed: 'xx' is not a valid time\\.$")))
        << server.output();
    // The broken file also carries another DeviceID. That new_id is still accepted shows that the
    // settings are taken over as a whole or not at all.
    EXPECT_EQ(reading("new_id"), "\"Aerolyn\" received: new_id,  812,   45.3");
    EXPECT_EQ(server.stop(SIGTERM), 0);
    // The server leaves the file as the user wrote it, faults included, both on the failed reload
    // and on exit.
    EXPECT_EQ(read_bytes(dir / "aerolyn-server.ini"), ini + "TrimTime=xx\r\nDeviceID=third\r\n");
}

}  // namespace
