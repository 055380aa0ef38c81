// The broker settings as the publisher takes them: where the password comes from (a file named in
// the settings, the service's credential, the settings file), TLS's default port, and the names
// and link Home Assistant gets.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "mqtt/mqtt_publisher.h"
#include "support/temp_dir.h"

namespace aerolyn {
namespace {

using testing::TempDir;
using testing::write_bytes;

// The settings the cases below start from. The password here is the fallback, so a case that finds
// another one knows that a source ranked above the settings supplied it.
void set_broker(SettingsStore& s) {
    s.set_mqtt_host("broker.local");
    s.set_mqtt_user("aerolyn");
    s.set_mqtt_password("from-settings");
}

// The sources are added from the weakest to the strongest while the weaker ones stay set, so each
// step shows one source winning over those below it and not merely being the only one there.
TEST(mqtt_config, the_password_comes_from_the_file_then_the_credential_then_the_settings) {
    TempDir dir;
    write_bytes(dir / "password", "from-file\n");
    // The carriage return and the second line must both be cut off: only "from-credential" may
    // come out as the password.
    write_bytes(dir / "creds" / "mqtt-password", "from-credential\r\nsecond line");
    // Owner-only, because a password file that others may read puts a warning into the problem
    // text, which has to be empty after the three successful calls.
    for (const char* name : {"password", "creds/mqtt-password"})
        std::filesystem::permissions(dir / name, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    SettingsStore s;
    set_broker(s);
    std::string problem;

    // An empty credentials folder means no credential, so the settings password is taken and
    // flagged as coming from there.
    auto c = mqtt_config(s, "", problem);
    ASSERT_TRUE(c);
    EXPECT_EQ(c->password, "from-settings");
    EXPECT_TRUE(c->password_in_settings);

    c = mqtt_config(s, dir / "creds", problem);
    ASSERT_TRUE(c);
    EXPECT_EQ(c->password, "from-credential");
    EXPECT_FALSE(c->password_in_settings);

    s.set_mqtt_password_file((dir / "password").string());
    c = mqtt_config(s, dir / "creds", problem);
    ASSERT_TRUE(c);
    EXPECT_EQ(c->password, "from-file");
    EXPECT_FALSE(c->password_in_settings);
    EXPECT_EQ(problem, "");

    // A file named but unreadable turns publishing off and says why, without any password.
    s.set_mqtt_password_file((dir / "missing").string());
    // The credential and the settings password are both still available here, yet neither is used:
    // a named file that fails gives no config at all.
    EXPECT_FALSE(mqtt_config(s, dir / "creds", problem));
    EXPECT_NE(problem.find("MQTT: the password cannot be read: "), std::string::npos) << problem;
    EXPECT_NE(problem.find((dir / "missing").string()), std::string::npos) << problem;
    EXPECT_NE(problem.find("; publishing is off"), std::string::npos) << problem;
    // All three passwords begin with "from-", so this one search would catch any of them in the
    // message.
    EXPECT_EQ(problem.find("from-"), std::string::npos) << problem;
}

TEST(mqtt_config, a_password_file_is_a_small_regular_file_or_publishing_is_off) {
    TempDir dir;
    namespace fs = std::filesystem;
    // One byte past the limit, the smallest size that is too large.
    write_bytes(dir / "big", std::string(PasswordFileLimit + 1, 'x'));
    write_bytes(dir / "secret", "hidden\n");
    // The target is itself a small regular file, so only the link can be the reason for the
    // refusal. Its content, "hidden", must not turn up in the message.
    fs::create_symlink(dir / "secret", dir / "link");
    fs::create_directory(dir / "folder");
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    struct Case {
        fs::path file;
        const char* reason;
    };
    // /dev/zero has no end, so a read that went on to the end of the file would never finish.
    const Case cases[] = {
        {"/dev/zero", "It is not a regular file"},
        {dir / "fifo", "It is not a regular file"},  // no writer: an open that waited would never return
        {dir / "folder", "It is not a regular file"},
        {dir / "big", "It is larger than 4096 bytes"},
        {dir / "link", "It is a symbolic link"},
    };
    SettingsStore s;
    set_broker(s);
    for (const Case& c : cases) {
        s.set_mqtt_password_file(c.file.string());
        // Fresh for each case, so a message left by the case before cannot satisfy the checks.
        std::string problem;
        EXPECT_FALSE(mqtt_config(s, "", problem)) << c.file;
        EXPECT_NE(problem.find("MQTT: the password cannot be read: "), std::string::npos) << problem;
        EXPECT_NE(problem.find(c.reason), std::string::npos) << problem;
        EXPECT_NE(problem.find("; publishing is off"), std::string::npos) << problem;
        EXPECT_EQ(problem.find("hidden"), std::string::npos) << problem;
    }
}

TEST(mqtt_config, a_password_file_gives_its_first_line_and_one_others_may_read_is_warned_about) {
    TempDir dir;
    namespace fs = std::filesystem;
    // The two further lines and their line ends add 14 bytes, which leaves the file 6 bytes below
    // the limit: a long first line has to come back whole, without the file being too large.
    const std::string exact(PasswordFileLimit - 20, 'p');
    write_bytes(dir / "password", exact + "\nsecond\nthird\n");
    SettingsStore s;
    set_broker(s);
    s.set_mqtt_password_file((dir / "password").string());
    struct Case {
        fs::perms perms;
        bool warned;
    };
    // Reading by the group is accepted; a read or a write bit for others is enough on its own for
    // the warning. The owner's read bit stays in each row so that the file can still be opened.
    const Case cases[] = {
        {fs::perms::owner_read, false},
        {fs::perms::owner_read | fs::perms::group_read, false},
        {fs::perms::owner_read | fs::perms::others_read, true},
        {fs::perms::owner_read | fs::perms::others_write, true},
    };
    for (const Case& c : cases) {
        // Only the mode changes between cases. The file is written once, before the loop, because
        // these modes take the owner's write right away.
        fs::permissions(dir / "password", c.perms);
        std::string problem;
        const auto config = mqtt_config(s, "", problem);
        // The warning does not turn publishing off: here a config and a non-empty problem come
        // back together.
        ASSERT_TRUE(config);
        EXPECT_EQ(config->password, exact);
        if (c.warned) {
            EXPECT_NE(problem.find("MQTT: other users may read or change the password file " + (dir / "password").string()),
                      std::string::npos)
                << problem;
            EXPECT_NE(problem.find("chmod o="), std::string::npos) << problem;
        } else {
            EXPECT_EQ(problem, "");
        }
        EXPECT_EQ(problem.find(exact), std::string::npos);
    }
}

TEST(mqtt_config, tls_takes_port_8883_where_the_plain_default_stands) {
    SettingsStore s;
    set_broker(s);
    std::string problem;
    EXPECT_EQ(mqtt_config(s, "", problem)->port, 1883);
    s.set_mqtt_tls(true);
    EXPECT_EQ(mqtt_config(s, "", problem)->port, 8883);
    EXPECT_TRUE(mqtt_config(s, "", problem)->tls);
    // A port other than the plain default is kept under TLS: 8884 stays 8884, where 1883 became
    // 8883.
    s.set_mqtt_port(8884);
    EXPECT_EQ(mqtt_config(s, "", problem)->port, 8884);
}

TEST(mqtt_config, home_assistant_names_default_to_the_chart_title_and_its_own_prefix) {
    SettingsStore s;
    set_broker(s);
    s.set_title("Office air");
    // An empty prefix counts as not set and gives "homeassistant", while the device name, not set
    // yet, follows the title.
    s.set_mqtt_discovery_prefix("");
    std::string problem;
    auto c = mqtt_config(s, "", problem);
    EXPECT_EQ(c->device_name, "Office air");
    EXPECT_EQ(c->discovery_prefix, "homeassistant");
    // The title is still "Office air", so this shows the device's own name winning over it.
    s.set_mqtt_device_name("Living room");
    s.set_mqtt_discovery_prefix("ha");
    c = mqtt_config(s, "", problem);
    EXPECT_EQ(c->device_name, "Living room");
    EXPECT_EQ(c->discovery_prefix, "ha");
    EXPECT_EQ(problem, "");
}

// Home Assistant refuses a device whose link is no web address, so such a key costs the link only.
TEST(mqtt_config, a_page_address_is_a_web_address_ending_in_a_slash_or_left_out) {
    // The key as set, the address expected in the config, and whether the problem text must say
    // something.
    struct Case {
        std::string key, address;
        bool told;
    };
    const Case cases[] = {
        {"", "", false},
        {"http://pi.local:8841", "http://pi.local:8841/", false},
        {"https://air.example/aerolyn/", "https://air.example/aerolyn/", false},
        {"pi.local:8841", "", true},
        {"http://", "", true},
        {"http:///path", "", true},
        {"http://:8841/", "", true},
        {"ftp://pi.local/", "", true},
        {"http://pi local/", "", true},
        {"http://pi.local/\"x", "", true},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.key);
        SettingsStore s;
        set_broker(s);
        s.set_mqtt_page_address(k.key);
        std::string problem;
        auto c = mqtt_config(s, "", problem);
        ASSERT_TRUE(c) << "a bad link never stops publishing";
        EXPECT_EQ(c->page_address, k.address);
        // Compared both ways: a refused key must be reported, and an accepted or empty one must
        // leave no message.
        EXPECT_EQ(!problem.empty(), k.told) << problem;
    }
}

}  // namespace
}  // namespace aerolyn
