// The core on a full file system (a tmpfs of a few KiB, mounted by the test when it runs as root):
// an append answers 500 with its message, a trim and a chart build report their failure, and no
// file already stored changes by a byte; once space is freed everything works again.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>

#include "base/clock.h"
#include "base/error.h"
#include "core/engine.h"
#include "reliability/reliability_support.h"
#include "support/http_client.h"
#include "support/temp_dir.h"
#include "support/throws.h"

namespace {

using namespace aerolyn;
using namespace aerolyn::testing;

constexpr const char* no_space = "No space left on device";

// Every file under the folder with its bytes.
std::map<std::string, std::string> snapshot(const fs::path& folder) {
    std::map<std::string, std::string> files;
    for (const auto& e : fs::recursive_directory_iterator(folder))
        if (e.is_regular_file() && e.path().filename() != "filler")
            files[fs::relative(e.path(), folder).string()] = file_bytes(e.path());
    return files;
}

// Data lines that add up to exactly size bytes: old ones, then three of the last hour (so the
// chart page stays small and a trim keeping 7 days keeps them all).
std::string data_of_size(std::size_t size, std::int64_t now) {
    std::string out;
    auto line = [](std::int64_t stamp, const std::string& left) {
        return std::to_string(stamp) + ";" + left + ";45.3;-67\r\n";
    };
    for (int i = 0; out.size() + 2 * line(now, "812").size() + 80 < size; ++i) out += line(now - 2 * 86400 + i, "812");
    for (int i = 2; i >= 1; --i) out += line(now - i * 600, "815");
    const std::size_t fixed = line(now, "").size();
    out += line(now - 60, std::string(size - out.size() - fixed, '7'));
    return out;
}

struct DiskCase {
    const char* name;
    std::size_t data_size;  // the next line starts a new page, or must be cut at one
};

class full_disk : public ::testing::TestWithParam<DiskCase> {
protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "the full-disk test mounts a small tmpfs and needs root; skipped";
        folder_ = dir_ / "prog";
        fs::create_directories(folder_);
        if (::mount("tmpfs", folder_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=64k,mode=0700") != 0)
            GTEST_SKIP() << "cannot mount a tmpfs here (" << std::strerror(errno) << "); the full-disk test is skipped";
        mounted_ = true;
        engine_ = std::make_unique<Engine>(folder_ / "aerolyn-server");
        engine_->prepare_folders();
        // The start's backup copy is over before the data file is made: it leaves no file behind.
        engine_->backup_copier.wait();
        engine_->state.settings.set_device_id("co2_sensor");
        engine_->state.settings.set_trim_days(7);
        write_bytes(engine_->state.paths.TemplateFile, chart_template);
        write_bytes(engine_->state.paths.DataFile,
                    data_of_size(GetParam().data_size, unix_stamp(engine_->state.clock())));
        engine_->chart.lock_and_build();
        engine_->trim.TrimDataFile();  // a log and a trim backup to keep
        engine_->server.start(0);
        port_ = engine_->server.bound_port();
    }
    void TearDown() override {
        engine_.reset();
        if (mounted_) ::umount2(folder_.c_str(), MNT_DETACH);
    }

    // Fills the file system to its last byte.
    void fill_disk() {
        const fs::path filler = folder_ / "filler";
        FILE* f = std::fopen(filler.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::setvbuf(f, nullptr, _IONBF, 0);
        const std::string block(512, 'x');
        while (std::fwrite(block.data(), 1, block.size(), f) == block.size()) {
        }
        std::fwrite("x", 1, 1, f);
        std::fclose(f);
        // Not even one byte more fits in a new page.
        FILE* probe = std::fopen((folder_ / "probe").c_str(), "wb");
        ASSERT_NE(probe, nullptr);
        std::setvbuf(probe, nullptr, _IONBF, 0);
        ASSERT_NE(std::fwrite("x", 1, 1, probe), 1u);
        std::fclose(probe);
        fs::remove(folder_ / "probe");
    }

    static std::string reading(const std::string& rssi) {
        return "GET /?id=co2_sensor&leftaxis=812&rightaxis=45.3&rssi=" + rssi + " HTTP/1.1\r\n\r\n";
    }

    TempDir dir_;
    fs::path folder_;
    bool mounted_ = false;
    std::unique_ptr<Engine> engine_;
    int port_ = 0;
};

TEST_P(full_disk, every_write_fails_with_its_message_and_nothing_stored_changes) {
    fill_disk();
    const auto before = snapshot(folder_);
    ASSERT_TRUE(before.count("Data/HCData.txt") && before.count("HighChart.htm") && before.count("Log.txt") &&
                before.count("Data/HCData.txtBAK"));

    const auto answer = http_exchange(port_, reading("-61"));
    EXPECT_EQ(answer.status_line, "HTTP/1.1 500 Internal Server Error");
    EXPECT_NE(answer.body.find(no_space), std::string::npos) << answer.body;
    EXPECT_NE(answer.body.find("HCData.txt"), std::string::npos) << answer.body;
    EXPECT_EQ(snapshot(folder_), before) << "the failed append changed a file";

    EXPECT_TRUE(contains(thrown_text<Error>([&] { engine_->trim.TrimDataFile(); }), {"Cannot create file", no_space}));
    EXPECT_EQ(snapshot(folder_), before) << "the failed trim changed a file";

    EXPECT_TRUE(contains(thrown_text<Error>([&] { engine_->chart.lock_and_build(); }), {"HighChart.htm", no_space}));
    EXPECT_EQ(snapshot(folder_), before) << "the failed chart build changed a file";
    EXPECT_EQ(chart_page_problem(before.at("HighChart.htm")), "");

    // Space again: the next reading is stored after the old bytes and the page shows it.
    fs::remove(folder_ / "filler");
    const auto stored = http_exchange(port_, reading("-62"));
    EXPECT_EQ(stored.status, 404);
    EXPECT_EQ(stored.body, "\"Aerolyn\" received: co2_sensor,  812,   45.3");
    const std::string data = file_bytes(engine_->state.paths.DataFile);
    const std::string& old = before.at("Data/HCData.txt");
    ASSERT_EQ(data.substr(0, old.size()), old);
    std::string problem;
    const auto added = data_lines(data.substr(old.size()), problem);
    EXPECT_EQ(problem, "");
    ASSERT_EQ(added.size(), 1u);
    EXPECT_EQ(added[0].rssi, "-62");
    const std::string page = file_bytes(engine_->state.paths.ChartFile);
    EXPECT_EQ(chart_page_problem(page), "");
    EXPECT_NE(page, before.at("HighChart.htm"));
    EXPECT_NO_THROW(engine_->trim.TrimDataFile());
}

INSTANTIATE_TEST_SUITE_P(reliability, full_disk,
                         ::testing::Values(DiskCase{"the_line_starts_a_new_page", 4096},
                                           DiskCase{"the_line_would_straddle_a_page", 4096 - 9}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
