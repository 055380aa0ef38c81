// The server toggle: the port text by the strict conversion, the texts and states of the front
// end after a start, a stop, a failed conversion and a failed activation.
#include <gtest/gtest.h>

#include <cstdio>

#include "app/error.h"
#include "intake/server_control.h"
#include "server_fixture.h"
#include "support/held_port.h"
#include "support/low_port.h"
#include "support/throws.h"

using namespace aerolyn;
using namespace aerolyn::testing;

namespace {

// Stands in for the front end. Each setter overwrites the last value and a failure box is
// appended, while every call adds one to `changes`, so a test can tell a call that sets the same
// value again from no call at all.
class RecordingView : public ServerView {
public:
    void set_server_caption(const std::string& c) override { caption = c, ++changes; }
    void set_status_text(const std::string& t) override { status = t, ++changes; }
    void set_fields_enabled(bool e) override { enabled = e, ++changes; }
    void show_activation_failure(const std::string& t) override { boxes.push_back(t), ++changes; }
    // These start values are those of a stopped server, so a caption of "Start Server" or enabled
    // fields alone do not prove that a click set them; `changes` does.
    std::string caption = "Start Server", status;
    bool enabled = true;
    std::vector<std::string> boxes;
    int changes = 0;
};

class Control : public ::testing::Test {
protected:
    // ServerFixture starts its server while it is constructed. Stopping it here makes the first
    // click of each test a start.
    Control() { f.server.stop(); }
    std::string click_failure() {
        return thrown_text<Error>([&] { control.btnServerClick(); });
    }
    // Declaration order matters: `control` is built from `f` and `view`, so both must come before
    // it.
    ServerFixture f;
    RecordingView view;
    ServerControl control{f.state, f.server, view};
    const HeldPort spare_port = HeldPort::reserved();  // ours until the server takes it
};

}  // namespace

TEST_F(Control, starts_on_a_port_with_leading_blanks_and_shows_the_text_as_typed) {
    const int port = spare_port.port();
    std::string typed = " ";
    typed += std::to_string(port);
    f.state.settings.set_port_text(typed);
    control.btnServerClick();
    EXPECT_TRUE(f.server.active());
    EXPECT_EQ(f.server.bound_port(), port);
    EXPECT_EQ(view.caption, "Stop Server");
    // The label ends in one blank and the second is the typed one: the status shows the text of
    // the field, not the converted number.
    EXPECT_EQ(view.status, std::string("  Server Listening on Port:  ") + std::to_string(port));
    EXPECT_FALSE(view.enabled);
    EXPECT_EQ(http_get(port, "/missing").status, 404);

    // The same method stops the server now, because it is active.
    control.btnServerClick();
    EXPECT_FALSE(f.server.active());
    EXPECT_EQ(view.caption, "Start Server");
    EXPECT_EQ(view.status, "Server Stopped");
    EXPECT_TRUE(view.enabled);
}

TEST_F(Control, reads_a_hexadecimal_port) {
    const int port = spare_port.port();
    char hex[16];
    // Port 8841, for example, becomes "$2289". The longest text, "$FFFF", fits the buffer easily.
    std::snprintf(hex, sizeof hex, "$%X", port);
    f.state.settings.set_port_text(hex);
    control.btnServerClick();
    EXPECT_EQ(f.server.bound_port(), port);
    EXPECT_EQ(view.status, std::string("  Server Listening on Port: ") + hex);
}

TEST_F(Control, a_port_text_that_is_no_number_fails_and_changes_nothing) {
    // A trailing blank fails although a leading one is accepted, and the last text is too large
    // for 32 bits. The message quotes each text unchanged, blank included.
    for (const char* text : {"8841 ", "", "port", "99999999999"}) {
        f.state.settings.set_port_text(text);
        EXPECT_EQ(click_failure(), std::string("'") + text + "' is not a valid integer value");
        EXPECT_FALSE(f.server.active());
    }
    // Still zero after four failed clicks: the conversion throws before the view is called at all.
    EXPECT_EQ(view.changes, 0);
}

TEST_F(Control, a_port_in_use_shows_the_box_and_leaves_status_and_fields) {
    // A second running server holds its port until the test ends, so the bind must fail.
    ServerFixture other;
    f.state.settings.set_port_text(std::to_string(other.port()));
    control.btnServerClick();
    EXPECT_EQ(view.boxes, std::vector<std::string>{"Could not bind socket. Address and port are already in use."});
    EXPECT_FALSE(f.server.active());
    EXPECT_EQ(view.caption, "Start Server");
    EXPECT_EQ(view.status, "");
    EXPECT_TRUE(view.enabled);
    EXPECT_EQ(view.changes, 2);  // the box and the caption only

    // "-5" converts as an integer, so it fails only when the server starts: a box appears, where a
    // bad text throws.
    f.state.settings.set_port_text("-5");
    control.btnServerClick();
    EXPECT_EQ(view.boxes.back(), "Socket Error # 22\r\nInvalid argument");

    // The next click takes whatever the field then holds.
    f.state.settings.set_port_text(std::to_string(spare_port.port()));
    control.btnServerClick();
    EXPECT_TRUE(f.server.active());
    EXPECT_EQ(view.caption, "Stop Server");
}

TEST_F(Control, a_low_port_refused_for_want_of_privilege_adds_what_to_do) {
    LowPortRefused guard;
    // The refusal cannot be provoked where the process may bind low ports, for instance as root.
    if (!LowPortRefused::refused()) GTEST_SKIP() << "this system lets anyone listen on port " << LowPortRefused::Port;
    f.state.settings.set_port_text(std::to_string(LowPortRefused::Port));
    control.btnServerClick();
    ASSERT_EQ(view.boxes.size(), 1u);
    EXPECT_EQ(view.boxes[0],
              "Socket Error # 13\r\nPermission denied\n"
              "Ports below 1024 need root or the CAP_NET_BIND_SERVICE capability: choose a port of 1024 or more, "
              "such as 8841, or grant the program that capability.");
    EXPECT_FALSE(f.server.active());
    EXPECT_EQ(view.caption, "Start Server");
    EXPECT_EQ(view.status, "");
    EXPECT_TRUE(view.enabled);
}

TEST(activation_hint, is_only_for_a_refused_port_below_1024) {
    struct Case {
        const char* failure;
        std::int32_t port;
        bool hint;
    };
    // 1023 and 1024 pin the boundary. "# 130" begins with the same characters as "# 13", so
    // comparing the prefix alone would give a wrong hint; error 22 shows that a low port is not
    // enough.
    const Case cases[] = {
        {"Socket Error # 13\r\nPermission denied", 80, true},
        {"Socket Error # 13\r\nPermission denied", 1023, true},
        {"Socket Error # 13\r\nPermission denied", 1024, false},
        {"Socket Error # 13", 1, true},
        {"Socket Error # 130\r\nOwner died", 80, false},
        {"Socket Error # 22\r\nInvalid argument", 80, false},
        {"Could not bind socket. Address and port are already in use.", 80, false},
    };
    // Only whether a hint exists is compared here; its wording is checked in the test above.
    for (const auto& c : cases) EXPECT_EQ(!activation_hint(c.failure, c.port).empty(), c.hint) << c.failure << " " << c.port;
}

TEST_F(Control, repeated_cycles_end_stopped_with_the_fields_enabled) {
    f.state.settings.set_port_text(std::to_string(spare_port.port()));
    // Eight clicks on one port text: each odd one starts and each even one stops, so the port must
    // be free to bind again straight after a stop.
    for (int i = 0; i < 4; ++i) {
        control.btnServerClick();
        EXPECT_TRUE(f.server.active());
        EXPECT_EQ(view.caption, "Stop Server");
        control.btnServerClick();
        EXPECT_FALSE(f.server.active());
        EXPECT_EQ(view.status, "Server Stopped");
        EXPECT_TRUE(view.enabled);
    }
}
