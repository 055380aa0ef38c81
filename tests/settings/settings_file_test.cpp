// Loading and saving the settings (the section's first eleven keys, then ours) through a real
// settings file.
#include "settings/settings_file.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "base/error.h"
#include "base/file_io.h"
#include "support/fault_guard.h"
#include "support/settings_print.h"
#include "support/temp_dir.h"
#include "support/throws.h"

namespace aerolyn {
namespace {

using testing::FaultGuard;
using testing::NothingThrown;
using testing::read_bytes;
using testing::TempDir;
using testing::thrown_text;
using testing::write_bytes;

// Runs load_settings and save_settings against a real file in a temp folder, then compares the
// SettingsStore and the file's bytes with what is expected. A load goes from the file through
// IniFile into the store, a save goes back the same way, and the Regional decides how TrimTime is
// written and read. The fixture holds the folder, the Regional and the store, new for each test.
// Within one test the store is kept between loads. This start time is what a missing TrimTime
// loads as, and its 650 ms are there to show that they are dropped.
const TimeOfDay start_time{9, 41, 7, 650};

struct SettingsFileTest : ::testing::Test {
    TempDir dir;
    // Built from dir, so it must stay declared after it: members are initialised in the order of
    // their declaration.
    fs::path file = dir / "aerolyn.ini";
    Regional regional;  // ":" separator, 24-hour clock with leading zero
    SettingsStore store;

    // Replaces the whole file, then loads it through a new IniFile. The store is not reset first,
    // and an error from the load passes on to the test.
    void load_text(const std::string& ini_text) {
        write_bytes(file, ini_text);
        load_settings(IniFile(file), store, regional, start_time);
    }
    // The key stands alone in its section, so the other settings load as missing ones.
    void load_key(const std::string& key, const std::string& value) { load_text("[CO2 Sensor]\r\n" + key + "=" + value + "\r\n"); }
};

// The exact bytes of a first save, in the order in which the keys are written and with CRLF line
// ends. A new key or a changed order has to be entered here. Port is 80 because a load from a
// missing file puts that in; a store that was never loaded would save 8841, as the last test
// shows.
const char* const default_file =
    "[CO2 Sensor]\r\n"
    "Port=80\r\n"
    "Auto=0\r\n"
    "DeviceID=\r\n"
    "StartMinimized=0\r\n"
    "TrimDays=7\r\n"
    "TrimTime=09:41:07\r\n"
    "TrimData=0\r\n"
    "Chart Title=CO2 Concentration (ppm)\r\n"
    "Left Axis=CO2 (ppm)\r\n"
    "Right Axis=Humidity %\r\n"
    "Days=1\r\n"
    "AlertPPM=1400\r\n"
    "Alert=1\r\n"
    "Room Name=\r\n"
    "MQTT Host=\r\n"
    "MQTT Port=1883\r\n"
    "MQTT Topic=aerolyn\r\n"
    "MQTT User=\r\n"
    "MQTT Password=\r\n"
    "MQTT Password File=\r\n"
    "MQTT TLS=0\r\n"
    "MQTT CA File=\r\n"
    "MQTT Discovery Prefix=homeassistant\r\n"
    "MQTT Device Name=\r\n"
    "MQTT Page Address=\r\n"
    "MQTT Install ID=\r\n";

TEST_F(SettingsFileTest, first_start_without_a_file_loads_the_defaults_and_the_first_save_writes_all_keys) {
    load_settings(IniFile(file), store, regional, start_time);
    Settings expected;  // the design-time contents, of which a load replaces two and the time
    expected.port_text = "80";
    expected.device_id = "";
    expected.trim_time = {9, 41, 7, 0};
    EXPECT_EQ(store.snapshot(), expected);
    // settings_when_missing must give the same values without a store, so a change to what a
    // missing key loads as has to reach both.
    EXPECT_EQ(settings_when_missing(start_time), expected);
    EXPECT_FALSE(fs::exists(file)) << "a load never writes";

    IniFile ini(file);
    save_settings(ini, store, regional);
    EXPECT_EQ(read_bytes(file), default_file);
}

TEST_F(SettingsFileTest, default_settings_file_is_what_a_missing_file_loads) {
    IniFile ini(file);
    // No store takes part here, yet the bytes must equal those of a load without a file followed
    // by a save.
    write_default_settings(ini, regional, start_time);
    EXPECT_EQ(read_bytes(file), default_file);
}

TEST_F(SettingsFileTest, integer_and_boolean_values_follow_their_rules) {
    struct Case {
        const char* key;
        const char* stored;
        const char* loaded;  // the store's view after the load
    };
    // Integers may be decimal or hexadecimal, with 0x or $ in front: 0x1F is 31 and $10 is 16. A
    // text that is no integer gives the value of a missing key, so "seven" loads TrimDays as 7 and
    // "2.5" loads Days as 1. A number out of range goes to the nearest bound: 0 to 1000 for
    // TrimDays, 1 to 1000 for Days, 1 to 65535 for MQTT Port. Booleans are read as integers too: 2
    // and -1 are on, while "true" and "yes" are no numbers and give 0.
    const Case cases[] = {
        {"TrimDays", "5000", "1000"}, {"TrimDays", "-3", "0"},   {"TrimDays", "0x1F", "31"},
        {"TrimDays", "seven", "7"},   {"TrimDays", "", "7"},     {"TrimDays", "$10", "16"},
        {"TrimDays", " 12", "12"},    {"TrimDays", "12 ", "12"},  // blanks around values are trimmed
        {"Days", "0", "1"},           {"Days", "2.5", "1"},      {"Days", "1001", "1000"},
        {"Days", "30", "30"},         {"Auto", "2", "1"},        {"Auto", "true", "0"},
        {"Auto", "", "0"},            {"Auto", "-1", "1"},       {"Auto", "0", "0"},
        {"StartMinimized", "1", "1"}, {"TrimData", "0x0", "0"},  {"TrimData", "yes", "0"},
        {"MQTT Port", "8883", "8883"}, {"MQTT Port", "70000", "65535"}, {"MQTT Port", "0", "1"},
        {"MQTT Port", "mqtt", "1883"},
    };
    for (const auto& c : cases) {
        load_key(c.key, c.stored);
        const std::string key = c.key;
        // A bool becomes "0" or "1" through std::to_string. The last branch serves TrimData, so a
        // row with another key needs a branch of its own.
        std::string loaded = key == "TrimDays"         ? std::to_string(store.trim_days())
                             : key == "Days"           ? std::to_string(store.days())
                             : key == "Auto"           ? std::to_string(store.auto_start())
                             : key == "StartMinimized" ? std::to_string(store.start_minimized())
                             : key == "MQTT Port"      ? std::to_string(store.mqtt_port())
                                                       : std::to_string(store.trim_data());
        EXPECT_EQ(loaded, c.loaded) << c.key << "=" << c.stored;
    }
}

TEST_F(SettingsFileTest, trim_time_is_read_by_the_time_text_rule) {
    struct Case {
        const char* stored;
        std::optional<TimeOfDay> loaded;
    };
    // Milliseconds are accepted but dropped, so 17:35:20.999 loads as 17:35:20. A TrimTime that is
    // present but empty is an error, unlike a missing one, which takes the start time.
    const Case cases[] = {
        {"7:05 PM", TimeOfDay{19, 5, 0, 0}},  {"19:05", TimeOfDay{19, 5, 0, 0}},
        {"12:30 AM", TimeOfDay{0, 30, 0, 0}}, {"17:35:20.999", TimeOfDay{17, 35, 20, 0}},
        {"13:00 PM", std::nullopt},           {"", std::nullopt},
        {"noon", std::nullopt},
    };
    for (const auto& c : cases) {
        // A marker that no row loads, so a failed load can be seen to leave the old time in place.
        store.set_trim_time({1, 1, 1, 0});
        const std::string failure = thrown_text<Error>([&] { load_key("TrimTime", c.stored); });
        if (c.loaded) {
            EXPECT_EQ(failure, NothingThrown) << c.stored;
            EXPECT_EQ(store.trim_time(), *c.loaded) << c.stored;
        } else {
            EXPECT_EQ(failure, "'" + std::string(c.stored) + "' is not a valid time");
            EXPECT_EQ(store.trim_time(), (TimeOfDay{1, 1, 1, 0})) << c.stored;
        }
    }
}

TEST_F(SettingsFileTest, a_bad_trim_time_is_the_trim_time_keys_setting_error) {
    try {
        load_key("TrimTime", "25:00");
        // Without this line the test would pass if the load threw nothing.
        ADD_FAILURE() << "nothing thrown";
    } catch (const SettingError& e) {
        EXPECT_EQ(e.what(), std::string("'25:00' is not a valid time"));
        // The message quotes just the bad value. The key travels beside it, so that setting_place
        // can tell the user which setting in which file is meant.
        EXPECT_EQ(e.key(), "TrimTime");
        EXPECT_EQ(setting_place(e.key(), "/home/u/.local/share/aerolyn/aerolyn.ini"),
                  "(the \"TrimTime\" setting in /home/u/.local/share/aerolyn/aerolyn.ini)");
    }
}

TEST_F(SettingsFileTest, a_bad_trim_time_stops_the_load_there) {
    // TrimTime is the sixth key in the load order, so five are in the store when it fails.
    // TrimData, the titles and Days follow it among the first eleven and are not taken over,
    // although the file has values for them.
    EXPECT_EQ(thrown_text<Error>([&] {
                  load_text(
                      "[CO2 Sensor]\r\nPort=9000\r\nAuto=1\r\nDeviceID=dev\r\nStartMinimized=1\r\nTrimDays=3\r\n"
                      "TrimTime=25:00\r\nTrimData=1\r\nChart Title=T\r\nLeft Axis=L\r\nRight Axis=R\r\nDays=9\r\n");
              }),
              "'25:00' is not a valid time");
    // The keys before it are loaded; the rest keeps its design-time contents.
    Settings expected;
    expected.port_text = "9000";
    expected.auto_start = true;
    expected.device_id = "dev";
    expected.start_minimized = true;
    expected.trim_days_text = "3";
    EXPECT_EQ(store.snapshot(), expected);
}

TEST_F(SettingsFileTest, a_bad_trim_time_still_loads_every_key_after_the_first_eleven) {
    // AlertPPM is the twelfth key, the first of those that load even after a bad TrimTime. The
    // error still reaches the caller, but only once these keys are in the store, so a caller that
    // catches it can go on with them.
    EXPECT_EQ(thrown_text<Error>([&] {
                  load_text("[CO2 Sensor]\r\nPort=9000\r\nTrimTime=\r\nChart Title=T\r\nAlertPPM=900\r\nAlert=0\r\n"
                            "MQTT Host=broker.lan\r\nMQTT Port=8883\r\nMQTT Topic=office\r\nMQTT User=me\r\n"
                            "MQTT Password=secret\r\n");
              }),
              "'' is not a valid time");
    Settings expected;
    expected.port_text = "9000";
    // DeviceID and TrimDays are not in the file, but they come before TrimTime in the load order
    // and so get their missing-key values. Chart Title comes after it and keeps its design-time
    // text, although the file says "T".
    expected.device_id = "";
    expected.trim_days_text = "7";
    expected.alert_ppm_text = "900";
    expected.alert = false;
    expected.mqtt_host = "broker.lan";
    expected.mqtt_port_text = "8883";
    expected.mqtt_topic = "office";
    expected.mqtt_user = "me";
    expected.mqtt_password = "secret";
    EXPECT_EQ(store.snapshot(), expected);
}

TEST_F(SettingsFileTest, a_single_byte_file_keeps_its_encoding_until_a_text_needs_utf8) {
    // A line already in UTF-8 (an editor's) is read and kept as such.
    const std::string single_byte =
        "[CO2 Sensor]\r\nChart Title=Luftqualit\xe4t\r\nRight Axis=\xc2\xb0" "C\r\n[K\xfc" "che]\r\nName=Gr\xfcn\r\nRaum=CO\xe2\x82\x82\r\n";
    load_text(single_byte);
    // The lone byte \xe4 before a "t" is not valid UTF-8, so the text counts as Latin-1, even
    // though other lines in it are UTF-8.
    EXPECT_EQ(store.text_encoding(), TextEncoding::latin1);
    EXPECT_EQ(store.title(), "Luftqualit\xe4t");
    store.set_left_title("Temperatur \xb0" "C");  // as the window stores a typed text that fits
    IniFile ini(file);
    save_settings(ini, store, regional);
    std::string saved = read_bytes(file);
    // A section the program does not use keeps its bytes as long as the file stays Latin-1.
    EXPECT_NE(saved.find("[K\xfc" "che]\r\nName=Gr\xfcn\r\n"), std::string::npos) << saved;
    EXPECT_NE(saved.find("\r\nChart Title=Luftqualit\xe4t\r\n"), std::string::npos) << saved;
    EXPECT_NE(saved.find("\r\nLeft Axis=Temperatur \xb0" "C\r\n"), std::string::npos) << saved;

    // A text Latin-1 cannot hold: the store's texts and then the whole file become UTF-8.
    store.set_text_encoding(TextEncoding::utf8);
    // Changing the encoding converts the texts the store already holds: \xe4 becomes \xc3\xa4. The
    // new right title is set after the change, when the store already expects UTF-8.
    EXPECT_EQ(store.title(), "Luftqualit\xc3\xa4t");
    EXPECT_EQ(store.right_title(), "\xc2\xb0" "C");
    store.set_right_title("CO\xe2\x82\x82");
    save_settings(ini, store, regional);
    saved = read_bytes(file);
    // The whole file is converted, foreign sections included, but line by line: Name goes from
    // \xfc to \xc3\xbc, while Raum was UTF-8 before and must not be encoded a second time.
    EXPECT_NE(saved.find("[K\xc3\xbc" "che]\r\nName=Gr\xc3\xbcn\r\nRaum=CO\xe2\x82\x82\r\n"), std::string::npos) << saved;
    EXPECT_NE(saved.find("\r\nChart Title=Luftqualit\xc3\xa4t\r\n"), std::string::npos) << saved;
    EXPECT_NE(saved.find("\r\nLeft Axis=Temperatur \xc2\xb0" "C\r\n"), std::string::npos) << saved;
    EXPECT_NE(saved.find("\r\nRight Axis=CO\xe2\x82\x82\r\n"), std::string::npos) << saved;

    // UTF-8 and new files load as UTF-8.
    load_text("[CO2 Sensor]\r\nChart Title=Luftqualit\xc3\xa4t\r\n");
    EXPECT_EQ(store.text_encoding(), TextEncoding::utf8);
    fs::remove(file);
    load_settings(IniFile(file), store, regional, start_time);
    EXPECT_EQ(store.text_encoding(), TextEncoding::utf8);
}

TEST_F(SettingsFileTest, round_trip_keeps_texts_as_typed_and_saves_bad_spin_texts_as_their_minimum) {
    // Port is kept as text, so "abc" is saved as typed. The trim days must be a number, and "12a"
    // is saved as the minimum 0, not as the default 7.
    store.set_port_text("abc");
    store.set_auto_start(true);
    store.set_device_id("co2_sensor");
    store.set_trim_days_text("12a");
    store.set_days_text("5000");  // typed out of range, not yet left
    store.set_trim_time({19, 5, 0, 0});
    store.set_trim_data(true);
    // The blanks at the ends and the quotes must come back unchanged, although blanks around a
    // plain stored value are trimmed on loading.
    store.set_title(" CO2 \"living room\" ");
    store.set_left_title(std::string(3000, 'L'));
    store.set_right_title("");
    write_bytes(file, "; my notes\r\n[Display]\r\nZoom=2\r\n\r\n[CO2 Sensor]\r\nPort=1\r\nExtra=kept\r\n");

    IniFile ini(file);
    save_settings(ini, store, regional);
    const std::string text = read_bytes(file);
    // rfind with position 0 tests whether the text begins with this. Port is changed in its place,
    // the note, the other section and the unknown key Extra stay, and the keys the file lacked
    // come after Extra.
    EXPECT_EQ(text.rfind("; my notes\r\n[Display]\r\nZoom=2\r\n\r\n[CO2 Sensor]\r\nPort=abc\r\nExtra=kept\r\n", 0), 0u)
        << text;
    EXPECT_NE(text.find("\r\nTrimDays=0\r\n"), std::string::npos);
    EXPECT_NE(text.find("\r\nDays=5000\r\n"), std::string::npos);
    EXPECT_NE(text.find("\r\nTrimTime=19:05:00\r\n"), std::string::npos);

    // A second store, so that the values compared below can only come from the file.
    SettingsStore again;
    load_settings(IniFile(file), again, regional, start_time);
    Settings expected = store.snapshot();
    expected.trim_days_text = "0";
    expected.days_text = "1000";  // brought into range at the next load
    // Of the 3000 characters set above, 2047 are left after saving and loading.
    expected.left_title = std::string(2047, 'L');
    EXPECT_EQ(again.snapshot(), expected);
}

TEST_F(SettingsFileTest, trim_time_is_saved_in_the_regional_settings_of_the_moment) {
    store.set_trim_time({19, 5, 3, 0});
    // Changed after the time was set: the store holds the time as numbers, and the text is made at
    // the save. Hour 19 is then written as "7:05:03 PM", and loading needs the same formats to
    // read it.
    regional.clock24 = false;
    regional.hour_leading_zero = false;
    IniFile ini(file);
    save_settings(ini, store, regional);
    EXPECT_NE(read_bytes(file).find("\r\nTrimTime=7:05:03 PM\r\n"), std::string::npos);
    load_settings(IniFile(file), store, regional, start_time);
    EXPECT_EQ(store.trim_time(), (TimeOfDay{19, 5, 3, 0}));
}

TEST_F(SettingsFileTest, an_unwritable_file_stops_the_save_at_the_failing_key) {
    {
        int renames = 0;
        // The guard's function is asked before a file operation; a nonzero errno makes it fail and
        // 0 lets it go on. Each key is saved by a write of its own that ends in a rename, so
        // failing the third rename hits DeviceID, after Port and Auto have reached the disk. The
        // block around it ends the fault before the file is read.
        FaultGuard guard([&](std::string_view op, const fs::path&) { return op == "rename" && ++renames == 3 ? EACCES : 0; });
        IniFile ini(file);
        EXPECT_EQ(thrown_text<Error>([&] { save_settings(ini, store, regional); }), "Unable to write to " + file.string());
    }
    EXPECT_EQ(read_bytes(file), "[CO2 Sensor]\r\nPort=8841\r\nAuto=0\r\n") << "keys after the failing one are not written";

    // The folder does not exist and the save does not create it, so a real failure, without the
    // guard, must give the same message.
    IniFile nowhere(dir / "no-such-folder" / "aerolyn.ini");
    EXPECT_EQ(thrown_text<Error>([&] { save_settings(nowhere, store, regional); }),
              "Unable to write to " + (dir / "no-such-folder" / "aerolyn.ini").string());
}

}  // namespace
}  // namespace aerolyn
