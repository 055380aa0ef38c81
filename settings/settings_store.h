// The settings store: every setting of the table in app/settings_table.h, each held as its control
// holds it (a text, a check state, a spin field's text, a time of day), read at the moment of use.
// Thread-safe: the window writes it on every change, connection threads and timers read it.
#pragma once
#include <cstdint>
#include <mutex>
#include <span>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "settings/settings_table.h"

namespace aerolyn {

// A spin field: an integer entry with a range. Its value is its text by the strict conversion; a
// text that is no whole number counts as the minimum. Values set by the program are clamped.
struct SpinRange {
    std::int32_t min, max;
    std::int32_t clamp(std::int64_t v) const;
};
inline constexpr SpinRange TrimDaysRange{0, 1000};
inline constexpr SpinRange DaysRange{1, 1000};
// The CO2 value (ppm) at and above which the desktop program tells the user to air the room.
inline constexpr SpinRange AlertPpmRange{1, 100000};
inline constexpr SpinRange MqttPortRange{1, 65535};

// The settings with their design-time contents (before any load). A spin field's member is its
// text as typed (trim_days_text for trim_days).
struct Settings {
#define AEROLYN_TEXT(member, key, reload, control, design, missing) std::string member = design;
#define AEROLYN_BOOLEAN(member, key, reload, control, design, missing) bool member = design;
#define AEROLYN_INTEGER(member, key, reload, control, design, missing, range) std::string member##_text = #design;
#define AEROLYN_TIME(member, key, reload, control, hour, minute, second) TimeOfDay member{hour, minute, second, 0};
    AEROLYN_SETTINGS(AEROLYN_TEXT, AEROLYN_BOOLEAN, AEROLYN_INTEGER, AEROLYN_TIME)
#undef AEROLYN_TEXT
#undef AEROLYN_BOOLEAN
#undef AEROLYN_INTEGER
#undef AEROLYN_TIME

    friend bool operator==(const Settings&, const Settings&) = default;
};

enum class SettingKind { text, boolean, integer, time };

// What reading the settings file again while the program runs does with a changed value: the
// table's reload column.
enum class SettingReload { at_once, chart, mqtt, next_start };

// One row of the table as data, for the code that walks every setting. Only the member and the
// missing value of the row's kind are set; an integer's member is its spin field's text.
struct SettingRow {
    SettingKind kind;
    std::string_view key;
    SettingReload reload;
    std::string_view control;  // empty: not shown in the window
    std::string Settings::*text = nullptr;
    bool Settings::*flag = nullptr;
    TimeOfDay Settings::*time = nullptr;
    std::string_view missing_text = {};
    bool missing_flag = false;
    std::int32_t missing_integer = 0;
    SpinRange range = {0, 0};

    // Whether a and b hold the same value of this setting; the value of from copied into to.
    bool same(const Settings& a, const Settings& b) const;
    void copy(const Settings& from, Settings& to) const;
};

// Every row, in the file's order.
std::span<const SettingRow> settings_table();

// The settings a load gives when every key is missing; start_time: the time of day of the start.
Settings settings_when_missing(const TimeOfDay& start_time);

// A spin field's value from its text: strict conversion, the minimum when it is no whole number.
// Not clamped: a typed value out of range stays as typed until the field loses the focus.
std::int32_t spin_value(const std::string& text, const SpinRange& range);

// How the store's texts are written: as the settings file they came from holds its text. A text
// read is UTF-8 where it is well-formed UTF-8 and Latin-1 where not, whatever the file.
enum class TextEncoding { utf8, latin1 };

class SettingsStore {
public:
    SettingsStore() = default;
    SettingsStore(const SettingsStore&) = delete;
    SettingsStore& operator=(const SettingsStore&) = delete;

    Settings snapshot() const;
    void replace(const Settings& s);

    TextEncoding text_encoding() const;
    // Latin-1 to UTF-8 recodes every text held that is no UTF-8; any other change only marks the
    // texts to come.
    void set_text_encoding(TextEncoding encoding);

    // One member, whole, by the table's member pointer.
    template <class T>
    T get(T Settings::*member) const {
        std::lock_guard lock(mutex_);
        return s_.*member;
    }
    template <class T>
    void set(T Settings::*member, T v) {
        std::lock_guard lock(mutex_);
        s_.*member = std::move(v);
    }

    // Per setting: the getter and setter. A spin field's getter reads its text by the spin rule,
    // its setter clamps (a value set by the program), and its _text pair is what the user typed.
#define AEROLYN_TEXT(member, ...)   \
    std::string member() const;     \
    void set_##member(std::string v);
#define AEROLYN_BOOLEAN(member, ...) \
    bool member() const;             \
    void set_##member(bool v);
#define AEROLYN_INTEGER(member, ...)         \
    std::int32_t member() const;             \
    void set_##member(std::int64_t v);       \
    std::string member##_text() const;       \
    void set_##member##_text(std::string v);
#define AEROLYN_TIME(member, ...) \
    TimeOfDay member() const;     \
    void set_##member(TimeOfDay v);
    AEROLYN_SETTINGS(AEROLYN_TEXT, AEROLYN_BOOLEAN, AEROLYN_INTEGER, AEROLYN_TIME)
#undef AEROLYN_TEXT
#undef AEROLYN_BOOLEAN
#undef AEROLYN_INTEGER
#undef AEROLYN_TIME

private:
    mutable std::mutex mutex_;
    Settings s_;
    TextEncoding encoding_ = TextEncoding::utf8;
};

}  // namespace aerolyn
