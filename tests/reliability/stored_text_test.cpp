// Texts a client sends that could break the data file's lines: whatever a reading holds, the
// readings stored after it survive the next trim and reach the chart page.
#include <gtest/gtest.h>

#include "core/engine.h"
#include "reliability/reliability_support.h"
#include "support/http_client.h"
#include "support/temp_dir.h"

namespace {

using namespace aerolyn;
using namespace aerolyn::testing;

// Stores a reading whose signal strength is the given raw query text, then an ordinary one, and
// checks that the ordinary one is on the chart page and survives a trim.
void later_reading_survives(const std::string& odd_rssi) {
    TempDir dir;
    Engine engine(dir / "aerolyn-server");
    engine.prepare_folders();
    // The start's backup copy is over before the test makes the files it starts from.
    engine.backup_copier.wait();
    engine.state.settings.set_device_id("co2_sensor");
    engine.state.settings.set_trim_days(7);
    write_bytes(engine.state.paths.TemplateFile, chart_template);
    engine.server.start(0);
    const int port = engine.server.bound_port();

    const auto odd = http_exchange(port, "GET /?id=co2_sensor&leftaxis=812&rightaxis=45.3&rssi=" + odd_rssi +
                                             " HTTP/1.1\r\n\r\n");
    ASSERT_EQ(odd.status, 404) << odd.raw;
    const auto next = http_get(port, "/?id=co2_sensor&leftaxis=913&rightaxis=46.5&rssi=-68");
    ASSERT_EQ(next.status, 404) << next.raw;

    const auto page = file_bytes(engine.state.paths.ChartFile);
    EXPECT_NE(page.find(",913],"), std::string::npos) << "the chart page lost the later reading:\n" << page;
    engine.trim.TrimDataFile();
    std::string problem;
    const auto lines = data_lines(file_bytes(engine.state.paths.DataFile), problem);
    EXPECT_EQ(problem, "");
    ASSERT_EQ(lines.size(), 2u) << "the trim lost readings";
    EXPECT_EQ(lines[1].left, "913");
    EXPECT_EQ(lines[1].rssi, "-68");
}

class stored_text : public ::testing::TestWithParam<std::string> {};

TEST_P(stored_text, a_reading_never_hides_the_readings_after_it) { later_reading_survives(GetParam()); }

// A raw CR (a raw LF would end the request line), ";", and their escapes in the received value.
INSTANTIATE_TEST_SUITE_P(reliability, stored_text,
                         ::testing::Values(std::string("-6\r7"), std::string("-6;7"), std::string("-6%0d%0a7"),
                                           std::string("-6%3b7"), std::string("-6%0a%0a%0a7")),
                         [](const auto& info) { return "case_" + std::to_string(info.index); });

// The line-list rule ends the text at the first NUL: a NUL stored in a line would hide every later
// reading from the chart and drop them at the next trim.
TEST(stored_text_nul, a_raw_nul_in_a_reading_hides_nothing_after_it) {
    later_reading_survives(std::string("-6\0" "7", 4));
}

}  // namespace
