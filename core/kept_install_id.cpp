// The install id read back, made, and kept where the program can write.
#include "core/kept_install_id.h"

#include <optional>
#include <regex>

#include "base/file_io.h"
#include "base/log_line.h"
#include "mqtt/install_id.h"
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

std::string kept_install_id(IniFile& settings, const Paths& paths) {
    const fs::path record = install_id_record(paths);
    std::string id;
    try {
        const std::string kept = read_file(record);
        if (std::regex_match(kept, std::regex("[0-9a-f]{16}\n?"))) id = kept.substr(0, 16);
    } catch (const std::exception&) {
    }
    const bool recorded = !id.empty();
    if (!recorded) id = new_install_id(paths);
    try {
        settings.write_string(SettingsSection, "MQTT Install ID", id);
    } catch (const std::exception& e) {
        if (!recorded)
            if (auto former = unkept_former_id(paths)) id = *former;
        try {
            if (!recorded) write_file_atomic(record, id + "\n");
            log_line(Priority::info, std::string("MQTT: the install id is not kept in the settings file (") + e.what() +
                                         "); it is kept in " + record.string());
        } catch (const std::exception&) {
            log_line(Priority::info, std::string("MQTT: the install id is not kept in the settings file (") + e.what() +
                                         "); it is made the same way at each start");
        }
    }
    return id;
}

}  // namespace aerolyn
