// The broker settings read from the settings store and the password file, and the settings file
// kept from other users while it holds the password.
#include "mqtt/mqtt_settings.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "base/error.h"
#include "base/file_io.h"
#include "mqtt/mqtt_messages.h"

namespace aerolyn {

namespace {

// A password file's first line, without its line end.
std::string first_line(const std::string& text) { return text.substr(0, text.find_first_of("\r\n")); }

}  // namespace

// A returned config and a non-empty `problem` can come together: a refused page address or a
// readable password file only adds a notice, and just an empty result means there is nothing to
// publish to.
std::optional<MqttConfig> mqtt_config(const SettingsStore& settings, const std::filesystem::path& credentials_dir,
                                      std::string& problem) {
    MqttConfig c;
    c.host = settings.mqtt_host();
    if (c.host.empty()) return std::nullopt;
    c.tls = settings.mqtt_tls();
    c.ca_file = settings.mqtt_ca_file();
    c.port = settings.mqtt_port();
    // Only the plain default moves: with TLS on, 1883 becomes 8883 while 8884 stays as set, and
    // without TLS no port changes.
    if (c.tls && c.port == MqttPlainPort) c.port = MqttTlsPort;
    c.prefix = settings.mqtt_topic();
    c.discovery_prefix = settings.mqtt_discovery_prefix();
    if (c.discovery_prefix.empty()) c.discovery_prefix = "homeassistant";
    c.device_name = settings.mqtt_device_name();
    if (c.device_name.empty()) c.device_name = settings.title();
    c.page_address = settings.mqtt_page_address();
    if (!c.page_address.empty() && !valid_page_address(c.page_address)) {
        problem = "MQTT: \"" + c.page_address + "\" is no web address (http://host/ or https://host/); Home Assistant gets no link to the chart";
        c.page_address.clear();
    }
    if (!c.page_address.empty() && c.page_address.back() != '/') c.page_address += '/';
    c.install_id = settings.mqtt_install_id();
    c.user = settings.mqtt_user();
    const std::string password_file = settings.mqtt_password_file();
    // An empty folder stays empty here; joining it would give the relative path "mqtt-password",
    // looked up in the working directory.
    const std::filesystem::path credential = credentials_dir.empty() ? credentials_dir : credentials_dir / "mqtt-password";
    // Read without waiting and with a bound, so a device or a pipe named here cannot hold or fill
    // the program.
    auto read_password = [&](const std::filesystem::path& path) {
        const SmallFile file = read_small_file(path, PasswordFileLimit);
        // Tests the bits of other users only, so 0640 passes and 0644 is told; the password is
        // used either way, and the text is joined to an earlier notice rather than replacing it.
        if (file.mode & 007) {
            if (!problem.empty()) problem += "; ";
            problem += "MQTT: other users may read or change the password file " + path.string() +
                       ": run: chmod o= '" + path.string() + "'";
        }
        return first_line(file.text);
    };
    try {
        // The first source that applies wins: the named file, then an existing credential, then
        // the setting. A named file that cannot be read throws and ends in the catch below, with
        // no fall back to the others.
        if (!password_file.empty()) {
            c.password = read_password(password_file);
        } else if (!credential.empty() && file_exists(credential)) {
            c.password = read_password(credential);
        } else {
            c.password = settings.mqtt_password();
            c.password_in_settings = !c.password.empty();
        }
    } catch (const IoError& e) {
        problem = std::string("MQTT: the password cannot be read: ") + e.what() + "; publishing is off";
        return std::nullopt;
    }
    return c;
}

std::optional<std::string> protect_password_file(const std::filesystem::path& settings_file) {
    struct stat st {};
    if (file_call::stat(settings_file, st) != 0 || (st.st_mode & 077) == 0) return std::nullopt;
    // Keeps the owner's bits and clears those of group and others, so 0644 becomes 0600.
    if (set_file_mode(settings_file, st.st_mode & 0700) == 0)
        return settings_file.string() + " holds the MQTT password: made readable by its owner only";
    return settings_file.string() + " holds the MQTT password and other users may read it (" + std::strerror(errno) +
           "): make it readable by its owner only";
}

}  // namespace aerolyn
