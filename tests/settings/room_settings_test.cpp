// The rooms of the settings file: their sections read into one list, their folders, and the
// settings errors of ids and names that would make two sensors one.
#include "settings/room_settings.h"

#include <gtest/gtest.h>

#include "base/error.h"
#include "settings/settings_file.h"
#include "support/temp_dir.h"
#include "support/throws.h"

namespace aerolyn {
namespace {

using testing::NothingThrown;
using testing::thrown_text;

const char* const first = "[CO2 Sensor]\r\nDeviceID=co2_sensor\r\nPort=8841\r\n";

TEST(room_settings, a_file_without_rooms_gives_none) {
    EXPECT_TRUE(rooms_from_text(first, "co2_sensor").empty());
    EXPECT_TRUE(rooms_from_text("", "").empty());
    // Sections that only look alike are no rooms.
    EXPECT_TRUE(rooms_from_text(std::string(first) + "[Rooms]\r\nDeviceID=a\r\n[Roomy]\r\nDeviceID=b\r\n", "co2_sensor").empty());
}

TEST(room_settings, rooms_come_in_the_order_of_their_sections) {
    const std::string text = std::string(first) +
                             "[Room Bedroom]\r\nDeviceID=bed-1\r\n"
                             "[room Kids' Room]\r\ndeviceid = kids\r\n"
                             "[Room  Office 2]\r\nDeviceID=\"office 2\"\r\n";
    const auto rooms = rooms_from_text(text, "co2_sensor");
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

TEST(room_settings, ids_and_names_that_make_two_sensors_one_are_settings_errors) {
    const struct {
        std::string rooms;
        std::string message;
    } cases[] = {
        {"[Room Bedroom]\r\nDeviceID=co2_sensor\r\n",
         "\"DeviceID\" of [Room Bedroom] is the same as \"DeviceID\" of [CO2 Sensor]: each sensor needs its own"},
        {"[Room Bedroom]\r\nDeviceID=a\r\n[Room Office]\r\nDeviceID=a\r\n",
         "\"DeviceID\" of [Room Office] is the same as \"DeviceID\" of [Room Bedroom]: each sensor needs its own"},
        {"[Room Bedroom]\r\n", "\"DeviceID\" of [Room Bedroom] is missing or empty"},
        {"[Room Bedroom]\r\nDeviceID=\r\n", "\"DeviceID\" of [Room Bedroom] is missing or empty"},
        {"[Room ?!]\r\nDeviceID=a\r\n",
         "The name of [Room ?!] needs a letter or a digit: it names the room's folder and page"},
        {"[Room Bed Room]\r\nDeviceID=a\r\n[Room bed-room]\r\nDeviceID=b\r\n",
         "The names of [Room Bed Room] and [Room bed-room] give the same folder \"bed-room\": rename one of them"},
    };
    for (const auto& c : cases) EXPECT_EQ(thrown_text<Error>([&] { rooms_from_text(first + c.rooms, "co2_sensor"); }), c.message);
    // Ids differ by their bytes, letter case included, as the first sensor's does.
    EXPECT_EQ(thrown_text([] { rooms_from_text(std::string(first) + "[Room A]\r\nDeviceID=CO2_Sensor\r\n", "co2_sensor"); }),
              NothingThrown);
}

TEST(room_settings, a_saved_file_keeps_its_rooms) {
    testing::TempDir dir;
    IniFile ini(dir / "aerolyn.ini");
    const std::string rooms = "\r\n[Room Bedroom]\r\nDeviceID=bed-1\r\n\r\n[Room Office]\r\nDeviceID=off\r\n";
    testing::write_bytes(ini.path(), std::string(first) + rooms);
    SettingsStore store;
    Regional regional;
    load_settings(ini, store, regional, {9, 41, 7, 0});
    store.set_title("Air");
    save_settings(ini, store, regional);
    const std::string saved = testing::read_bytes(ini.path());
    EXPECT_NE(saved.find(rooms), std::string::npos) << saved;
    EXPECT_EQ(load_rooms(ini, "co2_sensor").size(), 2u);
}

}  // namespace
}  // namespace aerolyn
