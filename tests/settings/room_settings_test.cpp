// The rooms of the settings file: their sections read into one list, their folders, and the
// sections that cannot run, each turning its own room off, and headers that name no section.
#include "settings/room_settings.h"

#include <gtest/gtest.h>

#include "settings/settings_file.h"
#include "support/temp_dir.h"

namespace aerolyn {
namespace {


// Reads rooms out of settings text and checks both the rooms that can run and the problems told
// about the others. rooms_from_text takes the text and the first sensor's DeviceID, which no room
// may share, and returns rooms and problems side by side, so one bad section does not end the
// reading. The texts with rooms start with this constant, the first sensor's own section. The last
// test takes the way through a real file: load, change, save, and read the rooms again.
const char* const first = "[CO2 Sensor]\r\nDeviceID=co2_sensor\r\nPort=8841\r\n";

TEST(room_settings, a_file_without_rooms_gives_none) {
    for (const char* text : {first, ""}) {
        const RoomsRead read = rooms_from_text(text, "co2_sensor");
        EXPECT_TRUE(read.rooms.empty());
        EXPECT_TRUE(read.problems.empty());
    }
}

// Headers the reader passes over are told, so the room the owner meant is not lost in silence.
TEST(room_settings, a_header_without_its_bracket_or_of_no_known_section_is_told) {
    // Without its "]" the Bedroom line opens no section, so its DeviceID makes no room. " [co2
    // sensor] " is recognised despite its letter case and the blanks around it, and gives no
    // problem. Den, after all of these, must still be read.
    const RoomsRead read = rooms_from_text(std::string(first) +
                                               "[Room Bedroom\r\nDeviceID=a\r\n[Rooms Office]\r\nDeviceID=b\r\n"
                                               "[Roomy]\r\n [co2 sensor] \r\n[Room Den]\r\nDeviceID=c\r\n",
                                           "co2_sensor");
    // ASSERT ends the test here, since the indexing below would be undefined on a shorter list.
    ASSERT_EQ(read.rooms.size(), 1u);
    EXPECT_EQ(read.rooms[0].name, "Den");
    std::vector<std::string> texts;
    for (const RoomProblem& p : read.problems) {
        // The room name is empty because such a header turns no room off.
        EXPECT_EQ(p.room, "");
        texts.push_back(p.text);
    }
    // Whole texts are compared in order, so the problems must come in the order of their headers.
    EXPECT_EQ(texts, (std::vector<std::string>{
                         "\"[Room Bedroom\" in the settings file is no section header, as it lacks its \"]\": the keys "
                         "below it count for the section above",
                         "[Rooms Office] in the settings file is no section the program reads: a room's section is [Room <name>]",
                         "[Roomy] in the settings file is no section the program reads: a room's section is [Room <name>]"}));
}

TEST(room_settings, rooms_come_in_the_order_of_their_sections) {
    // The word "Room" and the key names are matched without regard to letter case. Blanks around
    // the room's name and around "=" are dropped, as are the quotes around a value: "[Room  Office
    // 2]" gives the name "Office 2", and its quoted id comes out bare.
    const std::string text = std::string(first) +
                             "[Room Bedroom]\r\nDeviceID=bed-1\r\n"
                             "[room Kids' Room]\r\ndeviceid = kids\r\n"
                             "[Room  Office 2]\r\nDeviceID=\"office 2\"\r\n";
    const auto rooms = rooms_from_text(text, "co2_sensor").rooms;
    ASSERT_EQ(rooms.size(), 3u);
    EXPECT_EQ(rooms[0].name, "Bedroom");
    EXPECT_EQ(rooms[0].folder, "bedroom");
    EXPECT_EQ(rooms[0].device_id, "bed-1");
    EXPECT_EQ(rooms[1].name, "Kids' Room");
    EXPECT_EQ(rooms[1].folder, "kids-room");
    EXPECT_EQ(rooms[1].device_id, "kids");
    EXPECT_EQ(rooms[2].name, "Office 2");
    EXPECT_EQ(rooms[2].folder, "office-2");
    EXPECT_EQ(rooms[2].device_id, "office 2");
}

TEST(room_settings, folders_keep_only_letters_and_digits) {
    // Letters become lower case, and each run of other characters becomes one "-", with none left
    // at the ends. So "../../etc" gives "etc" with no path parts in it. The two bytes of a
    // non-ASCII letter count as other characters, hence "k-che". A name with nothing usable gives
    // an empty folder, which turns its room off in the test below.
    const struct {
        const char* name;
        const char* folder;
    } cases[] = {
        {"Bedroom", "bedroom"},          {"Living Room", "living-room"}, {"  a--b  ", "a-b"},
        {"../../etc", "etc"},            {"K\xC3\xBC" "che", "k-che"},   {"R2D2", "r2d2"},
        {"/", ""},                       {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(room_folder(c.name), c.folder) << c.name;
}

// Each broken section is off on its own; the rooms before and after it run.
TEST(room_settings, ids_and_names_that_make_two_sensors_one_turn_that_room_off) {
    const struct {
        std::string rooms;
        std::string off, message;
    } cases[] = {
        {"[Room Bedroom]\r\nDeviceID=co2_sensor\r\n", "Bedroom",
         "\"DeviceID\" of [Room Bedroom] is the same as \"DeviceID\" of [CO2 Sensor]: each sensor needs its own; the room "
         "Bedroom is off"},
        {"[Room Office]\r\nDeviceID=a\r\n", "Office",
         "\"DeviceID\" of [Room Office] is the same as \"DeviceID\" of [Room Hall]: each sensor needs its own; the room "
         "Office is off"},
        {"[Room Bedroom]\r\n", "Bedroom", "\"DeviceID\" of [Room Bedroom] is missing or empty; the room Bedroom is off"},
        {"[Room Bedroom]\r\nDeviceID=\r\n", "Bedroom", "\"DeviceID\" of [Room Bedroom] is missing or empty; the room Bedroom is off"},
        {"[Room ?!]\r\nDeviceID=b\r\n", "?!",
         "The name of [Room ?!] needs a letter or a digit: it names the room's folder and page; the room ?! is off"},
        {"[Room Hall!]\r\nDeviceID=b\r\n", "Hall!",
         "The names of [Room Hall] and [Room Hall!] give the same folder \"hall\": rename one of them; the room Hall! is off"},
    };
    for (const auto& c : cases) {
        // The section under test stands between Hall, which has the id "a" and the folder "hall"
        // it may clash with, and Den, which shows that reading goes on. In a clash the earlier
        // section keeps its id or folder and the later one is off: "Hall!" also gives "hall", so
        // it loses to Hall.
        const RoomsRead read = rooms_from_text(std::string(first) + "[Room Hall]\r\nDeviceID=a\r\n" + c.rooms +
                                                   "[Room Den]\r\nDeviceID=d\r\n",
                                               "co2_sensor");
        ASSERT_EQ(read.rooms.size(), 2u) << c.rooms;
        EXPECT_EQ(read.rooms[0].name, "Hall");
        EXPECT_EQ(read.rooms[1].name, "Den");
        ASSERT_EQ(read.problems.size(), 1u) << c.rooms;
        EXPECT_EQ(read.problems[0].room, c.off);
        EXPECT_EQ(read.problems[0].text, c.message);
    }
    // Ids differ by their bytes, letter case included, as the first sensor's does.
    const RoomsRead read = rooms_from_text(std::string(first) + "[Room A]\r\nDeviceID=CO2_Sensor\r\n", "co2_sensor");
    EXPECT_EQ(read.rooms.size(), 1u);
    EXPECT_TRUE(read.problems.empty());
}

TEST(room_settings, a_saved_file_keeps_its_rooms) {
    testing::TempDir dir;
    IniFile ini(dir / "aerolyn.ini");
    // The blank lines are part of the text looked for after saving, so the room sections must
    // survive byte for byte.
    const std::string rooms = "\r\n[Room Bedroom]\r\nDeviceID=bed-1\r\n\r\n[Room Office]\r\nDeviceID=off\r\n";
    testing::write_bytes(ini.path(), std::string(first) + rooms);
    SettingsStore store;
    Regional regional;
    // The store is filled from the file before it is saved back, so the save starts from the
    // file's own values with just the title changed.
    load_settings(ini, store, regional, {9, 41, 7, 0});
    store.set_title("Air");
    save_settings(ini, store, regional);
    const std::string saved = testing::read_bytes(ini.path());
    // The first section held two keys and gains the rest on saving. One unbroken match shows that
    // none of them landed between the room sections.
    EXPECT_NE(saved.find(rooms), std::string::npos) << saved;
    EXPECT_EQ(load_rooms(ini, "co2_sensor").rooms.size(), 2u);
}

}  // namespace
}  // namespace aerolyn
