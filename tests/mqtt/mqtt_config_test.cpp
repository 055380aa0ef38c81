// The broker settings as the publisher takes them: where the password comes from (a file named in
// the settings, the service's credential, the settings file), and TLS's default port.
#include <gtest/gtest.h>

#include "mqtt/mqtt_publisher.h"
#include "support/temp_dir.h"

namespace aerolyn {
namespace {

using testing::TempDir;
using testing::write_bytes;

void set_broker(SettingsStore& s) {
    s.set_mqtt_host("broker.local");
    s.set_mqtt_user("aerolyn");
    s.set_mqtt_password("from-settings");
}

TEST(mqtt_config, the_password_comes_from_the_file_then_the_credential_then_the_settings) {
    TempDir dir;
    write_bytes(dir / "password", "from-file\n");
    write_bytes(dir / "creds" / "mqtt-password", "from-credential\r\nsecond line");
    SettingsStore s;
    set_broker(s);
    std::string problem;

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
    EXPECT_FALSE(mqtt_config(s, dir / "creds", problem));
    EXPECT_NE(problem.find("MQTT: the password cannot be read: "), std::string::npos) << problem;
    EXPECT_NE(problem.find((dir / "missing").string()), std::string::npos) << problem;
    EXPECT_NE(problem.find("; publishing is off"), std::string::npos) << problem;
    EXPECT_EQ(problem.find("from-"), std::string::npos) << problem;
}

TEST(mqtt_config, tls_takes_port_8883_where_the_plain_default_stands) {
    SettingsStore s;
    set_broker(s);
    std::string problem;
    EXPECT_EQ(mqtt_config(s, "", problem)->port, 1883);
    s.set_mqtt_tls(true);
    EXPECT_EQ(mqtt_config(s, "", problem)->port, 8883);
    EXPECT_TRUE(mqtt_config(s, "", problem)->tls);
    s.set_mqtt_port(8884);
    EXPECT_EQ(mqtt_config(s, "", problem)->port, 8884);
}

}  // namespace
}  // namespace aerolyn
