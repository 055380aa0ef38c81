// Prints a whole Settings value key by key, so that a failed comparison of two values shows which
// setting differs.
#pragma once
#include <ostream>

#include "settings/settings_store.h"

namespace aerolyn {

inline void PrintTo(const Settings& s, std::ostream* os) {
    for (const SettingRow& row : settings_table()) {
        *os << "\n    " << row.key << '=';
        switch (row.kind) {
            case SettingKind::text:
            case SettingKind::integer: *os << '"' << s.*row.text << '"'; break;
            case SettingKind::boolean: *os << (s.*row.flag ? "true" : "false"); break;
            case SettingKind::time: {
                const TimeOfDay& t = s.*row.time;
                *os << t.hour << ':' << t.minute << ':' << t.second << '.' << t.millisecond;
                break;
            }
        }
    }
}

}  // namespace aerolyn
