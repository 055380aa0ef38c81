// The installed program: cmake --install to a temporary prefix and the installed aerolyn-server run
// from there; the .deb built with cpack, its contents, and its launcher run from the unpacked
// package; the desktop entry, the metainfo and the man pages checked by their own tools.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "install/install_support.h"
#include "install/process.h"
#include "support/http_client.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;
using namespace aerolyn::testing;
using namespace std::chrono_literals;

namespace {

constexpr bool has_gui = AEROLYN_HAS_GUI != 0;
const fs::path app_dir = AEROLYN_APP_DIR;

const char* const device_id = "install_probe";
const std::string reading_query = std::string("/?id=") + device_id + "&leftaxis=812&rightaxis=45.3&rssi=-67";
const std::regex stored_reading(R"((^|\r\n)-?[0-9]+;812;45\.3;-67\r\n$)");

// The js files of the build's program folder, as paths relative to it.
std::set<std::string> build_js_files() {
    std::set<std::string> files;
    for (const auto& e : fs::recursive_directory_iterator(app_dir / "js"))
        if (e.is_regular_file()) files.insert(fs::relative(e.path(), app_dir).generic_string());
    return files;
}

void write_server_settings(const fs::path& program_dir) {
    write_bytes(program_dir / "aerolyn-server.ini",
                std::string("[CO2 Sensor]\r\nPort=0\r\nDeviceID=") + device_id + "\r\nTrimData=0\r\n");
}

// Starts a server program, sends one reading, checks the answer and the stored line, fetches the
// chart page and stops the server with SIGTERM.
void check_server_stores_a_reading(const std::vector<std::string>& argv, const fs::path& program_dir,
                                   const EnvChanges& env = {}) {
    RunningProgram server(argv, env);
    auto port = server.wait_for(std::regex(R"(listening on 0\.0\.0\.0:([0-9]+))"), 30s);
    ASSERT_TRUE(port) << server.output();

    HttpAnswer a = http_get(std::stoi(*port), reading_query);
    EXPECT_EQ(a.status, 404) << a.raw;
    EXPECT_EQ(a.body, std::string("\"Aerolyn\" received: ") + device_id + ",  812,   45.3");
    EXPECT_TRUE(std::regex_search(read_bytes(program_dir / "Data" / "HCData.txt"), stored_reading))
        << read_bytes(program_dir / "Data" / "HCData.txt");

    HttpAnswer page = http_get(std::stoi(*port), "/HighChart.htm");
    EXPECT_EQ(page.status, 200) << page.raw;
    EXPECT_EQ(page.body, read_bytes(program_dir / "HighChart.htm"));

    EXPECT_EQ(server.stop(), 0) << server.output();
}

void expect_man_page_renders(const fs::path& page) {
    // Only the warnings: the rendered page goes away.
    RunResult r = run_command({"sh", "-c", "man --warnings -E UTF-8 -l -Tutf8 -Z \"$1\" >/dev/null", "sh", page.string()},
                              {{"MANROFFSEQ", ""}, {"MANWIDTH", "80"}, {"LC_ALL", "C.UTF-8"}});
    EXPECT_EQ(r.status, 0) << page << "\n" << r.output;
    EXPECT_EQ(r.output, "") << page;
}

// Validates the desktop entry and the metainfo in share_dir and checks that they name each other.
void expect_desktop_files_valid(const fs::path& share_dir) {
    std::vector<fs::path> entries;
    for (const auto& e : fs::directory_iterator(share_dir / "applications")) entries.push_back(e.path());
    ASSERT_EQ(entries.size(), 1u);
    const fs::path entry = entries.front();
    RunResult d = run_command({"desktop-file-validate", entry.string()});
    EXPECT_EQ(d.status, 0) << d.output;
    EXPECT_EQ(d.output.find("error"), std::string::npos) << d.output;

    const std::string id = entry.stem().string();
    const fs::path metainfo = share_dir / "metainfo" / (id + ".metainfo.xml");
    ASSERT_TRUE(fs::is_regular_file(metainfo)) << metainfo;
    RunResult m = run_command({"appstreamcli", "validate", "--no-net", metainfo.string()});
    EXPECT_EQ(m.status, 0) << m.output;
    const std::string xml = read_bytes(metainfo);
    EXPECT_NE(xml.find("<id>" + id + "</id>"), std::string::npos);
    EXPECT_NE(xml.find("<launchable type=\"desktop-id\">" + entry.filename().string() + "</launchable>"),
              std::string::npos);
}

std::string desktop_key(const std::string& entry, const std::string& key) {
    std::smatch m;
    std::regex line("(^|\n)" + key + "=([^\n]*)");
    return std::regex_search(entry, m, line) ? m[2].str() : std::string();
}

}  // namespace

TEST(install, lays_out_the_program_folder_and_the_desktop_files) {
    TempDir prefix;
    install_to(prefix.path());
    const fs::path program_dir = prefix / "opt/aerolyn";

    std::vector<std::string> programs{"aerolyn-server"};
    if (has_gui) programs.push_back("aerolyn");
    for (const auto& p : programs) {
        EXPECT_EQ(::access((program_dir / p).c_str(), X_OK), 0) << p;
        EXPECT_EQ(fs::canonical(prefix / "bin" / p), fs::canonical(program_dir / p)) << p;
        expect_man_page_renders(prefix / "share/man/man1" / (p + ".1"));
    }
    EXPECT_EQ(read_bytes(program_dir / "HighChart-template.htm"), read_bytes(app_dir / "HighChart-template.htm"));
    for (const auto& js : build_js_files())
        EXPECT_EQ(read_bytes(program_dir / js), read_bytes(app_dir / js)) << js;

    // Only the program's own files, not the build files or run leftovers in the build's folder.
    std::set<std::string> installed;
    for (const auto& e : fs::directory_iterator(program_dir)) installed.insert(e.path().filename().string());
    std::set<std::string> expected(programs.begin(), programs.end());
    expected.insert({"HighChart-template.htm", "js"});
    EXPECT_EQ(installed, expected);

    EXPECT_TRUE(fs::is_regular_file(prefix / "share/icons/hicolor/scalable/apps/aerolyn.svg"));
    if (has_gui) expect_desktop_files_valid(prefix / "share");
}

// The desktop entry names the folder it was installed to; a path with blanks or the entry's
// special characters must still start the program.
TEST(install, desktop_entry_runs_the_installed_program_under_any_prefix) {
    if (!has_gui) GTEST_SKIP() << "the desktop program is not built";
    struct Case {
        std::string folder;
        bool quoted;  // the path needs the Exec quoting
    };
    const std::vector<Case> cases{
        {"plain", false},
        {"with blank", true},
        {"100% $dollar", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.folder);
        TempDir tmp;
        const fs::path prefix = tmp / c.folder;
        install_to(prefix);
        const fs::path entry_dir = prefix / "share/applications";
        ASSERT_FALSE(fs::is_empty(entry_dir));
        const fs::path entry = fs::directory_iterator(entry_dir)->path();
        RunResult v = run_command({"desktop-file-validate", entry.string()});
        EXPECT_EQ(v.status, 0) << v.output;
        EXPECT_EQ(v.output.find("error"), std::string::npos) << v.output;

        const std::string text = read_bytes(entry);
        std::string program = (prefix / "opt/aerolyn/aerolyn").string();
        if (!c.quoted) {
            EXPECT_EQ(desktop_key(text, "Exec"), program);
        } else {
            // The entry's own escapes, then the Exec quoting: % doubles, $ gets a backslash that
            // the entry's string escape doubles.
            std::string escaped;
            for (char ch : program) {
                if (ch == '%') escaped += "%%";
                else if (ch == '$') escaped += "\\\\$";
                else escaped += ch;
            }
            EXPECT_EQ(desktop_key(text, "Exec"), "\"" + escaped + "\"");
        }
        EXPECT_EQ(desktop_key(text, "Icon"), (prefix / "share/icons/hicolor/scalable/apps/aerolyn.svg").string());
    }
}

TEST(install, installed_server_started_through_its_link_stores_a_reading) {
    TempDir prefix;
    install_to(prefix.path());
    const fs::path program_dir = prefix / "opt/aerolyn";
    write_server_settings(program_dir);
    const std::string settings = read_bytes(program_dir / "aerolyn-server.ini");

    // Started from the link in bin/, it still keeps its files in the program folder.
    check_server_stores_a_reading({(prefix / "bin/aerolyn-server").string()}, program_dir);
    EXPECT_FALSE(fs::exists(prefix / "bin/Data"));
    EXPECT_EQ(read_bytes(program_dir / "aerolyn-server.ini"), settings);
}

class deb : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        work_ = new TempDir;
        package_ = build_deb(work_->path());
        root_ = work_->path() / "root";
        if (!package_.empty()) extract_deb(package_, root_);
    }
    static void TearDownTestSuite() {
        delete work_;
        work_ = nullptr;
    }
    void SetUp() override { ASSERT_FALSE(package_.empty()); }

    static TempDir* work_;
    static fs::path package_, root_;
};
TempDir* deb::work_ = nullptr;
fs::path deb::package_, deb::root_;

TEST_F(deb, lists_the_program_folder_launcher_service_and_desktop_files) {
    RunResult c = run_command({"dpkg-deb", "--contents", package_.string()});
    ASSERT_EQ(c.status, 0) << c.output;
    std::set<std::string> listed;
    std::regex row(R"(^\S+ \S+ +[0-9]+ \S+ \S+ \./(\S*)(?: -> (\S+))?$)");
    std::string links;
    for (size_t pos = 0; pos < c.output.size();) {
        size_t end = c.output.find('\n', pos);
        std::string line = c.output.substr(pos, end - pos);
        pos = end == std::string::npos ? c.output.size() : end + 1;
        std::smatch m;
        if (!std::regex_match(line, m, row)) continue;
        std::string path = m[1].str();
        if (!path.empty() && path.back() == '/') path.pop_back();
        listed.insert(path);
        if (m[2].matched) links += path + " -> " + m[2].str() + "\n";
    }

    std::vector<std::string> expected{
        "opt/aerolyn/aerolyn-server",
        "opt/aerolyn/HighChart-template.htm",
        "usr/bin/aerolyn",
        "usr/bin/aerolyn-server",
        "lib/systemd/system/aerolyn-server.service",
        "usr/share/icons/hicolor/scalable/apps/aerolyn.svg",
        "usr/share/man/man1/aerolyn-server.1.gz",
        "usr/share/doc/aerolyn/README.md",
        "usr/share/doc/aerolyn/README.packaging.md",
    };
    if (has_gui) {
        expected.push_back("opt/aerolyn/aerolyn");
        expected.push_back("usr/share/man/man1/aerolyn.1.gz");
    }
    for (const auto& js : build_js_files()) expected.push_back("opt/aerolyn/" + js);
    for (const auto& e : expected) EXPECT_TRUE(listed.count(e)) << e << " missing from\n" << c.output;
    EXPECT_NE(links.find("usr/bin/aerolyn-server -> aerolyn"), std::string::npos) << links;

    // The user install's links and share/ stay out; the package's program folder is /opt/aerolyn only.
    for (const auto& p : listed) {
        EXPECT_TRUE(p.rfind("opt/", 0) == 0 || p.rfind("usr/", 0) == 0 || p.rfind("lib/", 0) == 0 || p == "opt" ||
                    p == "usr" || p == "lib")
            << p;
        if (p.rfind("opt/aerolyn/", 0) == 0) {
            const std::string top = p.substr(12, p.find('/', 12) - 12);
            EXPECT_TRUE(top == "aerolyn" || top == "aerolyn-server" || top == "HighChart-template.htm" || top == "js")
                << p;
        }
    }
}

TEST_F(deb, control_names_its_dependencies_and_maintainer_scripts) {
    RunResult f = run_command({"dpkg-deb", "-f", package_.string(), "Package", "Depends"});
    ASSERT_EQ(f.status, 0) << f.output;
    EXPECT_NE(f.output.find("Package: aerolyn"), std::string::npos) << f.output;
    EXPECT_NE(f.output.find("adduser"), std::string::npos) << f.output;
    EXPECT_NE(f.output.find("libstdc++6"), std::string::npos) << f.output;
    if (has_gui) {
        EXPECT_NE(f.output.find("libqt6"), std::string::npos) << f.output;
    }

    TempDir control;
    RunResult e = run_command({"dpkg-deb", "-e", package_.string(), control.path().string()});
    ASSERT_EQ(e.status, 0) << e.output;
    for (const char* script : {"postinst", "prerm", "postrm"}) {
        SCOPED_TRACE(script);
        const fs::path p = control / script;
        ASSERT_TRUE(fs::is_regular_file(p));
        EXPECT_EQ(::access(p.c_str(), X_OK), 0);
        RunResult n = run_command({"sh", "-n", p.string()});
        EXPECT_EQ(n.status, 0) << n.output;
    }
}

TEST_F(deb, desktop_entry_metainfo_and_man_pages_pass_their_checks) {
    if (has_gui) {
        expect_desktop_files_valid(root_ / "usr/share");
        const std::string entry = read_bytes(fs::directory_iterator(root_ / "usr/share/applications")->path());
        EXPECT_EQ(desktop_key(entry, "Exec"), "aerolyn");
        EXPECT_EQ(desktop_key(entry, "Icon"), "aerolyn");
    }
    for (const auto& e : fs::directory_iterator(root_ / "usr/share/man/man1")) expect_man_page_renders(e.path());
    EXPECT_EQ(read_bytes(root_ / "usr/share/doc/aerolyn/README.md"), read_bytes(fs::path(AEROLYN_SOURCE_DIR) / "README.md"));

    RunResult u = run_command({"systemd-analyze", "verify", "--man=no",
                               (root_ / "lib/systemd/system/aerolyn-server.service").string()});
    // The unit's program exists only once postinst has made the service's folder.
    EXPECT_NE(u.output.find("/var/lib/aerolyn/aerolyn-server is not executable"), std::string::npos) << u.output;
    EXPECT_EQ(std::count(u.output.begin(), u.output.end(), '\n'), 1) << u.output;
}

// The launcher runs the program from the user's own folder, copying it there on the first start,
// and after an upgrade brings the new program while the user's template and data stay.
TEST_F(deb, launcher_runs_the_server_from_the_users_folder_and_refreshes_it) {
    TempDir home;
    const fs::path folder = home / ".local/share/aerolyn";
    write_server_settings(folder);
    const EnvChanges env{{"HOME", home.path().string()}, {"XDG_DATA_HOME", std::nullopt}};
    const std::string launcher = (root_ / "usr/bin/aerolyn-server").string();

    check_server_stores_a_reading({launcher}, folder, env);
    EXPECT_EQ(read_bytes(folder / "aerolyn-server"), read_bytes(root_ / "opt/aerolyn/aerolyn-server"));
    EXPECT_EQ(read_bytes(folder / "HighChart-template.htm"), read_bytes(root_ / "opt/aerolyn/HighChart-template.htm"));

    // An upgrade: the packaged program changes (trailing bytes leave it runnable), the user has
    // edited the template.
    {
        std::ofstream(root_ / "opt/aerolyn/aerolyn-server", std::ios::binary | std::ios::app) << "upgrade";
    }
    const std::string template_text = read_bytes(folder / "HighChart-template.htm") + "<!-- mine -->";
    write_bytes(folder / "HighChart-template.htm", template_text);
    const std::string data_before = read_bytes(folder / "Data/HCData.txt");

    check_server_stores_a_reading({launcher}, folder, env);
    EXPECT_EQ(read_bytes(folder / "aerolyn-server"), read_bytes(root_ / "opt/aerolyn/aerolyn-server"));
    EXPECT_EQ(read_bytes(folder / "HighChart-template.htm"), template_text);
    const std::string data_after = read_bytes(folder / "Data/HCData.txt");
    EXPECT_EQ(data_after.substr(0, data_before.size()), data_before);
    EXPECT_GT(data_after.size(), data_before.size());
}

TEST_F(deb, launcher_follows_xdg_data_home_when_it_is_absolute) {
    struct Case {
        std::string xdg;         // "" leaves it unset; {home} stands for the home folder
        std::string expected;    // the folder the program runs from, below the home folder
    };
    const std::vector<Case> cases{
        {"{home}/data", "data/aerolyn"},
        {"relative/data", ".local/share/aerolyn"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.xdg);
        TempDir home;
        std::string xdg = c.xdg;
        if (xdg.rfind("{home}", 0) == 0) xdg = home.path().string() + xdg.substr(6);
        const fs::path folder = home / c.expected;
        write_server_settings(folder);
        check_server_stores_a_reading({(root_ / "usr/bin/aerolyn-server").string()}, folder,
                                      {{"HOME", home.path().string()}, {"XDG_DATA_HOME", xdg}});
    }
}

TEST_F(deb, launcher_failures_say_why_and_leave_the_users_folder_alone) {
    struct Case {
        std::string name;
        bool remove_packaged_program;
        bool unset_home;
        std::string message;
    };
    const std::vector<Case> cases{
        {"program missing from the package", true, false, "aerolyn-server is not installed in "},
        {"no home folder", false, true, "HOME is not set"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir tmp;
        // A private copy of the unpacked package, so removing a file touches no other test.
        const fs::path root = tmp / "root";
        fs::copy(root_, root, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
        if (c.remove_packaged_program) fs::remove(root / "opt/aerolyn/aerolyn-server");
        const fs::path home = tmp / "home";
        const fs::path folder = home / ".local/share/aerolyn";
        write_bytes(folder / "Data/HCData.txt", "1766400000;812;45.3;-67\r\n");

        EnvChanges env{{"XDG_DATA_HOME", std::nullopt}};
        env["HOME"] = c.unset_home ? std::nullopt : std::optional<std::string>(home.string());
        RunResult r = run_command({(root / "usr/bin/aerolyn-server").string()}, env);
        EXPECT_NE(r.status, 0);
        EXPECT_NE(r.output.find(c.message), std::string::npos) << r.output;
        EXPECT_EQ(read_bytes(folder / "Data/HCData.txt"), "1766400000;812;45.3;-67\r\n");
        EXPECT_FALSE(fs::exists(folder / "aerolyn-server.ini"));
    }
}
