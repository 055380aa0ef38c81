// The install id that Home Assistant's ids grow from: made at the first start of publishing and
// kept in the settings file, and made the same again when that file cannot be written.
#include <gtest/gtest.h>

#include <cerrno>
#include <regex>

#include "settings/settings_file.h"
#include "core/engine.h"
#include "mqtt/install_id.h"
#include "support/fault_guard.h"
#include "support/held_port.h"
#include "support/temp_dir.h"

using namespace aerolyn;
using namespace aerolyn::testing;

namespace {

// A program folder whose settings name a broker on a port nobody listens on: publishing starts
// and only tries to connect.
std::string start_publishing_in(const fs::path& dir) {
    Engine engine(Paths::for_program(dir / "aerolyn-server"));
    engine.prepare_folders();
    engine.load_settings();
    engine.start_publishing();
    std::string id = engine.state.settings.mqtt_install_id();
    engine.mqtt.stop();
    return id;
}

}  // namespace

TEST(install_id, is_made_once_and_the_same_where_the_settings_file_cannot_be_written) {
    std::error_code ec;
    if (fs::file_size("/etc/machine-id", ec) < 32 || ec) GTEST_SKIP() << "no machine id here: the install id is random";
    TempDir tmp;
    const HeldPort nobody = HeldPort::reserved(INADDR_LOOPBACK);
    const fs::path settings = tmp / "aerolyn-server.ini";
    write_bytes(settings, "[CO2 Sensor]\r\nDeviceID=secret-device\r\nMQTT Host=127.0.0.1\r\nMQTT Port=" +
                              std::to_string(nobody.port()) + "\r\n");

    std::string unwritten;
    {
        FaultGuard no_rename(fail_at("rename", EROFS));
        unwritten = start_publishing_in(tmp.path());
        EXPECT_EQ(start_publishing_in(tmp.path()), unwritten);
    }
    EXPECT_TRUE(std::regex_match(unwritten, std::regex("[0-9a-f]{16}"))) << unwritten;
    EXPECT_EQ(read_bytes(settings).find("MQTT Install ID"), std::string::npos);

    // Written when it can be, and then read rather than made.
    EXPECT_EQ(start_publishing_in(tmp.path()), unwritten);
    EXPECT_NE(read_bytes(settings).find("\r\nMQTT Install ID=" + unwritten + "\r\n"), std::string::npos) << read_bytes(settings);
    write_bytes(settings, std::regex_replace(read_bytes(settings), std::regex("MQTT Install ID=[0-9a-f]+"), "MQTT Install ID=mine"));
    EXPECT_EQ(start_publishing_in(tmp.path()), "mine");

    // Another folder on this machine is another install.
    TempDir other;
    write_bytes(other / "aerolyn-server.ini", read_bytes(settings).substr(0, read_bytes(settings).find("MQTT Install ID")));
    EXPECT_NE(start_publishing_in(other.path()), unwritten);
}

// The id earlier versions made at every start where they could not keep it is the one Home
// Assistant knows such an install's devices by: it stays, kept in the data folder from now on. A
// new install whose settings cannot be written gets the keyed id, kept there too.
TEST(install_id, an_install_that_could_never_keep_its_id_keeps_the_one_home_assistant_knows) {
    if (machine_id().empty()) GTEST_SKIP() << "no machine id here: the install id is random";
    TempDir tmp;
    const HeldPort nobody = HeldPort::reserved(INADDR_LOOPBACK);
    const fs::path settings = tmp / "aerolyn-server.ini", record = tmp / "Data" / ".mqtt-install-id";
    write_bytes(settings, "[CO2 Sensor]\r\nDeviceID=secret-device\r\nMQTT Host=127.0.0.1\r\nMQTT Port=" +
                              std::to_string(nobody.port()) + "\r\n");
    {
        FaultGuard unwritable(fail_at("rename", settings, EROFS));
        const std::string fresh = start_publishing_in(tmp.path());
        EXPECT_EQ(fresh, derived_install_id(machine_id(), settings));
        EXPECT_EQ(read_bytes(record), fresh + "\n");
    }
    fs::remove(record);
    fs::create_directories(tmp / "Data");
    write_bytes(tmp / "Data" / "HCData.txt", "24.12.2026 17:40:00;812;45.3\r\n");
    const std::string former = former_install_id(machine_id(), settings);
    {
        FaultGuard unwritable(fail_at("rename", settings, EROFS));
        EXPECT_EQ(start_publishing_in(tmp.path()), former);
        EXPECT_EQ(read_bytes(record), former + "\n");
        EXPECT_EQ(start_publishing_in(tmp.path()), former);
    }
    // Once the settings file can be written, the id kept moves there and stays.
    EXPECT_EQ(start_publishing_in(tmp.path()), former);
    EXPECT_NE(read_bytes(settings).find("\r\nMQTT Install ID=" + former + "\r\n"), std::string::npos) << read_bytes(settings);
    fs::remove(record);
    EXPECT_EQ(start_publishing_in(tmp.path()), former);
}
