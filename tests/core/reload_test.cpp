// Reading the settings file again while the program runs, through the real engine: each key of the
// settings table changed alone does what its row's reload column says.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "rooms/rooms_fixture.h"

namespace aerolyn {
namespace {

using testing::RoomsFolder;
using testing::read_bytes;
using testing::room_sections;
using testing::write_bytes;

// Another value of the row's setting, one the load reads back as it is.
void change(const SettingRow& row, Settings& s) {
    switch (row.kind) {
        case SettingKind::text: s.*row.text += "1"; break;
        case SettingKind::boolean: s.*row.flag = !(s.*row.flag); break;
        case SettingKind::integer: s.*row.text = std::to_string(spin_value(s.*row.text, row.range) + 1); break;
        case SettingKind::time: (s.*row.time).hour = ((s.*row.time).hour + 1) % 24; break;
    }
}

// Two sensors with a page each, and a publisher running (on a broker that is not there) while the
// server no longer listens, so that a reconnect shows as the publisher stopped.
class Running {
public:
    Running() : folder("MQTT Host=127.0.0.1\r\nMQTT Port=1\r\n" + room_sections({{"Bedroom", "bed-1"}})), engine(*folder.engine) {
        folder.get("/?id=co2_sensor&leftaxis=812&rightaxis=45.3&rssi=-67");
        folder.get("/?id=bed-1&leftaxis=777&rightaxis=41&rssi=-50");
        engine.start_publishing();
        engine.server.stop();
    }
    // The pages that are there, by sensor.
    std::vector<bool> pages() const {
        std::vector<bool> there;
        for (const auto& sensor : engine.sensors) there.push_back(file_exists(sensor->site().ChartFile));
        return there;
    }
    void remove_pages() {
        for (const auto& sensor : engine.sensors) fs::remove(sensor->site().ChartFile);
    }
    // The settings file as the program would save these settings.
    void save(const Settings& s) {
        const Settings running = engine.state.settings.snapshot();
        engine.state.settings.replace(s);
        engine.save_settings();
        engine.state.settings.replace(running);
    }

    RoomsFolder folder;
    Engine& engine;
};

TEST(settings_reload, each_changed_key_does_what_its_row_says) {
    for (const SettingRow& row : settings_table()) {
        SCOPED_TRACE(std::string(row.key));
        Running r;
        ASSERT_EQ(r.pages(), std::vector<bool>({true, true}));
        ASSERT_TRUE(r.engine.mqtt.running());
        const Settings before = r.engine.state.settings.snapshot();
        Settings after = before;
        change(row, after);
        ASSERT_FALSE(row.same(before, after));
        r.save(after);
        r.remove_pages();

        const Engine::Reload reload = r.engine.reload_settings();
        const Settings now = r.engine.state.settings.snapshot();
        const std::vector<std::string> key{std::string(row.key)};
        if (row.reload == SettingReload::next_start) {
            EXPECT_EQ(reload.kept, key);
            EXPECT_TRUE(reload.changed.empty());
            EXPECT_TRUE(row.same(now, before));
        } else {
            EXPECT_EQ(reload.changed, key);
            EXPECT_TRUE(reload.kept.empty());
            EXPECT_TRUE(row.same(now, after));
        }
        // Nothing but the changed key moves.
        Settings others = now;
        row.copy(before, others);
        EXPECT_EQ(others, before);
        const bool chart = row.reload == SettingReload::chart;
        EXPECT_EQ(r.pages(), std::vector<bool>({chart, chart}));
        EXPECT_EQ(r.engine.mqtt.running(), row.reload != SettingReload::mqtt);
    }
}

TEST(settings_reload, a_changed_room_section_waits_for_the_next_start) {
    Running r;
    write_bytes(r.folder.dir / "aerolyn-server.ini",
                read_bytes(r.folder.dir / "aerolyn-server.ini") + room_sections({{"Office", "office-7"}}));
    const Engine::Reload reload = r.engine.reload_settings();
    EXPECT_TRUE(reload.changed.empty());
    EXPECT_EQ(reload.kept, std::vector<std::string>({"[Room ...]"}));
    EXPECT_EQ(r.engine.sensors.size(), 2u);
}

}  // namespace
}  // namespace aerolyn
