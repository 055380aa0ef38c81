// The rooms of the settings file: each further sensor is a section "[Room <name>]" after
// "[CO2 Sensor]", with its own "DeviceID". Read once at start into one list that the store, the
// pages, the overview, /metrics, MQTT and the window all take; a file without such sections gives
// no rooms. A room's device id is matched against readings only: it is never shown, served,
// published or put into a message.
#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "settings/ini_file.h"

namespace aerolyn {

struct RoomSetting {
    std::string name;       // as the section names it, e.g. "Bedroom"
    std::string folder;     // its folder and address, e.g. "bedroom" (Data/bedroom/, /rooms/bedroom/)
    std::string device_id;  // matched against a reading's id, nothing else
};

// The first sensor's name where every sensor is listed: its "Room Name", or "Main room" while that
// is empty.
std::string first_room_name(std::string_view room_name_setting);

// "Room Bedroom" -> "Bedroom"; empty when the section names no room.
std::string room_name_of_section(std::string_view section);

// The folder a room's files and pages get: its name lower-cased, every run of characters other
// than ASCII letters and digits made one "-", none at either end ("Kids' Room" -> "kids-room").
std::string room_folder(std::string_view name);

// A room section the program cannot run, or a line that looks like a section header and is none.
struct RoomProblem {
    std::string room;  // the room's name as its section gives it; empty for a header
    std::string text;  // names the section and key, and says that the room is off
};

struct RoomsRead {
    std::vector<RoomSetting> rooms;  // those that run, in the order of their sections
    std::vector<RoomProblem> problems;
};

// The rooms of the file's text. first_device_id: the first sensor's "DeviceID". A room that has no
// device id, shares one with the first sensor or an earlier room, or has a name that gives no
// folder or the folder of an earlier room is off, and named among the problems with the section
// and key; so is a header without its "]" or of a section the program does not read. The ids
// themselves never appear in a problem's text.
RoomsRead rooms_from_text(std::string_view text, std::string_view first_device_id);
RoomsRead load_rooms(const IniFile& ini, std::string_view first_device_id);

}  // namespace aerolyn
