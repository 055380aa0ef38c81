// Links where the program's own files go: whatever they point at is never copied, appended to,
// replaced or served, and the failure says why. What a killed run left half written is cleared at
// the start, in every folder the program writes, and nothing else.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "core/engine.h"
#include "reliability/reliability_support.h"
#include "support/http_client.h"
#include "support/temp_dir.h"

namespace {

using namespace aerolyn;
using namespace aerolyn::testing;

constexpr const char* reading = "/?id=co2_sensor&leftaxis=812&rightaxis=45.3&rssi=-67";
constexpr const char* victim_text = "a private file of the user\n";

struct LinkedFolder {
    TempDir dir, elsewhere;
    std::unique_ptr<Engine> engine;
    int port = 0;

    LinkedFolder() {
        engine = std::make_unique<Engine>(dir / "aerolyn-server");
        engine->prepare_folders();
        // The start's backup copy is over before the test makes the files it starts from.
        engine->backup_copier.wait();
        engine->state.settings.set_device_id("co2_sensor");
        write_bytes(engine->state.paths.TemplateFile, chart_template);
        write_bytes(elsewhere / "victim", victim_text);
    }
    void link(const fs::path& at) { fs::create_symlink(elsewhere / "victim", at); }
    void start() {
        engine->server.start(0);
        port = engine->server.bound_port();
    }
    void expect_untouched(const fs::path& at) const {
        EXPECT_TRUE(fs::is_symlink(at)) << at;
        EXPECT_EQ(file_bytes(elsewhere / "victim"), victim_text) << at;
    }
};

TEST(own_files, a_link_as_the_data_file_refuses_the_reading_and_copies_nothing) {
    LinkedFolder f;
    const fs::path data = f.engine->state.paths.DataFile;
    f.link(data);
    f.start();
    const auto answer = http_get(f.port, reading);
    EXPECT_EQ(answer.status, 500) << answer.raw;
    EXPECT_NE(answer.raw.find("It is a symbolic link, which the program does not follow"), std::string::npos)
        << answer.raw;
    f.expect_untouched(data);
    EXPECT_FALSE(fs::exists(fs::symlink_status(data.parent_path() / "HCData.bak")));
    // Neither the chart nor the trim read the link's target.
    EXPECT_EQ(file_bytes(f.engine->state.paths.ChartFile).find("private"), std::string::npos);
    EXPECT_THROW(f.engine->trim.TrimDataFile(), IoError);
    f.expect_untouched(data);
    EXPECT_FALSE(fs::exists(fs::symlink_status(data.parent_path() / "HCData.txtBAK")));
}

TEST(own_files, links_as_the_backup_page_and_log_are_never_written_through) {
    LinkedFolder f;
    const Paths& p = f.engine->state.paths;
    write_bytes(p.DataFile, "1700000000;700;40.0;-60\r\n");
    const fs::path links[] = {p.DataFile.parent_path() / "HCData.bak", p.DataFile.parent_path() / "HCData.txtBAK",
                              p.ChartFile, p.LogFile, p.ProgramDir / "Log.bak"};
    for (const fs::path& at : links) f.link(at);
    f.start();
    // The reading is stored: only its backup and page fail.
    const auto answer = http_get(f.port, reading);
    EXPECT_EQ(answer.status, 404) << answer.raw;
    EXPECT_NE(file_bytes(p.DataFile).find(";812;45.3;-67\r\n"), std::string::npos);
    f.engine->state.settings.set_trim_days(7);
    EXPECT_THROW(f.engine->trim.TrimDataFile(), IoError);
    // A log whose trim backup is not a link: the log itself then refuses.
    fs::remove(p.DataFile.parent_path() / "HCData.txtBAK");
    EXPECT_THROW(f.engine->trim.TrimDataFile(), IoError);
    for (const fs::path& at : links)
        if (at.filename() != "HCData.txtBAK") f.expect_untouched(at);
    // Served, the links give nothing of their target either.
    for (const char* name : {"/HighChart.htm", "/Log.txt", "/Data/HCData.bak"})
        EXPECT_EQ(http_get(f.port, name).raw.find("private"), std::string::npos) << name;
}

TEST(own_files, the_start_clears_what_a_killed_run_left_half_written_in_every_folder_it_writes) {
    TempDir dir;
    pid_t child = ::fork();
    if (child == 0) ::_exit(0);
    ASSERT_GT(child, 0);
    ::waitpid(child, nullptr, 0);
    const std::string dead = std::to_string(child);
    struct Case {
        fs::path file;
        bool removed;
    };
    const Case cases[] = {
        {dir / (".HighChart.htm.tmp-" + dead + "-0-1"), true},
        {dir / "Data" / (".HCData.txt.tmp-" + dead + "-0-2"), true},
        {dir / "Data" / "bedroom" / (".HCData.txt.tmp-" + dead + "-3-4"), true},
        {dir / "Data" / "bedroom" / (".HCData.txtBAK.tmp-" + dead + "-5-6"), true},
        {dir / "rooms" / "bedroom" / (".HighChart.htm.tmp-" + dead + "-7-8"), true},
        {dir / "rooms" / "gone" / (".HighChart.htm.tmp-" + dead + "-9-10"), true},  // a room no longer set
        // Not ours, or not of a dead run.
        {dir / "rooms" / "bedroom" / "HighChart.htm", false},
        {dir / "rooms" / "bedroom" / ("HighChart.htm.tmp-" + dead + "-7-8"), false},
        {dir / "rooms" / "bedroom" / (".HighChart.htm.tmp-" + std::to_string(::getppid()) + "-7-8"), false},
        {dir / "Data" / "bedroom" / "notes" / (".HCData.txt.tmp-" + dead + "-1-1"), false},
        {dir / "js" / (".uPlot.js.tmp-" + dead + "-1-1"), false},
    };
    for (const Case& c : cases) {
        fs::create_directories(c.file.parent_path());
        write_bytes(c.file, "half");
    }
    Engine engine(dir / "aerolyn-server");
    engine.prepare_folders();
    for (const Case& c : cases) EXPECT_EQ(fs::exists(c.file), !c.removed) << c.file;
}

}  // namespace
