// A room's trouble names the room: the line about its data file's backup, and its count of chart
// pages that could not be rebuilt in /metrics, beside the first sensor's.
#include <gtest/gtest.h>

#include "rooms/rooms_fixture.h"
#include "settings/room_settings.h"
#include "support/fault_guard.h"

namespace aerolyn::testing {
namespace {

TEST(room_failures, the_backup_line_and_the_page_failure_figure_name_the_room) {
    RoomsFolder f(room_sections({{"Bedroom", "bed-1"}, {"Mum's \"Den\"", "den"}}));
    ASSERT_EQ(f.load_failure, "");
    const std::string reading = "&leftaxis=700&rightaxis=45&rssi=-60";
    ASSERT_EQ(f.get("/?id=bed-1" + reading).status, 404);
    f.notices->take();
    {
        const fs::path backup = f.dir / "Data" / "bedroom" / "HCData.bak";
        FaultGuard guard([&](std::string_view, const fs::path& p) { return p == backup ? EACCES : 0; });
        ASSERT_EQ(f.get("/?id=bed-1" + reading).status, 404);
    }
    const auto told = f.notices->take();
    ASSERT_FALSE(told.empty());
    EXPECT_EQ(told[0].rfind("! Bedroom: the data file's backup cannot be written (readings are still stored): ", 0), 0u)
        << told[0];

    // Something in the way of the room's page folder: its page cannot be written.
    write_bytes(f.dir / "rooms" / room_folder("Mum's \"Den\""), "in the way");
    ASSERT_EQ(f.get("/?id=den" + reading).status, 404);
    const std::string body = f.get("/metrics").body;
    EXPECT_NE(body.find("\naerolyn_chart_page_failures_total 0\n"), std::string::npos) << body;
    EXPECT_NE(body.find("\naerolyn_chart_page_failures_total{room=\"Bedroom\"} 0\n"), std::string::npos) << body;
    EXPECT_NE(body.find("\naerolyn_chart_page_failures_total{room=\"Mum's \\\"Den\\\"\"} 1\n"), std::string::npos) << body;
}

}  // namespace
}  // namespace aerolyn::testing
