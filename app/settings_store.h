// The settings store: the eleven settings, each held as its control holds it (a text, a check
// state, a spin field's text, a time of day), read at the moment of use. Thread-safe: the window
// writes it on every change, connection threads and timers read it.
#pragma once
#include <cstdint>
#include <mutex>
#include <string>

#include "app/clock.h"

namespace aerolyn {

// A spin field: an integer entry with a range. Its value is its text by the strict conversion; a
// text that is no whole number counts as the minimum. Values set by the program are clamped.
struct SpinRange {
    std::int32_t min, max;
    std::int32_t clamp(std::int64_t v) const;
};
inline constexpr SpinRange TrimDaysRange{0, 1000};
inline constexpr SpinRange DaysRange{1, 1000};

// The settings and their design-time contents (before any load).
struct Settings {
    std::string port_text = "8841";                     // edServerPort
    bool auto_start = false;                            // cbServer
    std::string device_id = "co2_sensor";               // edDeviceID
    bool start_minimized = false;                       // cbStartMinimized
    std::string trim_days_text = "7";                   // spTrimDays, as typed
    TimeOfDay trim_time{17, 35, 20, 0};                 // DateTimePicker1
    bool trim_data = false;                             // cbTrimData
    std::string title = "CO2 Concentration (ppm)";      // edTitle
    std::string left_title = "CO2 (ppm)";               // edLeftTitle
    std::string right_title = "Humidity %";             // edRightTitle
    std::string days_text = "1";                        // spDays, as typed
};

// A spin field's value from its text: strict conversion, the minimum when it is no whole number.
// Not clamped: a typed value out of range stays as typed until the field loses the focus.
std::int32_t spin_value(const std::string& text, const SpinRange& range);

class SettingsStore {
public:
    SettingsStore() = default;
    SettingsStore(const SettingsStore&) = delete;
    SettingsStore& operator=(const SettingsStore&) = delete;

    Settings snapshot() const;
    void replace(const Settings& s);

    std::string port_text() const;
    void set_port_text(std::string v);
    bool auto_start() const;
    void set_auto_start(bool v);
    std::string device_id() const;
    void set_device_id(std::string v);
    bool start_minimized() const;
    void set_start_minimized(bool v);

    // spTrimDays: value read by the spin rule; set_trim_days clamps (a value set by the program);
    // set_trim_days_text stores what the user typed.
    std::int32_t trim_days() const;
    std::string trim_days_text() const;
    void set_trim_days(std::int64_t v);
    void set_trim_days_text(std::string v);

    TimeOfDay trim_time() const;
    void set_trim_time(TimeOfDay v);
    bool trim_data() const;
    void set_trim_data(bool v);
    std::string title() const;
    void set_title(std::string v);
    std::string left_title() const;
    void set_left_title(std::string v);
    std::string right_title() const;
    void set_right_title(std::string v);

    std::int32_t days() const;
    std::string days_text() const;
    void set_days(std::int64_t v);
    void set_days_text(std::string v);

private:
    mutable std::mutex mutex_;
    Settings s_;
};

}  // namespace aerolyn
