// The rooms' sections of the settings file, read and checked.
#include "settings/room_settings.h"

#include "base/error.h"
#include "settings/settings_file.h"
#include "base/text.h"

namespace aerolyn {

namespace {

constexpr std::string_view RoomPrefix = "Room ";

bool ascii_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

std::string section_text(std::string_view name) { return "[Room " + std::string(name) + "]"; }

}  // namespace

std::string room_name_of_section(std::string_view section) {
    if (!starts_with_ignoring_case(section, RoomPrefix)) return {};
    std::string_view name = section.substr(RoomPrefix.size());
    while (!name.empty() && (name.front() == ' ' || name.front() == '\t')) name.remove_prefix(1);
    return std::string(name);
}

std::string room_folder(std::string_view name) {
    std::string folder;
    bool gap = false;
    for (char c : name) {
        if (!ascii_alnum(c)) {
            gap = !folder.empty();
            continue;
        }
        if (gap) folder += '-';
        gap = false;
        folder += c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    }
    return folder;
}

std::vector<RoomSetting> rooms_from_text(std::string_view text, std::string_view first_device_id) {
    std::vector<RoomSetting> rooms;
    for (const std::string& section : ini_sections(text)) {
        RoomSetting room{room_name_of_section(section), {}, {}};
        if (room.name.empty()) continue;
        const std::string where = section_text(room.name);
        room.folder = room_folder(room.name);
        if (room.folder.empty())
            throw Error("The name of " + where + " needs a letter or a digit: it names the room's folder and page");
        room.device_id = ini_lookup(text, section, "DeviceID").value_or("");
        if (room.device_id.empty()) throw Error("\"DeviceID\" of " + where + " is missing or empty");
        if (room.device_id == first_device_id)
            throw Error("\"DeviceID\" of " + where + " is the same as \"DeviceID\" of [" + SettingsSection +
                        "]: each sensor needs its own");
        for (const RoomSetting& earlier : rooms) {
            if (earlier.device_id == room.device_id)
                throw Error("\"DeviceID\" of " + where + " is the same as \"DeviceID\" of " +
                            section_text(earlier.name) + ": each sensor needs its own");
            if (earlier.folder == room.folder)
                throw Error("The names of " + section_text(earlier.name) + " and " + where +
                            " give the same folder \"" + room.folder + "\": rename one of them");
        }
        rooms.push_back(std::move(room));
    }
    return rooms;
}

std::vector<RoomSetting> load_rooms(const IniFile& ini, std::string_view first_device_id) {
    return rooms_from_text(ini.read_text(), first_device_id);
}

}  // namespace aerolyn
