// Loading every setting of the settings table from the settings file into the store at start-up,
// and saving them back, in the table's order, with the defaults and value rules of each kind.
#pragma once
#include <string>
#include <string_view>

#include "base/clock.h"
#include "base/error.h"
#include "base/fs.h"
#include "settings/ini_file.h"
#include "settings/regional.h"
#include "settings/settings_store.h"

namespace aerolyn {

inline constexpr const char* SettingsSection = "CO2 Sensor";

// A setting's value the program cannot use. what() is the conversion's own text, unchanged; the
// key lets whoever shows it say where the value lives.
class SettingError : public Error {
public:
    SettingError(std::string key, const std::string& message) : Error(message), key_(std::move(key)) {}
    const std::string& key() const { return key_; }

private:
    std::string key_;
};

// The line that follows a SettingError's text: (the "Port" setting in /path/aerolyn.ini).
std::string setting_place(std::string_view key, const fs::path& settings_file);

// The table's first rows are the keys every settings file has had; the rows after them are read on
// their own, so a failure among the first never costs the later ones.
inline constexpr std::size_t LeadingKeyCount = 11;

// Loads key by key. Throws SettingError("'<text>' is not a valid time") at a bad "TrimTime": the leading
// keys after it keep what the store held, the keys after the leading ones are loaded all the same.
// now_time: the default of "TrimTime" (the time of the start).
void load_settings(const IniFile& ini, SettingsStore& store, const Regional& regional, const TimeOfDay& now_time);

// Saves every key in order; throws Error("Unable to write to <path>") at the first key that
// cannot be written, leaving the later keys unwritten. A load marks the store's texts Latin-1 when
// the file holds single-byte text; a save of UTF-8 texts recodes such a file to UTF-8 first.
void save_settings(IniFile& ini, const SettingsStore& store, const Regional& regional);

// Writes a file with every key at its default (the headless program's first start).
void write_default_settings(IniFile& ini, const Regional& regional, const TimeOfDay& now_time);

}  // namespace aerolyn
