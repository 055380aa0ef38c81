// A served file that is there but cannot be read, over loopback against the real server: a fault at
// each call of serving it (openat2, open, a link's lstat and realpath, fstat, the settings
// identity's stat, sendfile) gets the status its kind asks for, is counted in /metrics and told
// once per kind; a missing file stays the empty 404, silent.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>

#include "server_fixture.h"
#include "support/fault_guard.h"

using namespace aerolyn;
using namespace aerolyn::testing;

namespace {

// Fails the call on files of this name with err.
FaultHook fail_on(std::string call, std::string name, int err) {
    return [call = std::move(call), name = std::move(name), err](std::string_view op, const fs::path& p) {
        return op == call && p.filename() == name ? err : 0;
    };
}

std::size_t count_of(const std::vector<std::string>& notices, std::string_view part) {
    std::size_t n = 0;
    for (const std::string& s : notices) n += s.find(part) != std::string::npos;
    return n;
}

std::string error_page(const std::string& reason) {
    return "<html><head><title>Error</title></head><body><h1>" + reason + "</h1></body></html>";
}

TEST(served_file, a_fault_at_each_call_gets_its_status_a_count_and_one_notice) {
    struct Case {
        const char* call;
        int err;
        int status;  // 404: missing, silent
        std::string reason;
        ServedFault kind;
    } cases[] = {
        {"openat2", EMFILE, 503, "Service Unavailable", ServedFault::resources},
        {"openat2", ENFILE, 503, "Service Unavailable", ServedFault::resources},
        {"openat2", ENOMEM, 503, "Service Unavailable", ServedFault::resources},
        {"openat2", EACCES, 403, "Forbidden", ServedFault::permission},
        {"openat2", EIO, 500, "Internal Server Error", ServedFault::io},
        {"openat2", ENOENT, 404, "Not Found", ServedFault::missing},
        {"openat2", ENOTDIR, 404, "Not Found", ServedFault::missing},
        {"fstat", EIO, 500, "Internal Server Error", ServedFault::io},
        {"fstat", EACCES, 403, "Forbidden", ServedFault::permission},
    };
    for (const Case& c : cases) {
        const std::string what = std::string(c.call) + " " + std::strerror(c.err);
        ServerFixture f;
        write_bytes(f.state.paths.ChartFile, "page");
        HttpAnswer get, post, again;
        {
            FaultGuard guard(fail_on(c.call, "HighChart.htm", c.err));
            get = f.get("/HighChart.htm");
            post = f.send("POST /HighChart.htm HTTP/1.1\r\nContent-Length: 0\r\n\r\n");
        }
        again = f.get("/HighChart.htm");
        EXPECT_EQ(get.status, c.status) << what;
        EXPECT_EQ(get.status_line, "HTTP/1.1 " + std::to_string(c.status) + " " + c.reason) << what;
        // A missing file's GET is answered with an empty body; a file that failed says why.
        EXPECT_EQ(get.body, c.status == 404 ? "" : error_page(c.reason)) << what;
        EXPECT_EQ(post.body, error_page(c.reason)) << what;
        EXPECT_EQ(again.status, 200) << what;
        EXPECT_EQ(again.body, "page") << what;

        const auto notices = f.events.notices();
        const std::string metrics = f.get("/metrics").body;
        if (c.kind == ServedFault::missing) {
            EXPECT_EQ(count_of(notices, "cannot be served"), 0u) << what;
            EXPECT_NE(metrics.find("aerolyn_served_file_failures_total{kind=\"io\"} 0\n"), std::string::npos) << what;
            continue;
        }
        EXPECT_EQ(f.handler.served_file_faults().count(c.kind), 2u) << what;
        // Told once for the two failures, with the call, the path and the cause.
        ASSERT_EQ(count_of(notices, "cannot be served"), 1u) << what;
        EXPECT_EQ(count_of(notices, std::string(c.call) + " of \"" + f.state.paths.ChartFile.string() + "\": " +
                                        std::strerror(c.err) + "); answered " + std::to_string(c.status)),
                  1u)
            << what << "\n" << notices[0];
        const char* kind = c.kind == ServedFault::permission ? "permission" : c.kind == ServedFault::resources ? "resources" : "io";
        EXPECT_NE(metrics.find("aerolyn_served_file_failures_total{kind=\"" + std::string(kind) + "\"} 2\n"),
                  std::string::npos)
            << what << "\n" << metrics;
    }
}

TEST(served_file, each_kind_is_told_once_and_a_reading_keeps_its_confirmation) {
    ServerFixture f;
    write_bytes(f.state.paths.ChartFile, "page");
    const std::string reading = "/HighChart.htm?id=co2_sensor&leftaxis=812&rightaxis=45.3&rssi=-67";
    {
        FaultGuard guard(fail_on("openat2", "HighChart.htm", EACCES));
        for (int i = 0; i < 3; ++i) {
            const HttpAnswer a = f.get(reading);
            // The reading is stored and confirmed; only the page could not be sent.
            EXPECT_EQ(a.status, 403);
            EXPECT_EQ(a.body, "\"Aerolyn\" received: co2_sensor,  812,   45.3");
        }
    }
    {
        FaultGuard guard(fail_on("openat2", "HighChart.htm", EMFILE));
        EXPECT_EQ(f.get("/HighChart.htm").status, 503);
        EXPECT_EQ(f.get("/HighChart.htm").status, 503);
    }
    EXPECT_EQ(f.data_lines(), 3u);
    const auto notices = f.events.notices();
    EXPECT_EQ(count_of(notices, "cannot be served"), 2u);
    EXPECT_EQ(count_of(notices, "Permission denied"), 1u);
    EXPECT_EQ(count_of(notices, "Too many open files"), 1u);
    EXPECT_EQ(f.handler.served_file_faults().count(ServedFault::permission), 3u);
    EXPECT_EQ(f.handler.served_file_faults().count(ServedFault::resources), 2u);
}

TEST(served_file, a_settings_file_whose_identity_cannot_be_read_keeps_a_hard_link_from_being_served) {
    ServerFixture f;
    write_bytes(f.state.paths.ChartFile, "page");
    const fs::path link = f.state.paths.ProgramDir / "linked.htm";
    ASSERT_EQ(::link(f.state.paths.ChartFile.c_str(), link.c_str()), 0);
    {
        FaultGuard guard([&](std::string_view op, const fs::path& p) {
            return op == "stat" && p == f.state.paths.SettingsFile ? EACCES : 0;
        });
        EXPECT_EQ(f.get("/linked.htm").status, 403);
    }
    EXPECT_EQ(f.get("/linked.htm").body, "page");
    EXPECT_EQ(count_of(f.events.notices(), "stat of \"" + f.state.paths.SettingsFile.string() + "\": Permission denied"), 1u);
    // Missing settings files are no fault: a hard link that is none of them is served.
    FaultGuard guard([&](std::string_view op, const fs::path& p) {
        return op == "stat" && p == f.state.paths.SettingsFile ? ENOENT : 0;
    });
    EXPECT_EQ(f.get("/linked.htm").body, "page");
}

TEST(served_file, a_password_file_whose_identity_cannot_be_read_keeps_only_hard_links_from_being_served) {
    ServerFixture f;
    const fs::path password = f.tmp.path() / "mqtt-password";
    write_bytes(password, "hunter2\n");
    f.state.settings.set_mqtt_password_file(password.string());
    write_bytes(f.state.paths.ChartFile, "page");
    ASSERT_EQ(::link(f.state.paths.ChartFile.c_str(), (f.state.paths.ProgramDir / "linked.htm").c_str()), 0);
    FaultGuard guard([&](std::string_view op, const fs::path& p) { return op == "stat" && p == password ? EACCES : 0; });
    // A file of one name elsewhere cannot be it: such files go on being served.
    write_bytes(f.state.paths.ProgramDir / "notes.txt", "notes");
    EXPECT_EQ(f.get("/notes.txt").body, "notes");
    EXPECT_EQ(f.get("/linked.htm").status, 403);
}

// A link inside the folder is followed by looking up what it is and where it leads: a failure of
// either lookup is that of the file, and its absence (a dangling link) is a missing file.
TEST(served_file, a_link_whose_lookup_fails_is_not_served_and_is_heard) {
    struct Case {
        const char* call;
        int err;
        int status;
    } cases[] = {
        {"lstat", EIO, 500},   {"lstat", EACCES, 403},   {"lstat", ENOENT, 404},
        {"realpath", EIO, 500}, {"realpath", EMFILE, 503}, {"realpath", ENOENT, 404},
    };
    for (const Case& c : cases) {
        const std::string what = std::string(c.call) + " " + std::strerror(c.err);
        ServerFixture f;
        write_bytes(f.state.paths.ChartFile, "page");
        const fs::path alias = f.state.paths.ProgramDir / "alias.htm";
        fs::create_symlink("HighChart.htm", alias);
        {
            FaultGuard guard(fail_on(c.call, "alias.htm", c.err));
            const HttpAnswer a = f.get("/alias.htm");
            EXPECT_EQ(a.status, c.status) << what;
            EXPECT_EQ(a.body.find("page"), std::string::npos) << what;
        }
        EXPECT_EQ(f.get("/alias.htm").body, "page") << what;
        const std::string told = std::string(c.call) + " of \"" + alias.string() + "\": " + std::strerror(c.err);
        EXPECT_EQ(count_of(f.events.notices(), told), c.status == 404 ? 0u : 1u) << what;
    }
}

TEST(served_file, a_kernel_without_openat2_opens_with_open_and_its_fault_is_heard) {
    // ENOSYS once makes the server take plain open for the rest of the run (this test's process).
    ServerFixture f;
    write_bytes(f.state.paths.ChartFile, "page");
    FaultGuard guard([](std::string_view op, const fs::path& p) {
        if (op == "openat2") return ENOSYS;
        return op == "open" && p.filename() == "HighChart.htm" ? EACCES : 0;
    });
    EXPECT_EQ(f.get("/HighChart.htm").status, 403);
    EXPECT_EQ(count_of(f.events.notices(), "open of \""), 1u);
}

TEST(served_file, a_send_that_fails_ends_the_answer_early_and_is_told) {
    ServerFixture f;
    write_bytes(f.state.paths.ChartFile, std::string(100000, 'x'));
    HttpAnswer a;
    {
        FaultGuard guard(fail_on("sendfile", "HighChart.htm", EIO));
        a = f.get("/HighChart.htm");
    }
    // The head went out before the file: the status stands, the body is cut short.
    EXPECT_EQ(a.status, 200);
    EXPECT_EQ(a.header("content-length"), "100000");
    EXPECT_LT(a.body.size(), 100000u);
    ASSERT_TRUE(eventually([&] { return f.handler.served_file_faults().count(ServedFault::io) == 1; }));
    EXPECT_EQ(count_of(f.events.notices(), "sendfile of \"" + f.state.paths.ChartFile.string() +
                                               "\": Input/output error); its answer ended early"),
              1u);
    EXPECT_EQ(f.get("/HighChart.htm").body.size(), 100000u);
}

}  // namespace
