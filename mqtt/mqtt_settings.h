// The broker settings as the publisher takes them: read from the settings store, with the
// password from its file or the service's credential, and the settings file made its owner's alone
// when it holds the password itself.
#pragma once
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "settings/settings_store.h"

namespace aerolyn {

struct MqttConfig {
    std::string host;
    int port = 1883;
    std::string prefix;          // the state and availability topics lie below it
    std::string user, password;  // no login when the user is empty
    bool password_in_settings = false;  // the password came from the settings file itself
    bool tls = false;
    std::string ca_file;  // with TLS: the certificates to trust; empty for the system's
    std::string discovery_prefix = "homeassistant";  // Home Assistant's discovery and status topics lie below it
    std::string device_name = "Aerolyn";  // the first sensor's device in Home Assistant
    std::string page_address;  // the program's web address ending in "/" (the devices' links); empty: unknown
    std::string install_id;    // this install's own id, the stem of Home Assistant's ids
    struct Room {
        std::string name, folder;
    };
    std::vector<Room> rooms;  // each its own device with its own state topic
    // The latest reading each sensor stored before this start (room "" the first sensor's), so one
    // that still sends is available from the connection on rather than from its next reading.
    struct Stored {
        std::string room;
        float co2 = 0, humidity = 0;
        std::optional<double> signal;
        std::int64_t utc_ms = 0;
    };
    std::vector<Stored> stored;
    // Where the retained topics of the last start are kept, so that those of a room since removed
    // (or of a former prefix) are cleared from the broker; empty: none kept, none cleared.
    std::filesystem::path topics_file;
};

// The port the broker listens on for TLS when the settings keep the plain default.
inline constexpr int MqttPlainPort = 1883, MqttTlsPort = 8883;

// The most a password file may hold: a password is a line, never a file of any size.
constexpr std::size_t PasswordFileLimit = 4096;

// The broker settings of the store, the password file or credential read now; none while "MQTT Host"
// is empty, or, with `problem` set to what to tell, when a password file named cannot be read.
// The device name is the chart title unless "MQTT Device Name" gives one; a page address that is
// no web address is left out, with `problem` telling so. The install id, the rooms and a page
// address worked out from the machine are the caller's to add.
// credentials_dir: the service's credentials ($CREDENTIALS_DIRECTORY), empty for none.
std::optional<MqttConfig> mqtt_config(const SettingsStore& settings, const std::filesystem::path& credentials_dir,
                                      std::string& problem);

// The settings file holds the broker password: a file others may read is made its owner's alone.
// What was done or could not be done, for the log; none when nothing needed doing.
std::optional<std::string> protect_password_file(const std::filesystem::path& settings_file);

}  // namespace aerolyn
