// The settings store: each setting read and written whole under one small lock, and the table's
// rows as data.
#include "settings/settings_store.h"

#include <algorithm>

#include "base/convert.h"
#include "base/text.h"

namespace aerolyn {

// Compares in 64 bits and narrows only afterwards, so a value beyond 32 bits ends at the limit
// instead of wrapping: 5,000,000,000 in a range of 1 to 1000 gives 1000. min must not be greater
// than max.
std::int32_t SpinRange::clamp(std::int64_t v) const {
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(v, min, max));
}

std::int32_t spin_value(const std::string& text, const SpinRange& range) {
    return try_str_to_int(text).value_or(range.min);
}

namespace {

// Macro parameters are named apart from SettingRow's fields, which the initialisers name.
#define AEROLYN_TEXT(m, k, r, c, design, missing)                                                         \
    SettingRow{.kind = SettingKind::text, .key = k, .reload = SettingReload::r, .control = c, .text = &Settings::m, \
               .missing_text = missing},
#define AEROLYN_BOOLEAN(m, k, r, c, design, missing)                                                      \
    SettingRow{.kind = SettingKind::boolean, .key = k, .reload = SettingReload::r, .control = c, .flag = &Settings::m, \
               .missing_flag = missing},
// An integer row points at the field's text member, so it sets text just as a text row does; code
// that must tell them apart goes by kind.
#define AEROLYN_INTEGER(m, k, r, c, design, missing, spin)                                              \
    SettingRow{.kind = SettingKind::integer, .key = k, .reload = SettingReload::r, .control = c,         \
               .text = &Settings::m##_text, .missing_integer = missing, .range = spin},
// The design-time hour, minute and second are swallowed by the "...": a time row carries no
// missing value, as the time of the start takes its place.
#define AEROLYN_TIME(m, k, r, c, ...) \
    SettingRow{.kind = SettingKind::time, .key = k, .reload = SettingReload::r, .control = c, .time = &Settings::m},
// Each macro ends in a comma, so the table expands straight into the array's elements. Designated
// initialisers must follow the order of SettingRow's fields, so moving a field there means moving
// it in the macros too.
const SettingRow rows[] = {AEROLYN_SETTINGS(AEROLYN_TEXT, AEROLYN_BOOLEAN, AEROLYN_INTEGER, AEROLYN_TIME)};
#undef AEROLYN_TEXT
#undef AEROLYN_BOOLEAN
#undef AEROLYN_INTEGER
#undef AEROLYN_TIME

}  // namespace

// The span refers to a constant array that lasts as long as the program, so it may be kept.
std::span<const SettingRow> settings_table() { return rows; }

bool SettingRow::same(const Settings& a, const Settings& b) const {
    // Exactly one of the three member pointers is set in a row, and time is assumed when the other
    // two are null. A new kind of setting needs its own branch here and in copy.
    return text ? a.*text == b.*text : flag ? a.*flag == b.*flag : a.*time == b.*time;
}

void SettingRow::copy(const Settings& from, Settings& to) const {
    if (text) to.*text = from.*text;
    if (flag) to.*flag = from.*flag;
    if (time) to.*time = from.*time;
}

Settings settings_when_missing(const TimeOfDay& start_time) {
    Settings s;
    for (const SettingRow& row : rows) {
        switch (row.kind) {
            case SettingKind::text: s.*row.text = std::string(row.missing_text); break;
            case SettingKind::boolean: s.*row.flag = row.missing_flag; break;
            // The default passes through the same clamp as a loaded number, so the text always
            // lies within the row's range.
            case SettingKind::integer: s.*row.text = std::to_string(row.range.clamp(row.missing_integer)); break;
            case SettingKind::time: s.*row.time = whole_seconds(start_time); break;
        }
    }
    return s;
}

// Copies all settings under one lock, so they belong to the same moment; calling several getters
// in turn could mix values from before and after a change.
Settings SettingsStore::snapshot() const {
    std::lock_guard lock(mutex_);
    return s_;
}

// Only the settings change; the encoding mark stays, so the texts in s should already be in the
// store's encoding.
void SettingsStore::replace(const Settings& s) {
    std::lock_guard lock(mutex_);
    s_ = s;
}

TextEncoding SettingsStore::text_encoding() const {
    std::lock_guard lock(mutex_);
    return encoding_;
}

void SettingsStore::set_text_encoding(TextEncoding encoding) {
    std::lock_guard lock(mutex_);
    // Recoding and marking happen under the same lock, so no reader sees recoded texts with the
    // old mark. Texts that are already UTF-8 are left alone, as recoding them would garble them.
    // The loop works on s_ directly: get and set would lock the same mutex again.
    if (encoding_ == TextEncoding::latin1 && encoding == TextEncoding::utf8)
        for (const SettingRow& row : rows)
            if (row.text && !is_utf8(s_.*row.text)) s_.*row.text = latin1_to_utf8(s_.*row.text);
    encoding_ = encoding;
}

// The generated pair goes through get and set, which take the lock, so it must not be called while
// mutex_ is held.
#define AEROLYN_PLAIN(type, member)                                             \
    type SettingsStore::member() const { return get(&Settings::member); }       \
    void SettingsStore::set_##member(type v) { set(&Settings::member, std::move(v)); }
#define AEROLYN_TEXT(member, ...) AEROLYN_PLAIN(std::string, member)
#define AEROLYN_BOOLEAN(member, ...) AEROLYN_PLAIN(bool, member)
#define AEROLYN_TIME(member, ...) AEROLYN_PLAIN(TimeOfDay, member)
// The number is not stored, only its text. With a range of 0 to 1000, setting the number 5000
// stores "1000", whereas "5000" set as text is read back as 5000.
#define AEROLYN_INTEGER(member, key, reload, control, design, missing, range)                           \
    AEROLYN_PLAIN(std::string, member##_text)                                                           \
    std::int32_t SettingsStore::member() const { return spin_value(member##_text(), range); }           \
    void SettingsStore::set_##member(std::int64_t v) { set_##member##_text(std::to_string(range.clamp(v))); }
// Defines the getters and setters that the header declares from the same table, so a new row there
// gets both without a change here.
AEROLYN_SETTINGS(AEROLYN_TEXT, AEROLYN_BOOLEAN, AEROLYN_INTEGER, AEROLYN_TIME)
#undef AEROLYN_PLAIN
#undef AEROLYN_TEXT
#undef AEROLYN_BOOLEAN
#undef AEROLYN_INTEGER
#undef AEROLYN_TIME

}  // namespace aerolyn
