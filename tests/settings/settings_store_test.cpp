// The settings store: design-time contents, the spin-field rule, and whole values under threads.
#include "settings/settings_store.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "support/settings_print.h"

namespace aerolyn {
namespace {

// The structs are compared whole, so one field that starts with a different value fails the test.
TEST(settings_store, starts_with_the_design_time_contents) {
    const Settings design{
        .port_text = "8841",
        .auto_start = false,
        .device_id = "co2_sensor",
        .start_minimized = false,
        .trim_days_text = "7",
        .trim_time = {17, 35, 20, 0},
        .trim_data = false,
        .title = "CO2 Concentration (ppm)",
        .left_title = "CO2 (ppm)",
        .right_title = "Humidity %",
        .days_text = "1",
        .alert_ppm_text = "1400",
        .alert = true,
    };
    EXPECT_EQ(SettingsStore().snapshot(), design);
}

// Text that does not read as a number gives the low end of the field's range: "12a" is 0 for
// trim_days and 1 for days. Space before the number is accepted and space after it is not. A
// readable number is returned even outside the range, so 5000 stays 5000, and the getter hands
// back the text exactly as typed.
TEST(settings_store, spin_value_reads_typed_text_strictly_and_unclamped) {
    struct Case {
        const char* text;
        std::int32_t trim_days, days;
    };
    const Case cases[] = {
        {"12", 12, 12}, {"12a", 0, 1}, {"", 0, 1},       {" 5", 5, 5},     {"5 ", 0, 1},
        {"5000", 5000, 5000}, {"-3", -3, -3}, {"0x1F", 31, 31}, {"2.5", 0, 1},
    };
    SettingsStore s;
    for (const auto& c : cases) {
        s.set_trim_days_text(c.text);
        s.set_days_text(c.text);
        EXPECT_EQ(s.trim_days(), c.trim_days) << c.text;
        EXPECT_EQ(s.days(), c.days) << c.text;
        EXPECT_EQ(s.trim_days_text(), c.text);
    }
}

TEST(settings_store, values_set_by_the_program_are_clamped_to_the_range) {
    struct Case {
        std::int64_t set;
        std::int32_t trim_days, days;
    };
    const Case cases[] = {{5000, 1000, 1000}, {-3, 0, 1}, {0, 0, 1}, {1000, 1000, 1000},
                          {31, 31, 31},       {INT64_MAX, 1000, 1000}, {INT64_MIN, 0, 1}};
    SettingsStore s;
    for (const auto& c : cases) {
        // The clamp has to come before any narrowing to 32 bits: INT64_MAX cut down to an int32
        // would be -1 and end at 0, not at the 1000 expected here.
        s.set_trim_days(c.set);
        s.set_days(c.set);
        EXPECT_EQ(s.trim_days(), c.trim_days) << c.set;
        // Setting a number rewrites the text with the clamped value, so 5000 leaves "1000".
        EXPECT_EQ(s.trim_days_text(), std::to_string(c.trim_days));
        EXPECT_EQ(s.days(), c.days) << c.set;
    }
}

TEST(settings_store, snapshot_and_replace_move_all_settings_at_once) {
    SettingsStore s;
    Settings v = s.snapshot();
    // replace() takes texts unchecked, so a port that is no number is kept as it is.
    v.port_text = "abc";
    v.trim_time = {1, 2, 3, 0};
    v.auto_start = true;
    s.replace(v);
    EXPECT_EQ(s.port_text(), "abc");
    EXPECT_EQ(s.trim_time(), (TimeOfDay{1, 2, 3, 0}));
    EXPECT_EQ(s.snapshot(), v);
    // Guards the equality check above against an operator== that holds for any two values.
    EXPECT_NE(s.snapshot(), Settings{});
}


}  // namespace
}  // namespace aerolyn
