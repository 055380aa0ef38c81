// scripts/refresh-program-folder on real folders: the program files come from the build, and the
// user's data, settings, log, chart page and own template stay byte for byte.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

#include "install/process.h"
#include "support/temp_dir.h"

namespace aerolyn {
namespace {

namespace fs = std::filesystem;
using testing::read_bytes;
using testing::run_command;
using testing::TempDir;
using testing::write_bytes;

// Run straight from the source tree, so the tests cover the script as it stands there, without an
// install step.
const std::string script = std::string(AEROLYN_SOURCE_DIR) + "/scripts/refresh-program-folder";

// Each test gets its own build folder with version 1 of the five program files. The target folder
// is only named here, not made, so the script has to create it along with its parent share. dir
// must stay declared before build and folder, because their initialisers use it.
class ProgramFolderTest : public ::testing::Test {
protected:
    ProgramFolderTest() {
        fs::create_directories(build / "js");
        build_files({{"aerolyn", "#!/bin/sh\n# desktop 1\n"},
                     {"aerolyn-server", "#!/bin/sh\n# server 1\n"},
                     {"js/aerolyn-chart.js", "chart 1"},
                     {"js/uPlot.iife.min.js", "uplot 1"},
                     {"HighChart-template.htm", "<html>template 1</html>"}});
        // Added to the bits the files already have. The first test looks for the owner's execute
        // bit in the target, and it has to come from here.
        fs::permissions(build / "aerolyn", fs::perms::owner_all, fs::perm_options::add);
        fs::permissions(build / "aerolyn-server", fs::perms::owner_all, fs::perm_options::add);
    }
    void build_files(const std::map<std::string, std::string>& files) const {
        for (const auto& [name, text] : files) write_bytes(build / name, text);
    }
    testing::RunResult refresh() const { return run_command({script, build.string(), folder.string()}); }

    TempDir dir;
    fs::path build = dir / "build-app";
    fs::path folder = dir / "share" / "aerolyn";
};

TEST_F(ProgramFolderTest, a_first_run_lays_out_the_whole_program_folder) {
    const auto r = refresh();
    ASSERT_EQ(r.status, 0) << r.output;
    for (const char* f : {"aerolyn", "aerolyn-server", "js/aerolyn-chart.js", "js/uPlot.iife.min.js", "HighChart-template.htm"})
        EXPECT_EQ(read_bytes(folder / f), read_bytes(build / f)) << f;
    // Comparing bytes says nothing about the mode: a copy that lost the execute bit would pass the
    // loop above and still not start.
    EXPECT_TRUE((fs::status(folder / "aerolyn").permissions() & fs::perms::owner_exec) != fs::perms::none);
}

TEST_F(ProgramFolderTest, a_later_run_refreshes_program_files_and_leaves_the_users_files) {
    ASSERT_EQ(refresh().status, 0);
    // What running the program and its user left in the folder.
    const std::map<std::string, std::string> users = {
        {"Data/HCData.txt", "1700000000;812;45.3;-67\r\n"},
        {"Data/HCData.bak", ""},
        {"aerolyn.ini", "[CO2 Sensor]\r\nPort=8841\r\n"},
        {"Log.txt", "trimmed\r\n"},
        {"HighChart.htm", "<html>page</html>"},
    };
    fs::create_directories(folder / "Data");
    for (const auto& [name, text] : users) write_bytes(folder / name, text);
    // The build's own folder may hold files of a run there too: they are not the program's.
    fs::create_directories(build / "Data");
    // Same names as the user's files but other contents, such as Port=1 against Port=8841, so a
    // script that copied the whole build folder would fail the last loop of this test.
    write_bytes(build / "Data" / "HCData.txt", "build's own readings\r\n");
    write_bytes(build / "aerolyn.ini", "[CO2 Sensor]\r\nPort=1\r\n");

    build_files({{"aerolyn", "#!/bin/sh\n# desktop 2\n"}, {"js/aerolyn-chart.js", "chart 2"},
                 {"HighChart-template.htm", "<html>template 2</html>"}});
    const auto r = refresh();
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(read_bytes(folder / "aerolyn"), "#!/bin/sh\n# desktop 2\n");
    EXPECT_EQ(read_bytes(folder / "js" / "aerolyn-chart.js"), "chart 2");
    // The target still held template 1 exactly as the first run put it there, so it counts as the
    // program's own and moves on to template 2.
    EXPECT_EQ(read_bytes(folder / "HighChart-template.htm"), "<html>template 2</html>") << "ours, so refreshed";
    for (const auto& [name, text] : users) EXPECT_EQ(read_bytes(folder / name), text) << name;
}

TEST_F(ProgramFolderTest, a_template_the_user_changed_is_kept) {
    ASSERT_EQ(refresh().status, 0);
    write_bytes(folder / "HighChart-template.htm", "<html>my own chart</html>");
    build_files({{"HighChart-template.htm", "<html>template 2</html>"}});
    ASSERT_EQ(refresh().status, 0);
    EXPECT_EQ(read_bytes(folder / "HighChart-template.htm"), "<html>my own chart</html>");
    // A second new template shows that the user's version is kept for good, and not only on the
    // first run after the change.
    build_files({{"HighChart-template.htm", "<html>template 3</html>"}});
    ASSERT_EQ(refresh().status, 0);
    EXPECT_EQ(read_bytes(folder / "HighChart-template.htm"), "<html>my own chart</html>");

    // A folder laid out by other means: its template is taken as the user's.
    TempDir other;
    // No earlier run has touched this folder, so nothing there says where the template came from,
    // and its text differs from the build's template 3.
    write_bytes(other / "HighChart-template.htm", "<html>from elsewhere</html>");
    ASSERT_EQ(run_command({script, build.string(), other.path().string()}).status, 0);
    EXPECT_EQ(read_bytes(other / "HighChart-template.htm"), "<html>from elsewhere</html>");
    // Keeping the template does not stop the run: the programs are still installed beside it.
    EXPECT_EQ(read_bytes(other / "aerolyn"), read_bytes(build / "aerolyn"));
}

TEST_F(ProgramFolderTest, a_build_without_programs_is_refused_and_changes_nothing) {
    TempDir empty;
    const auto r = run_command({script, empty.path().string(), folder.string()});
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.output.find("no programs in " + empty.path().string()), std::string::npos) << r.output;
    // The refusal has to come before the target is created, or an empty folder would be left
    // behind.
    EXPECT_FALSE(fs::exists(folder));
}

}  // namespace
}  // namespace aerolyn
