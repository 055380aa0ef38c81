// The settings file's load and save: eleven keys of one section, in one fixed order.
#include "app/settings_file.h"

#include <string>

#include "app/convert.h"

namespace aerolyn {

namespace {

// A stored text that is no whole number, such as "7 days", gives def instead of failing the load.
std::int32_t read_integer(const IniFile& ini, const char* key, std::int32_t def) {
    return str_to_int_def(ini.read_string(SettingsSection, key, ""), def);
}

// Any whole number except 0 counts as true, so "2" and "-1" do too; a word such as "true" does not
// convert and gives def.
bool read_boolean(const IniFile& ini, const char* key, bool def) { return read_integer(ini, key, def ? 1 : 0) != 0; }

void write_boolean(IniFile& ini, const char* key, bool v) { ini.write_string(SettingsSection, key, v ? "1" : "0"); }

void write_integer(IniFile& ini, const char* key, std::int32_t v) {
    ini.write_string(SettingsSection, key, std::to_string(v));
}

TimeOfDay whole_seconds(TimeOfDay t) {
    t.millisecond = 0;
    return t;
}

}  // namespace

void load_settings(const IniFile& ini, SettingsStore& store, const Regional& regional, const TimeOfDay& now_time) {
    store.set_port_text(ini.read_string(SettingsSection, "Port", "80"));
    store.set_auto_start(read_boolean(ini, "Auto", false));
    store.set_device_id(ini.read_string(SettingsSection, "DeviceID", ""));
    store.set_start_minimized(read_boolean(ini, "StartMinimized", false));
    // The setter clamps, so a stored 5000 becomes 1000, while a text that does not convert becomes
    // 7 and not the range's minimum.
    store.set_trim_days(read_integer(ini, "TrimDays", 7));
    // The fallback is written in the regional form because it goes through the same read_time_text
    // as a stored time.
    const std::string now_text = regional_time_text(regional, whole_seconds(now_time));
    store.set_trim_time(whole_seconds(read_time_text(regional, ini.read_string(SettingsSection, "TrimTime", now_text))));
    store.set_trim_data(read_boolean(ini, "TrimData", false));
    store.set_title(ini.read_string(SettingsSection, "Chart Title", "CO2 Concentration (ppm)"));
    store.set_left_title(ini.read_string(SettingsSection, "Left Axis", "CO2 (ppm)"));
    store.set_right_title(ini.read_string(SettingsSection, "Right Axis", "Humidity %"));
    store.set_days(read_integer(ini, "Days", 1));
}

// Keys must match those in load_settings. Spin fields are saved as numbers, not as typed: "abc" in
// the trim days is saved as 0, and a typed 5000 is saved as 5000 and clamped by the next load.
void save_settings(IniFile& ini, const SettingsStore& store, const Regional& regional) {
    ini.write_string(SettingsSection, "Port", store.port_text());
    write_boolean(ini, "Auto", store.auto_start());
    ini.write_string(SettingsSection, "DeviceID", store.device_id());
    write_boolean(ini, "StartMinimized", store.start_minimized());
    write_integer(ini, "TrimDays", store.trim_days());
    ini.write_string(SettingsSection, "TrimTime", regional_time_text(regional, store.trim_time()));
    write_boolean(ini, "TrimData", store.trim_data());
    ini.write_string(SettingsSection, "Chart Title", store.title());
    ini.write_string(SettingsSection, "Left Axis", store.left_title());
    ini.write_string(SettingsSection, "Right Axis", store.right_title());
    write_integer(ini, "Days", store.days());
}

void write_default_settings(IniFile& ini, const Regional& regional, const TimeOfDay& now_time) {
    // The values a load gives when the file is missing.
    SettingsStore defaults;
    // Only fields whose initial contents differ from the fallbacks in load_settings are set: the
    // port starts as 8841 but loads as 80, and the trim time starts as 17:35:20 but loads as the
    // current time. A fallback changed there must be changed here or in Settings too.
    Settings s;
    s.port_text = "80";
    s.device_id = "";
    s.trim_time = whole_seconds(now_time);
    defaults.replace(s);
    save_settings(ini, defaults, regional);
}

}  // namespace aerolyn
