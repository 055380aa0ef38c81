// A data file damaged from outside (a write cut short, the zeros a power cut leaves, garbage from
// another program), then readings sent over loopback to the real server: each reading gets a line
// of its own, is on the chart page and survives the next trim, and the damage stays as it was.
#include <gtest/gtest.h>

#include "core/engine.h"
#include "reliability/reliability_support.h"
#include "support/http_client.h"
#include "support/temp_dir.h"

namespace {

using namespace aerolyn;
using namespace aerolyn::testing;

class DamagedFile {
public:
    explicit DamagedFile(const std::string& damaged) : engine(dir / "aerolyn-server") {
        engine.prepare_folders();
        // The start's backup copy is over before the test makes the files it starts from.
        engine.backup_copier.wait();
        engine.state.settings.set_device_id("co2_sensor");
        engine.state.settings.set_trim_days(7);
        engine.state.settings.set_days(7);
        write_bytes(engine.state.paths.TemplateFile, chart_template);
        write_bytes(engine.state.paths.DataFile, damaged);
        engine.server.start(0);
    }

    // Sends a reading of these values and checks the answer the sensor gets.
    void send(int left) {
        const auto a = http_get(engine.server.bound_port(), "/?id=co2_sensor&leftaxis=" + std::to_string(left) +
                                                                "&rightaxis=45.3&rssi=-67");
        ASSERT_EQ(a.status, 404) << a.raw;  // stored; the folder holds no page of that name
    }
    std::string data() const { return file_bytes(engine.state.paths.DataFile); }
    std::string page() const { return file_bytes(engine.state.paths.ChartFile); }
    // The lines the store wrote (every line after the damage), as the store wrote them.
    std::vector<DataLine> stored_after(std::size_t damaged_size) const {
        std::string problem;
        auto lines = data_lines(data().substr(damaged_size), problem);
        EXPECT_EQ(problem, "");
        return lines;
    }

    TempDir dir;
    Engine engine;
};

std::string now_line(int left) {
    return std::to_string(unix_stamp(system_clock()())) + ";" + std::to_string(left) + ";45.3;-67";
}

TEST(damaged_file, a_cut_last_line_is_ended_and_the_reading_gets_its_own_line) {
    const std::string good = now_line(700) + "\r\n";
    for (const std::string cut : {"1798180000;70", "1798180000;812;", "17981"}) {
        DamagedFile f(good + good + cut);
        f.send(812);
        f.send(813);
        const std::string data = f.data();
        // The damaged line stays as it was; the new lines follow it, each whole.
        ASSERT_EQ(data.substr(0, 2 * good.size() + cut.size() + 2), good + good + cut + "\r\n") << data;
        const auto lines = f.stored_after(2 * good.size() + cut.size() + 2);
        ASSERT_EQ(lines.size(), 2u) << data;
        EXPECT_EQ(lines[0].left, "812");
        EXPECT_EQ(lines[1].left, "813");
        const std::string page = f.page();
        EXPECT_EQ(chart_page_problem(page), "") << cut;
        EXPECT_NE(page.find(",813],"), std::string::npos) << page;
        EXPECT_EQ(page.find("1798180000"), std::string::npos) << page;

        f.engine.trim.TrimDataFile();
        EXPECT_EQ(f.data(), data) << "the trim keeps every line, the cut one too";
    }
}

TEST(damaged_file, nul_bytes_cost_only_their_own_lines) {
    const std::string good = now_line(700) + "\r\n";
    const std::string zeros(4096, '\0');
    struct Case {
        const char* what;
        std::string damaged;
    } cases[] = {
        {"a NUL inside a line", good + now_line(701).insert(12, 1, '\0') + "\r\n" + good},
        {"a run of zeros at the end", good + good + zeros},
        {"zeros in place of lines, then good lines", good + zeros + "\r\n" + good + good},
        {"zeros where the line end was", good + std::string(good.size() - 2, '\0') + "\r\n"},
    };
    for (const Case& c : cases) {
        DamagedFile f(c.damaged);
        for (int left = 810; left < 815; ++left) f.send(left);
        const std::string data = f.data();
        ASSERT_EQ(data.substr(0, c.damaged.size()), c.damaged) << c.what;
        const std::size_t from = c.damaged.back() == '\n' ? c.damaged.size() : c.damaged.size() + 2;
        const auto lines = f.stored_after(from);
        ASSERT_EQ(lines.size(), 5u) << c.what;
        const std::string page = f.page();
        EXPECT_EQ(chart_page_problem(page), "") << c.what;
        for (int left = 811; left < 815; ++left)
            EXPECT_NE(page.find("," + std::to_string(left) + "],"), std::string::npos) << c.what << " " << left;

        f.engine.trim.TrimDataFile();
        EXPECT_EQ(f.data(), data) << c.what;
        EXPECT_EQ(file_bytes(f.engine.state.paths.DataFile.string() + "BAK"), data) << c.what;
        // After the trim the chart reads the same file, and the next reading gets its line too.
        f.send(900);
        EXPECT_NE(f.page().find(",900],"), std::string::npos) << c.what;
        EXPECT_EQ(f.data().substr(0, data.size()), data) << c.what;
        EXPECT_EQ(f.stored_after(from).size(), 6u) << c.what;
    }
}

}  // namespace
