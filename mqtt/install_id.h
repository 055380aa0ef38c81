// This install's own id, the stem of Home Assistant's unique ids and discovery topics: sixteen hex
// digits that tell neither the sensor's device id nor the machine's id, the same at every start
// of one settings file on one machine, and another for another settings file.
#pragma once
#include <filesystem>
#include <string>
#include <string_view>

namespace aerolyn {

// HMAC-SHA256 keyed with the machine's id (the 128 bits of /etc/machine-id's hex text) over this
// application's key and the settings file's absolute place, as systemd asks applications to
// derive their ids from the machine's; its first 64 bits. Empty when machine_id is no machine id.
std::string derived_install_id(std::string_view machine_id, const std::filesystem::path& settings_file);

// The id earlier versions made where they could not keep one: a plain FNV-1a hash of the machine id
// text and the place. Still the id of an install whose Home Assistant knows its devices by it.
std::string former_install_id(std::string_view machine_id, const std::filesystem::path& settings_file);

// The machine's id as /etc/machine-id holds it; empty when it has none.
std::string machine_id();

// Random, for a machine with no id.
std::string random_install_id();

}  // namespace aerolyn
