// The settings file's load and save: every row of the settings table, in the table's order, in
// one section.
#include "settings/settings_file.h"

#include <exception>
#include <string>

#include "base/convert.h"
#include "base/error.h"

namespace aerolyn {

namespace {

std::int32_t read_integer(const IniFile& ini, std::string_view key, std::int32_t def) {
    return str_to_int_def(ini.read_string(SettingsSection, key, ""), def);
}

// Each value goes into the store before the next key is read, so a failure keeps what came before.
void load_row(const SettingRow& row, const IniFile& ini, SettingsStore& store, const Regional& regional,
              const TimeOfDay& now_time) {
    switch (row.kind) {
        case SettingKind::text:
            store.set(row.text, ini.read_string(SettingsSection, row.key, row.missing_text));
            break;
        case SettingKind::boolean:
            store.set(row.flag, read_integer(ini, row.key, row.missing_flag ? 1 : 0) != 0);
            break;
        case SettingKind::integer:
            store.set(row.text, std::to_string(row.range.clamp(read_integer(ini, row.key, row.missing_integer))));
            break;
        case SettingKind::time: {
            const std::string now_text = regional_time_text(regional, whole_seconds(now_time));
            const std::string stored = ini.read_string(SettingsSection, row.key, now_text);
            TimeOfDay time;
            try {
                time = read_time_text(regional, stored);
            } catch (const Error& e) {
                throw SettingError(std::string(row.key), e.what());
            }
            store.set(row.time, whole_seconds(time));
            break;
        }
    }
}

std::string saved_text(const SettingRow& row, const Settings& s, const Regional& regional) {
    switch (row.kind) {
        case SettingKind::text: return s.*row.text;
        case SettingKind::boolean: return s.*row.flag ? "1" : "0";
        case SettingKind::integer: return std::to_string(spin_value(s.*row.text, row.range));
        case SettingKind::time: return regional_time_text(regional, s.*row.time);
    }
    return {};
}

void save_values(IniFile& ini, const Settings& s, const Regional& regional) {
    for (const SettingRow& row : settings_table())
        ini.write_string(SettingsSection, row.key, saved_text(row, s, regional));
}

}  // namespace

std::string setting_place(std::string_view key, const fs::path& settings_file) {
    return "(the \"" + std::string(key) + "\" setting in " + settings_file.string() + ")";
}

void load_settings(const IniFile& ini, SettingsStore& store, const Regional& regional, const TimeOfDay& now_time) {
    // The texts stay in the file's own encoding, so what is not edited is saved byte for byte.
    store.set_text_encoding(ini.holds_single_byte_text() ? TextEncoding::latin1 : TextEncoding::utf8);
    const auto rows = settings_table();
    std::exception_ptr failure;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (failure && i < LeadingKeyCount) continue;
        try {
            load_row(rows[i], ini, store, regional, now_time);
        } catch (const Error&) {
            if (i >= LeadingKeyCount) throw;
            failure = std::current_exception();
        }
    }
    if (failure) std::rethrow_exception(failure);
}

void save_settings(IniFile& ini, const SettingsStore& store, const Regional& regional) {
    // Texts that became UTF-8 in a single-byte file take the whole file along.
    if (store.text_encoding() == TextEncoding::utf8) ini.recode_latin1_to_utf8();
    save_values(ini, store.snapshot(), regional);
}

void write_default_settings(IniFile& ini, const Regional& regional, const TimeOfDay& now_time) {
    save_values(ini, settings_when_missing(now_time), regional);
}

}  // namespace aerolyn
