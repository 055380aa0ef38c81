// The rooms' sections of the settings file, read and checked.
#include "settings/room_settings.h"

#include "base/error.h"
#include "settings/settings_file.h"
#include "base/line_list.h"
#include "base/text.h"

namespace aerolyn {

namespace {

// The blank belongs to the prefix, so "Rooms" or a bare "Room" does not count as a room's section.
constexpr std::string_view RoomPrefix = "Room ";

// Plain ASCII ranges, independent of the locale: each byte of a UTF-8 letter such as "é" is no
// match, and room_folder treats it as a gap.
bool ascii_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

std::string section_text(std::string_view name) { return "[Room " + std::string(name) + "]"; }

}  // namespace

std::string first_room_name(std::string_view room_name_setting) {
    return room_name_setting.empty() ? "Main room" : std::string(room_name_setting);
}

std::string room_name_of_section(std::string_view section) {
    if (!starts_with_ignoring_case(section, RoomPrefix)) return {};
    // Further blanks before the name are dropped, so a section of "Room " and nothing but blanks
    // gives an empty name and is no room.
    std::string_view name = section.substr(RoomPrefix.size());
    while (!name.empty() && (name.front() == ' ' || name.front() == '\t')) name.remove_prefix(1);
    return std::string(name);
}

std::string room_folder(std::string_view name) {
    std::string folder;
    bool gap = false;
    for (char c : name) {
        if (!ascii_alnum(c)) {
            // A gap is only remembered here, and not at all while the folder is still empty. The
            // "-" is written once the next letter or digit comes, which keeps it off both ends and
            // makes one of a whole run: "Café  2" gives "caf-2".
            gap = !folder.empty();
            continue;
        }
        if (gap) folder += '-';
        gap = false;
        folder += c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    }
    return folder;
}

namespace {

// Cuts blanks and tabs at both ends, and at the back also the "\r" of a CRLF line. The result is a
// view into s, so the text behind s must outlive it.
std::string_view trimmed(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
    return s;
}

// A header the reader would pass over in silence, and with it the section the owner meant.
void check_headers(std::string_view text, std::vector<RoomProblem>& problems) {
    for (const std::string& line : split_lines(text)) {
        const std::string_view s = trimmed(line);
        if (s.empty() || s.front() != '[') continue;
        const std::size_t close = s.find(']');
        if (close == std::string_view::npos) {
            problems.push_back({{}, "\"" + std::string(s) + "\" in the settings file is no section header, as it lacks its \"]\": "
                                    "the keys below it count for the section above"});
            continue;
        }
        const std::string_view name = trimmed(s.substr(1, close - 1));
        // The name has lost its outer blanks by now, so "[Room ]" is compared as "Room", names no
        // room and is reported.
        if (same_text_ignoring_case(name, SettingsSection) || !room_name_of_section(name).empty()) continue;
        problems.push_back({{}, "[" + std::string(name) + "] in the settings file is no section the program reads: a room's "
                                "section is [Room <name>]"});
    }
}

}  // namespace

// Walks the sections in order and takes a room only when every check has passed; a failed check
// adds one problem and goes on to the next section. Header problems come first in the list, as
// check_headers runs before the walk.
RoomsRead rooms_from_text(std::string_view text, std::string_view first_device_id) {
    RoomsRead read;
    check_headers(text, read.problems);
    for (const std::string& section : ini_sections(text)) {
        RoomSetting room{room_name_of_section(section), {}, {}};
        if (room.name.empty()) continue;
        const std::string where = section_text(room.name);
        // Captures room and where the problems go by reference, so it reads the name at the time
        // of the call. It must not be called after room has been moved into the list.
        const auto off = [&](const std::string& why) { read.problems.push_back({room.name, why + "; the room " + room.name + " is off"}); };
        room.folder = room_folder(room.name);
        if (room.folder.empty()) {
            off("The name of " + where + " needs a letter or a digit: it names the room's folder and page");
            continue;
        }
        // A missing key and an empty value are treated alike. Since an empty id ends here, the
        // comparisons below never match two rooms merely for having none.
        room.device_id = ini_lookup(text, section, "DeviceID").value_or("");
        if (room.device_id.empty()) {
            off("\"DeviceID\" of " + where + " is missing or empty");
            continue;
        }
        if (room.device_id == first_device_id) {
            off("\"DeviceID\" of " + where + " is the same as \"DeviceID\" of [" + SettingsSection + "]: each sensor needs its own");
            continue;
        }
        std::string clash;
        // Only rooms already accepted are compared, so one that is off claims neither its id nor
        // its folder. With earlier rooms "Kids Room" and a new "kids-room", both give "kids-room"
        // and the new one is off.
        for (const RoomSetting& earlier : read.rooms) {
            // The id is tested first, so where an earlier room shares both id and folder, the id
            // is the one named.
            if (earlier.device_id == room.device_id)
                clash = "\"DeviceID\" of " + where + " is the same as \"DeviceID\" of " + section_text(earlier.name) +
                        ": each sensor needs its own";
            else if (earlier.folder == room.folder)
                clash = "The names of " + section_text(earlier.name) + " and " + where + " give the same folder \"" +
                        room.folder + "\": rename one of them";
            if (!clash.empty()) break;
        }
        if (!clash.empty()) {
            off(clash);
            continue;
        }
        // The last use of room, as the move empties its strings; the problems hold copies of the
        // name.
        read.rooms.push_back(std::move(room));
    }
    return read;
}

RoomsRead load_rooms(const IniFile& ini, std::string_view first_device_id) {
    return rooms_from_text(ini.read_text(), first_device_id);
}

}  // namespace aerolyn
