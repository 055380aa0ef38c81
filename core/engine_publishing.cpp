// The MQTT publisher started once the server listens: its settings, the install id kept for Home
// Assistant, the page's address, and the rooms with their latest stored readings.
#include "core/engine.h"

#include <regex>

#include "base/file_io.h"
#include "base/log_line.h"
#include "core/latest_stored.h"
#include "mqtt/install_id.h"
#include "mqtt/page_host.h"
#include "settings/settings_file.h"

namespace aerolyn {

namespace {

// Where the install id is kept when the settings file cannot take it (a service's settings in
// /etc): the data folder, which the program always writes.
fs::path install_id_record(const Paths& paths) { return paths.DataFile.parent_path() / ".mqtt-install-id"; }

// A new install's id, from the machine's id; random where it has none.
std::string new_install_id(const Paths& paths) {
    const std::string machine = machine_id();
    std::string id = machine.empty() ? std::string() : derived_install_id(machine, paths.SettingsFile);
    return id.empty() ? random_install_id() : id;
}

// An install that could never keep its id made it the former way at every start, and Home
// Assistant knows its devices by it; one that never stored a reading is new.
std::optional<std::string> unkept_former_id(const Paths& paths) {
    const std::string machine = machine_id();
    if (machine.empty() || !file_exists(paths.DataFile)) return std::nullopt;
    return former_install_id(machine, paths.SettingsFile);
}

}  // namespace

void Engine::start_publishing() {
    if (mqtt.running()) return;
    std::string problem;
    std::optional<MqttConfig> config = mqtt_config(state.settings, state.paths.credentials_dir, problem);
    if (!problem.empty()) log_line(config ? Priority::warning : Priority::error, problem);
    if (!config) return;
    if (config->password_in_settings)
        if (auto note = protect_password_file(state.paths.SettingsFile)) log_line(Priority::warning, *note);
    // Made once and kept in the settings file (else in the data folder), so Home Assistant knows
    // the sensors again after a restart, and the folder can move; an id kept is never made anew.
    if (config->install_id.empty()) {
        const fs::path record = install_id_record(state.paths);
        try {
            const std::string kept = read_file(record);
            if (std::regex_match(kept, std::regex("[0-9a-f]{16}\n?"))) config->install_id = kept.substr(0, 16);
        } catch (const std::exception&) {
        }
        const bool recorded = !config->install_id.empty();
        if (!recorded) config->install_id = new_install_id(state.paths);
        try {
            ini->write_string(SettingsSection, "MQTT Install ID", config->install_id);
        } catch (const std::exception& e) {
            if (!recorded)
                if (auto former = unkept_former_id(state.paths)) config->install_id = *former;
            try {
                if (!recorded) write_file_atomic(record, config->install_id + "\n");
                log_line(Priority::info, std::string("MQTT: the install id is not kept in the settings file (") + e.what() +
                                             "); it is kept in " + record.string());
            } catch (const std::exception&) {
                log_line(Priority::info, std::string("MQTT: the install id is not kept in the settings file (") + e.what() +
                                             "); it is made the same way at each start");
            }
        }
        state.settings.set_mqtt_install_id(config->install_id);
    }
    if (config->page_address.empty() && server.active()) {
        const std::string derived = "http://" + page_host() + ":" + std::to_string(server.bound_port()) + "/";
        if (valid_page_address(derived)) config->page_address = derived;  // else unknown: no link
    }
    for (const auto& sensor : sensors)
        if (!sensor->setting().folder.empty()) config->rooms.push_back({sensor->setting().name, sensor->setting().folder});
    for (const auto& sensor : sensors)
        if (auto latest = latest_stored_in(sensor->site().DataFile))
            config->stored.push_back({sensor->setting().name, latest->co2, latest->humidity, latest->signal, latest->utc_ms});
    config->topics_file = state.paths.DataFile.parent_path() / ".mqtt-topics";
    mqtt.start(*config, AEROLYN_VERSION);
}


}  // namespace aerolyn
