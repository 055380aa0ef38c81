// The program's fixed paths and the preparation of its folder.
#include "settings/paths.h"

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace aerolyn {
namespace {

// Checks how the program's paths follow from the path of its executable, and how its folder is
// prepared on a real disk. Paths::for_program works out a set of paths, and the later tests hand
// that set to prepare_program_dir and look at the file system afterwards. Preparing also changes
// the current directory, which the whole process shares, so the tests that do it hold a CwdGuard.
// The guard is declared before the temp folders and is therefore destroyed after them, putting the
// old directory back last.
struct CwdGuard {
    fs::path old = fs::current_path();
    ~CwdGuard() { fs::current_path(old); }
};

TEST(paths, all_paths_hang_off_the_program_folder) {
    Paths p = Paths::for_program("/opt/aerolyn/aerolyn");
    EXPECT_EQ(p.program_file, "/opt/aerolyn/aerolyn");
    EXPECT_EQ(p.ProgramDir, "/opt/aerolyn");
    EXPECT_EQ(p.DataFile, "/opt/aerolyn/Data/HCData.txt");
    EXPECT_EQ(p.ChartFile, "/opt/aerolyn/HighChart.htm");
    EXPECT_EQ(p.LogFile, "/opt/aerolyn/Log.txt");
    EXPECT_EQ(p.TemplateFile, "/opt/aerolyn/HighChart-template.htm");
    EXPECT_EQ(p.SettingsFile, "/opt/aerolyn/aerolyn.ini");
}

TEST(paths, settings_file_replaces_or_adds_the_extension) {
    struct Case {
        const char* program;
        const char* settings;
    };
    // Just the last extension is replaced, so aerolyn.v2.bin keeps its ".v2". A dot in a folder
    // name does not count: /a.d/prog has no extension and gets ".ini" added.
    const Case cases[] = {
        {"/a/aerolyn-server", "/a/aerolyn-server.ini"},
        {"/a/Aerolyn.exe", "/a/Aerolyn.ini"},
        {"/a/aerolyn.v2.bin", "/a/aerolyn.v2.ini"},
        {"/a.d/prog", "/a.d/prog.ini"},
    };
    for (const auto& c : cases) EXPECT_EQ(Paths::for_program(c.program).SettingsFile, c.settings) << c.program;
}

TEST(paths, a_relative_program_path_is_made_absolute) {
    Paths p = Paths::for_program("bin/./aerolyn");
    EXPECT_TRUE(p.ProgramDir.is_absolute());
    // Paths compare element by element, not by what is on disk, so this also shows that the "." of
    // bin/./aerolyn was dropped.
    EXPECT_EQ(p.ProgramDir, fs::current_path() / "bin");
}

TEST(paths, another_folder_holds_everything_but_the_programs_own_files) {
    CwdGuard cwd;
    testing::TempDir install, folder;
    // From the parent folder, the bare name of the temp folder is a valid relative path to it.
    fs::current_path(folder.path().parent_path());
    const fs::path relative = folder.path().filename();
    // Joining with "" leaves a trailing slash. ProgramDir must come out absolute and without it,
    // or the comparison with folder.path() would fail on an extra empty element.
    Paths p = Paths::for_program(install / "aerolyn-server", relative / "");
    EXPECT_EQ(p.own_dir, install.path());
    EXPECT_EQ(p.ProgramDir, folder.path());
    EXPECT_TRUE(p.folder_moved());
    EXPECT_EQ(p.DataFile, folder / "Data" / "HCData.txt");
    EXPECT_EQ(p.ChartFile, folder / "HighChart.htm");
    EXPECT_EQ(p.LogFile, folder / "Log.txt");
    EXPECT_EQ(p.SettingsFile, folder / "aerolyn-server.ini");
    // The installed template, until the folder has one of its own.
    EXPECT_EQ(p.TemplateFile, install / "HighChart-template.htm");
    testing::write_bytes(folder / "HighChart-template.htm", "mine");
    // The template is chosen when the paths are worked out, so a second call is needed to see the
    // file just written.
    EXPECT_EQ(Paths::for_program(install / "aerolyn-server", folder.path()).TemplateFile, folder / "HighChart-template.htm");

    // An empty folder argument means the program's own folder. A relative settings file hangs off
    // the current directory instead, here the parent of the temp folder.
    Paths s = Paths::for_program(install / "aerolyn-server", {}, "etc/./a.ini");
    EXPECT_FALSE(s.folder_moved());
    EXPECT_EQ(s.SettingsFile, fs::current_path() / "etc" / "a.ini");
    EXPECT_EQ(s.DataFile, install / "Data" / "HCData.txt");

    // No "js" of its own in a folder that is not the program's.
    prepare_program_dir(p);
    EXPECT_TRUE(fs::is_directory(folder / "Data"));
    EXPECT_FALSE(fs::exists(folder / "js"));
    EXPECT_EQ(fs::current_path(), folder.path());
}

TEST(paths, self_executable_is_this_test_program) {
    fs::path exe = self_executable();
    EXPECT_TRUE(exe.is_absolute());
    EXPECT_TRUE(fs::is_regular_file(exe));
    // Tied to the name of the test executable: renaming that build target means changing this
    // text.
    EXPECT_EQ(exe.filename(), "settings_tests");
}

TEST(paths, prepare_creates_the_folders_and_moves_into_the_program_folder) {
    CwdGuard cwd;
    testing::TempDir dir;
    testing::TempDir elsewhere;
    // Starting in an unrelated folder would reveal a "Data" created relative to the current
    // directory.
    fs::current_path(elsewhere.path());
    Paths p = Paths::for_program(dir / "aerolyn");
    prepare_program_dir(p);
    EXPECT_TRUE(fs::is_directory(dir / "Data"));
    EXPECT_TRUE(fs::is_directory(dir / "js"));
    EXPECT_EQ(fs::current_path(), dir.path());
    EXPECT_FALSE(fs::exists(elsewhere / "Data"));

    // A second preparation meets existing folders and must leave their contents alone.
    testing::write_bytes(dir / "js" / "uPlot.js", "kept");
    prepare_program_dir(p);
    EXPECT_EQ(testing::read_bytes(dir / "js" / "uPlot.js"), "kept");
}

TEST(paths, prepare_ignores_folders_it_cannot_create) {
    CwdGuard cwd;
    testing::TempDir dir;
    // A plain file named "Data" blocks the folder of that name, yet "js" must still be made.
    testing::write_bytes(dir / "Data", "a file in the way");
    Paths p = Paths::for_program(dir / "aerolyn");
    EXPECT_NO_THROW(prepare_program_dir(p));
    EXPECT_TRUE(fs::is_regular_file(dir / "Data"));
    EXPECT_TRUE(fs::is_directory(dir / "js"));

    // Here the program folder itself does not exist. Preparation must not create it on the way to
    // its subfolders.
    Paths gone = Paths::for_program(dir / "missing" / "aerolyn");
    EXPECT_NO_THROW(prepare_program_dir(gone));
    EXPECT_FALSE(fs::exists(dir / "missing"));
}

}  // namespace
}  // namespace aerolyn
