// The server's start on the port text: the strict conversion, the port as typed with blanks or in
// hexadecimal, a failed activation as the server's text (with what to do after a refused low port)
// and the server left stopped, and start and stop cycles.
#include <gtest/gtest.h>

#include <cstdio>
#include <regex>

#include "base/error.h"
#include "core/server_start.h"
#include "settings/settings_file.h"
#include "intake/server_fixture.h"
#include "support/held_port.h"
#include "support/low_port.h"
#include "support/throws.h"

using namespace aerolyn;
using namespace aerolyn::testing;

namespace {

class Start : public ::testing::Test {
protected:
    // The server fixture comes up already listening, so it is stopped here and each test begins
    // with an inactive server.
    Start() { f.server.stop(); }
    // Gives nothing when the server listens and the failure's text when the activation is refused.
    // A port text that is no number throws SettingError instead.
    std::optional<std::string> start(const std::string& port_text) {
        f.state.settings.set_port_text(port_text);
        return start_server(f.server, f.state.settings);
    }
    ServerFixture f;
    const HeldPort spare_port = HeldPort::reserved();  // ours until the server takes it
};

}  // namespace

TEST_F(Start, listens_on_a_port_with_leading_blanks_or_in_hexadecimal) {
    const int port = spare_port.port();
    char hex[16];
    // A dollar sign marks the hexadecimal form: port 8841 would be typed as $2289.
    std::snprintf(hex, sizeof hex, "$%X", port);
    std::string blank = " ";  // appended, not " " + ...: g++ 12 warns wrongly at that
    blank += std::to_string(port);
    for (const std::string& typed : {blank, std::string(hex)}) {
        EXPECT_EQ(start(typed), std::nullopt) << typed;
        EXPECT_TRUE(f.server.active());
        EXPECT_EQ(f.server.bound_port(), port);
        // A request answered over the socket, even with 404, shows that the server really serves
        // on this port and does not just report it.
        EXPECT_EQ(http_get(port, "/missing").status, 404);
        // The next text names the same port, so it must be free again before the loop goes on.
        f.server.stop();
    }
}

TEST_F(Start, a_port_text_that_is_no_number_fails_and_leaves_the_server_stopped) {
    // A trailing blank is refused although a leading one is accepted, and the last text has digits
    // only but is too large for a 32-bit integer.
    for (const char* text : {"8841 ", "", "port", "99999999999"}) {
        f.state.settings.set_port_text(text);
        try {
            // The conversion fails before any socket is tried, so this is thrown and not returned.
            // The error carries the key, which tells a caller which setting to point at.
            start_server(f.server, f.state.settings);
            ADD_FAILURE() << "nothing thrown for " << text;
        } catch (const SettingError& e) {
            EXPECT_EQ(e.what(), std::string("'") + text + "' is not a valid integer value");
            EXPECT_EQ(e.key(), "Port");
        }
        EXPECT_FALSE(f.server.active());
    }
}

TEST_F(Start, a_failed_activation_comes_back_as_the_servers_text) {
    // A second server that keeps listening, so its port is truly in use.
    ServerFixture other;
    const std::string used = std::to_string(other.port());
    const auto in_use = start(used);
    ASSERT_TRUE(in_use);
    // The port offered depends on what is free at the moment, so the pattern accepts any number
    // there and fixes the rest of the text.
    EXPECT_TRUE(std::regex_match(*in_use, std::regex("Could not bind socket\\. Address and port are already in use\\.\n"
                                                     "Port " + used + " is in use by another program: choose another "
                                                     "port, such as ([0-9]+), which is free now\\.")))
        << *in_use;
    EXPECT_FALSE(f.server.active());
    // The port offered is one a start can have.
    f.state.settings.set_port_text(used);
    // Unlike start_server, this gives the offered port as a number beside the text, so the test
    // can start on it.
    const auto failure = try_start_server(f.server, f.state.settings);
    ASSERT_TRUE(failure && failure->free_port);
    EXPECT_GT(*failure->free_port, other.port());
    f.state.settings.set_port_text(std::to_string(*failure->free_port));
    EXPECT_EQ(try_start_server(f.server, f.state.settings), std::nullopt);
    f.server.stop();
    // "-5" is a valid integer, so the conversion lets it through and the refusal comes from the
    // activation: returned as text, with 22 being EINVAL.
    EXPECT_EQ(start("-5"), "Socket Error # 22\r\nInvalid argument");
    EXPECT_FALSE(f.server.active());

    // The next start takes whatever the setting then holds.
    EXPECT_EQ(start(std::to_string(spare_port.port())), std::nullopt);
    EXPECT_TRUE(f.server.active());
}

TEST_F(Start, a_low_port_refused_for_want_of_privilege_adds_what_to_do) {
    LowPortRefused guard;
    if (!LowPortRefused::refused()) GTEST_SKIP() << "this system lets anyone listen on port " << LowPortRefused::Port;
    f.state.settings.set_port_text(std::to_string(LowPortRefused::Port));
    const auto failure = try_start_server(f.server, f.state.settings);
    ASSERT_TRUE(failure && failure->free_port);
    // An offer just above the refused port would not help, as 81 needs the same privilege. The
    // search starts at OfferedPort and may end higher when that one is taken.
    EXPECT_GE(*failure->free_port, OfferedPort);
    EXPECT_EQ(failure->text, "Socket Error # 13\r\nPermission denied\n"
                             "Port 80 is below 1024, and those need root or the CAP_NET_BIND_SERVICE capability: choose "
                             "a port of 1024 or more, such as " + std::to_string(*failure->free_port) +
                             ", which is free now, or grant the program that capability.");
    EXPECT_FALSE(f.server.active());
}

TEST(activation_hint, names_the_port_for_a_refused_low_port_and_a_port_in_use) {
    struct Case {
        int error;
        std::int32_t port;
        bool hint;
    };
    // A refusal for want of privilege gets a hint for ports 1 to 1023, tested at both ends and
    // just outside them. Port 0 gets none for either error, since it asks the system to pick a
    // port. Other errors get none even for port 80.
    const Case cases[] = {
        {EACCES, 80, true},       {EACCES, 1023, true},  {EACCES, 1024, false}, {EACCES, 1, true},
        {EACCES, 0, false},       {EOWNERDEAD, 80, false}, {EINVAL, 80, false},  {EADDRINUSE, 8841, true},
        {EADDRINUSE, 0, false},
    };
    for (const auto& c : cases) EXPECT_EQ(!activation_hint(c.error, c.port).empty(), c.hint) << c.error << " " << c.port;
    EXPECT_EQ(activation_hint(EACCES, 80),
              "Port 80 is below 1024, and those need root or the CAP_NET_BIND_SERVICE capability: choose a port of "
              "1024 or more, such as 8841, or grant the program that capability.");
    // Only a port passed as the third argument is called free now. Without it, the low port hint
    // falls back on 8841 as a mere example, and the hint for a port in use names just the range.
    EXPECT_EQ(activation_hint(EADDRINUSE, 8841, 8843),
              "Port 8841 is in use by another program: choose another port, such as 8843, which is free now.");
    EXPECT_EQ(activation_hint(EADDRINUSE, 8841), "Port 8841 is in use by another program: choose another port, of 1024 or more.");
}

// Each round binds the port the round before has just given up, so stop() must have released it by
// the time it returns. Otherwise the next start would come back with the text for a port in use.
TEST_F(Start, repeated_cycles_listen_on_the_same_port_each_time) {
    const int port = spare_port.port();
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(start(std::to_string(port)), std::nullopt);
        EXPECT_EQ(f.server.bound_port(), port);
        f.server.stop();
        EXPECT_FALSE(f.server.active());
    }
}
