// The installed desktop program under Xvfb, started the two ways a user starts it: through the link
// of a cmake --install, and through the .deb's launcher. Either way it must find its program
// folder, build its chart page there and save its settings beside itself when asked to close.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <regex>
#include <string>
#include <thread>

#include "install/install_support.h"
#include "install/process.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;
using namespace aerolyn::testing;
using namespace std::chrono_literals;

namespace {

// Runs the program under its own Xvfb until its chart page exists, then closes it with SIGTERM.
void run_until_chart_page(const fs::path& program, const fs::path& program_dir, const EnvChanges& env) {
    const fs::path page = program_dir / "HighChart.htm";
    EnvChanges all = env;
    all["QT_QPA_PLATFORM"] = "xcb";
    all["QTWEBENGINE_CHROMIUM_FLAGS"] = "--disable-gpu";
    // The shell tells its pid and becomes the program, so the signal reaches the program itself.
    RunningProgram x({"xvfb-run", "-a", "-s", "-screen 0 1280x1024x24", "sh", "-c", "echo \"pid $$\"; exec \"$0\"",
                      program.string()},
                     all);
    auto pid = x.wait_for(std::regex(R"(pid ([0-9]+))"), 30s);
    ASSERT_TRUE(pid) << x.output();

    const auto until = std::chrono::steady_clock::now() + 40s;
    while (!fs::exists(page) && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(100ms);
    EXPECT_TRUE(fs::exists(page)) << x.output();

    ::kill(std::stoi(*pid), SIGTERM);
    // xvfb-run ends with its program and gives its exit status.
    EXPECT_EQ(x.wait_exit(30s), 0) << x.output();
}

void prepare_folder(const fs::path& program_dir) {
    write_bytes(program_dir / "Data" / "HCData.txt", "1766400000;812;45.3;-67\r\n");
    write_bytes(program_dir / "aerolyn.ini", "[CO2 Sensor]\r\nChart Title=Install probe\r\nDays=3\r\n");
}

void expect_ran_in(const fs::path& program_dir) {
    EXPECT_NE(read_bytes(program_dir / "HighChart.htm").find("Install probe"), std::string::npos);
    const std::string ini = read_bytes(program_dir / "aerolyn.ini");
    for (const char* line : {"Chart Title=Install probe\r\n", "Days=3\r\n", "Port=80\r\n", "TrimDays=7\r\n"})
        EXPECT_NE(ini.find(line), std::string::npos) << line << " missing from\n" << ini;
}

}  // namespace

TEST(install_gui, installed_program_started_through_its_link_runs_in_its_folder) {
    TempDir prefix;
    install_to(prefix.path());
    const fs::path program_dir = prefix / "opt/aerolyn";
    prepare_folder(program_dir);
    run_until_chart_page(prefix / "bin/aerolyn", program_dir, {});
    expect_ran_in(program_dir);
}

TEST(install_gui, packaged_program_runs_from_the_users_folder) {
    TempDir work;
    const auto debs = build_debs(work.path());
    ASSERT_TRUE(debs.count("aerolyn") && debs.count("aerolyn-server"));
    for (const auto& [name, file] : debs) extract_deb(file, work / "root");
    const fs::path home = work / "home";
    const fs::path folder = home / ".local/share/aerolyn";
    prepare_folder(folder);
    run_until_chart_page(work / "root/usr/bin/aerolyn", folder, {{"HOME", home.string()}, {"XDG_DATA_HOME", std::nullopt}});
    expect_ran_in(folder);
    EXPECT_FALSE(fs::exists(work / "root/usr/lib/aerolyn/aerolyn.ini"));
    EXPECT_FALSE(fs::exists(work / "root/usr/lib/aerolyn/HighChart.htm"));
}
