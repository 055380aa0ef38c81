// The settings store: each setting read and written whole under one small lock.
#include "app/settings_store.h"

#include <algorithm>

#include "app/convert.h"

namespace aerolyn {

// The comparison is made at 64 bits, before narrowing, so 3000000000 becomes max and does not wrap
// to a negative number.
std::int32_t SpinRange::clamp(std::int64_t v) const {
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(v, min, max));
}

// With DaysRange, "abc" gives 1 but "5000" gives 5000, so callers cannot rely on the result being
// within the range.
std::int32_t spin_value(const std::string& text, const SpinRange& range) {
    return try_str_to_int(text).value_or(range.min);
}

// The copy is made before the lock is released, so the caller gets settings that belong together.
Settings SettingsStore::snapshot() const {
    std::lock_guard lock(mutex_);
    return s_;
}

// All fields change under one lock, so a snapshot sees either the old set or the new one, never a
// mix.
void SettingsStore::replace(const Settings& s) {
    std::lock_guard lock(mutex_);
    s_ = s;
}

// Getters return copies, so no reference to guarded data leaves the lock.
#define AEROLYN_SETTING(type, getter, setter, member) \
    type SettingsStore::getter() const {              \
        std::lock_guard lock(mutex_);                 \
        return s_.member;                             \
    }                                                 \
    void SettingsStore::setter(type v) {              \
        std::lock_guard lock(mutex_);                 \
        s_.member = std::move(v);                     \
    }

AEROLYN_SETTING(std::string, port_text, set_port_text, port_text)
AEROLYN_SETTING(bool, auto_start, set_auto_start, auto_start)
AEROLYN_SETTING(std::string, device_id, set_device_id, device_id)
AEROLYN_SETTING(bool, start_minimized, set_start_minimized, start_minimized)
AEROLYN_SETTING(std::string, trim_days_text, set_trim_days_text, trim_days_text)
AEROLYN_SETTING(TimeOfDay, trim_time, set_trim_time, trim_time)
AEROLYN_SETTING(bool, trim_data, set_trim_data, trim_data)
AEROLYN_SETTING(std::string, title, set_title, title)
AEROLYN_SETTING(std::string, left_title, set_left_title, left_title)
AEROLYN_SETTING(std::string, right_title, set_right_title, right_title)
AEROLYN_SETTING(std::string, days_text, set_days_text, days_text)

#undef AEROLYN_SETTING

std::int32_t SettingsStore::trim_days() const { return spin_value(trim_days_text(), TrimDaysRange); }

// No lock is taken here: set_trim_days_text takes it, and mutex_ is not recursive, so holding it
// across the call would deadlock.
void SettingsStore::set_trim_days(std::int64_t v) { set_trim_days_text(std::to_string(TrimDaysRange.clamp(v))); }

// Conversion works on a copy after the lock is released. A typed "0" gives 0, below the range's
// minimum.
std::int32_t SettingsStore::days() const { return spin_value(days_text(), DaysRange); }

void SettingsStore::set_days(std::int64_t v) { set_days_text(std::to_string(DaysRange.clamp(v))); }

}  // namespace aerolyn
