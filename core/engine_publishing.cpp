// The MQTT publisher started once the server listens: its settings, the install id, the page's
// address, and the rooms with their latest stored readings.
#include "core/engine.h"

#include "base/log_line.h"
#include "core/kept_install_id.h"
#include "core/latest_stored.h"
#include "mqtt/page_host.h"

namespace aerolyn {

void Engine::start_publishing() {
    if (mqtt.running()) return;
    std::string problem;
    std::optional<MqttConfig> config = mqtt_config(state.settings, state.paths.credentials_dir, problem);
    if (!problem.empty()) log_line(config ? Priority::warning : Priority::error, problem);
    if (!config) return;
    if (config->password_in_settings)
        if (auto note = protect_password_file(state.paths.SettingsFile)) log_line(Priority::warning, *note);
    // An id kept is never made anew.
    if (config->install_id.empty()) {
        config->install_id = kept_install_id(*ini, state.paths);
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
