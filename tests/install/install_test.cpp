// The installed program: cmake --install to a temporary prefix and the installed aerolyn-server run
// from there; the two .debs built with cpack, their contents, dependencies, copyright files and
// lintian's verdict, and the launcher run from the unpacked packages; the desktop entry, the
// metainfo and the man pages checked by their own tools.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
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
constexpr bool hardened_build = AEROLYN_HARDENED != 0;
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

// The .debs built once for the suite, and unpacked together into one root, as installed.
class deb : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        work_ = new TempDir;
        packages_ = build_debs(work_->path());
        root_ = work_->path() / "root";
        for (const auto& [name, file] : packages_) extract_deb(file, root_);
    }
    static void TearDownTestSuite() {
        delete work_;
        work_ = nullptr;
    }
    void SetUp() override {
        ASSERT_TRUE(packages_.count("aerolyn-server"));
        if (has_gui) {
            ASSERT_TRUE(packages_.count("aerolyn"));
        }
    }

    // The paths a package holds, folders without their trailing "/", and its links.
    static std::map<std::string, std::string> contents(const std::string& package, std::set<std::string>* folders = nullptr) {
        RunResult c = run_command({"dpkg-deb", "--contents", packages_.at(package).string()});
        EXPECT_EQ(c.status, 0) << c.output;
        std::map<std::string, std::string> files;  // path -> link target, empty for a file
        std::regex row(R"(^\S+ \S+ +[0-9]+ \S+ \S+ \./(\S*)(?: -> (\S+))?$)");
        std::istringstream lines(c.output);
        for (std::string line; std::getline(lines, line);) {
            std::smatch m;
            if (!std::regex_match(line, m, row) || m[1].str().empty()) continue;
            std::string path = m[1].str();
            if (path.back() == '/') {
                if (folders) folders->insert(path.substr(0, path.size() - 1));
                continue;
            }
            files[path] = m[2].str();
        }
        return files;
    }

    static std::string control_field(const std::string& package, const std::string& field) {
        RunResult f = run_command({"dpkg-deb", "-f", packages_.at(package).string(), field});
        EXPECT_EQ(f.status, 0) << f.output;
        std::string value = f.output;
        while (!value.empty() && value.back() == '\n') value.pop_back();
        return value;
    }

    static TempDir* work_;
    static std::map<std::string, fs::path> packages_;
    static fs::path root_;
};
TempDir* deb::work_ = nullptr;
std::map<std::string, fs::path> deb::packages_;
fs::path deb::root_;

TEST_F(deb, each_package_holds_its_own_files_and_none_of_the_others) {
    std::map<std::string, std::vector<std::string>> expected{
        {"aerolyn-server",
         {"usr/lib/aerolyn/aerolyn-server", "usr/lib/aerolyn/HighChart-template.htm", "usr/bin/aerolyn-server",
          "lib/systemd/system/aerolyn-server.service", "usr/share/man/man1/aerolyn-server.1.gz",
          "usr/share/doc/aerolyn-server/copyright", "usr/share/doc/aerolyn-server/changelog.gz",
          "usr/share/doc/aerolyn-server/README.md", "usr/share/doc/aerolyn-server/README.packaging.md",
          "usr/share/doc/aerolyn-server/examples/aerolyn-rules.yml", "usr/share/aerolyn/aerolyn-server.ini"}},
    };
    for (const auto& js : build_js_files()) expected["aerolyn-server"].push_back("usr/lib/aerolyn/" + js);
    if (has_gui) {
        expected["aerolyn"] = {"usr/lib/aerolyn/aerolyn", "usr/bin/aerolyn",
                               "usr/share/applications/org.aerolyn.Aerolyn.desktop",
                               "usr/share/metainfo/org.aerolyn.Aerolyn.metainfo.xml",
                               "usr/share/icons/hicolor/scalable/apps/aerolyn.svg", "usr/share/man/man1/aerolyn.1.gz",
                               "usr/share/doc/aerolyn/copyright", "usr/share/doc/aerolyn/changelog.gz"};
    }
    ASSERT_EQ(packages_.size(), expected.size());

    std::map<std::string, std::string> owner;  // file -> the package that holds it
    for (const auto& [package, files] : expected) {
        SCOPED_TRACE(package);
        std::set<std::string> folders;
        const auto listed = contents(package, &folders);
        std::set<std::string> listed_paths;
        for (const auto& [path, target] : listed) listed_paths.insert(path);
        EXPECT_EQ(listed_paths, std::set<std::string>(files.begin(), files.end()));
        for (const auto& [path, target] : listed) {
            // Two packages that both hold a file cannot be installed together.
            EXPECT_TRUE(owner.emplace(path, package).second) << path << " is also in " << owner[path];
        }
        // Nothing in /opt, which Debian leaves to software from elsewhere.
        for (const auto& f : folders) EXPECT_TRUE(f.rfind("usr", 0) == 0 || f.rfind("lib", 0) == 0) << f;
        if (package == "aerolyn") {
            EXPECT_EQ(listed.at("usr/bin/aerolyn"), "aerolyn-server");
        }
    }
}

// A small box takes the headless package without Qt or X, not even through what its dependencies
// need in turn.
TEST_F(deb, server_package_depends_on_no_qt_and_no_x) {
    const std::string depends = control_field("aerolyn-server", "Depends");
    std::cout << "aerolyn-server Depends: " << depends << "\n";
    RecordProperty("aerolyn_server_depends", depends);
    std::vector<std::string> names;
    std::regex name(R"((^|, |\| )([a-z0-9][a-z0-9.+-]+))");
    for (auto it = std::sregex_iterator(depends.begin(), depends.end(), name); it != std::sregex_iterator(); ++it)
        names.push_back((*it)[2].str());
    for (const char* needed : {"adduser", "libc6", "libstdc++6", "libmosquitto1"})
        EXPECT_NE(std::find(names.begin(), names.end(), needed), names.end()) << needed;

    std::vector<std::string> argv{"apt-cache", "depends", "--recurse", "--no-recommends", "--no-suggests",
                                  "--no-conflicts", "--no-breaks", "--no-replaces", "--no-enhances"};
    argv.insert(argv.end(), names.begin(), names.end());
    RunResult closure = run_command(argv);
    ASSERT_EQ(closure.status, 0) << closure.output;
    const std::regex graphical(R"((qt[0-9]|libx11|libxcb|xserver|wayland|libgl1|libegl|mesa))", std::regex::icase);
    std::istringstream lines(closure.output);
    std::set<std::string> all;
    for (std::string line; std::getline(lines, line);) {
        std::smatch m;
        if (std::regex_search(line, m, std::regex(R"(^\s*(?:\|?\w[\w-]*: )?<?([a-z0-9][a-z0-9.+:-]+)>?$)"))) all.insert(m[1].str());
    }
    EXPECT_GT(all.size(), names.size()) << closure.output;
    for (const auto& p : all) EXPECT_FALSE(std::regex_search(p, graphical)) << p << " in\n" << closure.output;

    if (has_gui) {
        const std::string gui = control_field("aerolyn", "Depends");
        EXPECT_NE(gui.find("aerolyn-server (= " + control_field("aerolyn-server", "Version") + ")"), std::string::npos)
            << gui;
        EXPECT_NE(gui.find("libqt6webengine"), std::string::npos) << gui;
    }
}

TEST_F(deb, packages_pass_lintian) {
    for (const auto& [package, file] : packages_) {
        SCOPED_TRACE(package);
        RunResult l = run_command({"lintian", "--fail-on", "error,warning", file.string()});
        std::cout << package << ": lintian\n" << l.output;
        EXPECT_EQ(l.status, 0) << l.output;
        std::istringstream lines(l.output);
        for (std::string line; std::getline(lines, line);)
            EXPECT_FALSE(line.rfind("E: ", 0) == 0 || line.rfind("W: ", 0) == 0) << line;
    }
}

// The copyright file in the machine-readable format names the chart script's authors and carries
// its licence text word for word, as the npm package brought them; the same text is beside the
// script in js/.
TEST_F(deb, copyright_files_carry_the_chart_scripts_licence) {
    const std::string upstream = read_bytes(fs::path(AEROLYN_SOURCE_DIR) / "node_modules/uplot/LICENSE");
    std::string holders, licence_words;
    {
        std::istringstream lines(upstream);
        for (std::string line; std::getline(lines, line);) {
            std::smatch m;
            if (std::regex_match(line, m, std::regex(R"(Copyright (?:\([cC]\) )?(.*))"))) holders += m[1].str();
            else licence_words += line + " ";
        }
    }
    ASSERT_FALSE(holders.empty());
    const auto words = [](const std::string& text) {
        std::istringstream in(text);
        std::string w, all;
        while (in >> w) all += (w == "." ? "" : w + " ");
        return all;
    };
    EXPECT_EQ(read_bytes(root_ / "usr/lib/aerolyn/js/uPlot.LICENSE.txt"), upstream);

    for (const auto& [package, file] : packages_) {
        SCOPED_TRACE(package);
        const std::string text = read_bytes(root_ / "usr/share/doc" / package / "copyright");
        // Paragraphs of "Field: value" lines, continued by lines that begin with a blank.
        std::vector<std::map<std::string, std::string>> paragraphs(1);
        std::string field;
        std::istringstream lines(text);
        for (std::string line; std::getline(lines, line);) {
            std::smatch m;
            if (line.empty()) {
                if (!paragraphs.back().empty()) paragraphs.emplace_back();
            } else if (line[0] == ' ') {
                ASSERT_FALSE(field.empty()) << line;
                std::string& value = paragraphs.back()[field];
                value += '\n';
                value.append(line, 1);
            } else if (std::regex_match(line, m, std::regex(R"(([A-Za-z-]+): ?(.*))"))) {
                field = m[1].str();
                EXPECT_FALSE(paragraphs.back().count(field)) << "twice: " << line;
                paragraphs.back()[field] = m[2].str();
            } else {
                ADD_FAILURE() << "not a field: " << line;
            }
        }
        if (paragraphs.back().empty()) paragraphs.pop_back();
        ASSERT_GE(paragraphs.size(), 3u) << text;
        EXPECT_EQ(paragraphs[0]["Format"], "https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/");

        std::map<std::string, std::string> licences;  // short name -> text, from the stand-alone paragraphs
        for (const auto& p : paragraphs)
            if (!p.count("Files") && p.count("License")) {
                const std::string& l = p.at("License");
                licences[l.substr(0, l.find('\n'))] = l.find('\n') == std::string::npos ? "" : l.substr(l.find('\n') + 1);
            }
        bool script_found = false;
        for (const auto& p : paragraphs) {
            if (!p.count("Files")) continue;
            ASSERT_TRUE(p.count("Copyright") && p.count("License")) << p.at("Files");
            const std::string name = p.at("License").substr(0, p.at("License").find('\n'));
            EXPECT_TRUE(licences.count(name) || p.at("License").find('\n') != std::string::npos) << name;
            if (p.at("Files") != "js/uPlot.*") continue;
            script_found = true;
            EXPECT_EQ(words(p.at("Copyright")), words(holders));
            EXPECT_EQ(words(licences[name]), words(licence_words));
        }
        EXPECT_TRUE(script_found) << text;
    }
}

TEST_F(deb, control_names_the_maintainer_scripts_of_the_service) {
    TempDir control;
    RunResult e = run_command({"dpkg-deb", "-e", packages_.at("aerolyn-server").string(), control.path().string()});
    ASSERT_EQ(e.status, 0) << e.output;
    for (const char* script : {"postinst", "prerm", "postrm"}) {
        SCOPED_TRACE(script);
        const fs::path p = control / script;
        ASSERT_TRUE(fs::is_regular_file(p));
        EXPECT_EQ(::access(p.c_str(), X_OK), 0);
        RunResult n = run_command({"sh", "-n", p.string()});
        EXPECT_EQ(n.status, 0) << n.output;
    }
    for (const char* script : {"postinst", "postrm"})
        EXPECT_NE(read_bytes(control / script).find("root=\"${DPKG_ROOT:-}\"\n"), std::string::npos) << script;
    if (has_gui) {
        TempDir gui;
        ASSERT_EQ(run_command({"dpkg-deb", "-e", packages_.at("aerolyn").string(), gui.path().string()}).status, 0);
        for (const char* script : {"postinst", "prerm", "postrm"}) EXPECT_FALSE(fs::exists(gui / script)) << script;
    }
}

// The server package's maintainer scripts run for real against a private copy of the unpacked
// packages (DPKG_ROOT), in a mount namespace of its own whose /etc is a copy, so the service user
// they add or remove exists only there.
class service_scripts : public deb {
protected:
    void SetUp() override {
        deb::SetUp();
        if (::geteuid() != 0) GTEST_SKIP() << "the service user and its files need root";
        fresh_root();
    }

    // A new copy of the unpacked packages and of /etc, as before the first install.
    void fresh_root() {
        tmp = std::make_unique<TempDir>();
        root = tmp->path() / "root";
        fs::copy(root_, root, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
        RunResult e = run_command({"dpkg-deb", "-e", packages_.at("aerolyn-server").string(), (*tmp / "control").string()});
        ASSERT_EQ(e.status, 0) << e.output;
        RunResult c = run_command({"cp", "-a", "/etc", (*tmp / "etc").string()});
        ASSERT_EQ(c.status, 0) << c.output;
        folder = root / "var/lib/aerolyn";
        settings = root / "etc/aerolyn/aerolyn-server.ini";
    }

    RunResult run_script(const char* script, const char* action) {
        return run_command({"unshare", "--mount", "--propagation", "private", "sh", "-c",
                            "mount --bind \"$1\" /etc && exec sh \"$2\" \"$3\"", script, (*tmp / "etc").string(),
                            (*tmp / "control" / script).string(), action},
                           // As dpkg runs them, which deb-systemd-helper asks for.
                           {{"DPKG_ROOT", root.string()},
                            {"DPKG_MAINTSCRIPT_PACKAGE", "aerolyn-server"},
                            {"DPKG_MAINTSCRIPT_NAME", script}});
    }
    RunResult configure() { return run_script("postinst", "configure"); }
    RunResult purge() { return run_script("postrm", "purge"); }

    // The id of a user (passwd) or group (group) in the copy of /etc, if it is there.
    std::optional<unsigned> id_of(const char* file, const std::string& name) {
        std::istringstream lines(read_bytes(*tmp / "etc" / file));
        for (std::string line; std::getline(lines, line);)
            if (line.rfind(name + ":", 0) == 0) {
                const std::size_t id = line.find(':', name.size() + 1) + 1;
                return static_cast<unsigned>(std::stoul(line.substr(id)));
            }
        return std::nullopt;
    }
    // The fields of name's line in a file of the copy of /etc (passwd, shadow, group), none when absent.
    std::vector<std::string> entry_of(const char* file, const std::string& name) {
        std::istringstream lines(read_bytes(*tmp / "etc" / file));
        for (std::string line; std::getline(lines, line);) {
            if (line.rfind(name + ":", 0) != 0) continue;
            std::vector<std::string> fields;
            std::istringstream in(line + ":");
            for (std::string f; std::getline(in, f, ':');) fields.push_back(f);
            return fields;
        }
        return {};
    }
    uid_t service_uid() { return id_of("passwd", "aerolyn").value_or(0); }
    gid_t service_gid() { return id_of("group", "aerolyn").value_or(0); }

    static struct stat lstat_of(const fs::path& p) {
        struct stat st {};
        EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
        return st;
    }
    void give(const fs::path& p, uid_t uid, gid_t gid, fs::perms mode) {
        fs::permissions(p, mode);
        EXPECT_EQ(::lchown(p.c_str(), uid, gid), 0) << p;
    }

    // The layout in which the service ran a copy of the program: the folder root's and sticky with
    // the program, its scripts and the template root's, and what the service wrote its own.
    void lay_out_program_copy(const std::map<std::string, std::string>& service_files) {
        ASSERT_EQ(configure().status, 0);  // the service user
        fs::remove_all(root / "etc/aerolyn");
        const uid_t uid = service_uid();
        const gid_t gid = service_gid();
        fs::create_directories(folder);
        give(folder, 0, gid, fs::perms::owner_all | fs::perms::group_all | fs::perms::others_read |
                                 fs::perms::others_exec | fs::perms::sticky_bit);
        fs::copy_file(root / "usr/lib/aerolyn/aerolyn-server", folder / "aerolyn-server");
        fs::copy(root / "usr/lib/aerolyn/js", folder / "js", fs::copy_options::recursive);
        fs::copy_file(root / "usr/lib/aerolyn/HighChart-template.htm", folder / "HighChart-template.htm");
        fs::create_directories(folder / "Data");
        give(folder / "Data", uid, gid, fs::perms::owner_all);
        for (const auto& [name, bytes] : service_files) {
            write_bytes(folder / name, bytes);
            give(folder / name, uid, gid, fs::perms::owner_read | fs::perms::owner_write);
        }
    }

    std::unique_ptr<TempDir> tmp;
    fs::path root, folder, settings;
};

// What the service wrote in the layout with the program copy: the settings with a password, a
// single-byte title and no line end at the end, the readings and their backups, the page, the log.
const std::map<std::string, std::string> service_files{
    {"aerolyn-server.ini", "[CO2 Sensor]\r\nPort=8841\r\nDeviceID=kitchen\r\nChart Title=K\xfc" "che\r\nMQTT Password=s3cret"},
    {"Data/HCData.txt", "1766400000;812;45.3;-67\r\n1766400060;815;45.1;-66\r\n"},
    {"Data/HCData.bak", "1766400000;812;45.3;-67\r\n"},
    {"Data/HCData.txtBAK", "1766300000;700;40;-60\r\n"},
    {"Log.txt", "trim log\r\n"},
    {"HighChart.htm", "<html>chart</html>"},
};

TEST_F(service_scripts, a_first_configure_makes_the_user_and_the_settings_and_keeps_an_edited_file) {
    RunResult r = configure();
    ASSERT_EQ(r.status, 0) << r.output;
    ASSERT_NE(service_uid(), 0u);
    EXPECT_NE(r.output.find("wrote the default settings to " + settings.string()), std::string::npos) << r.output;
    struct stat st = lstat_of(settings);
    EXPECT_EQ(st.st_uid, 0u);
    EXPECT_EQ(st.st_gid, service_gid());
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    const std::string defaults = read_bytes(settings);
    EXPECT_EQ(defaults, read_bytes(root / "usr/share/aerolyn/aerolyn-server.ini"));
    EXPECT_NE(defaults.find("\r\nDeviceID=\r\n"), std::string::npos) << defaults;
    EXPECT_NE(defaults.find("\r\nMQTT Password=\r\n"), std::string::npos) << defaults;
    // systemd makes the service's folder when it starts the service.
    EXPECT_FALSE(fs::exists(folder));

    write_bytes(settings, "[CO2 Sensor]\r\nDeviceID=kitchen\r\n");
    r = configure();
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(read_bytes(settings), "[CO2 Sensor]\r\nDeviceID=kitchen\r\n");
    EXPECT_EQ(r.output.find("wrote the default settings"), std::string::npos) << r.output;
}

TEST_F(service_scripts, an_upgrade_from_the_program_copy_moves_the_settings_once_and_keeps_every_reading) {
    lay_out_program_copy(service_files);
    const uid_t uid = service_uid();
    RunResult r = configure();
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("moved the settings " + (folder / "aerolyn-server.ini").string() + " to " + settings.string()),
              std::string::npos)
        << r.output;

    EXPECT_EQ(read_bytes(settings), service_files.at("aerolyn-server.ini"));
    struct stat st = lstat_of(settings);
    EXPECT_EQ(st.st_uid, 0u);
    EXPECT_EQ(st.st_gid, service_gid());
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    for (const char* gone : {"aerolyn-server.ini", "aerolyn-server", "js", "HighChart-template.htm"})
        EXPECT_FALSE(fs::exists(fs::symlink_status(folder / gone))) << gone;
    for (const auto& [name, bytes] : service_files) {
        if (name == "aerolyn-server.ini") continue;
        EXPECT_EQ(read_bytes(folder / name), bytes) << name;
        EXPECT_EQ(lstat_of(folder / name).st_uid, uid) << name;
    }
    st = lstat_of(folder);
    EXPECT_EQ(st.st_uid, uid);
    EXPECT_EQ(st.st_gid, service_gid());
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    std::set<std::string> left;
    for (const auto& e : fs::directory_iterator(folder)) left.insert(e.path().filename().string());
    EXPECT_EQ(left, (std::set<std::string>{"Data", "HighChart.htm", "Log.txt"}));

    // Moved once: settings the service user leaves in its folder later are not taken.
    write_bytes(folder / "aerolyn-server.ini", "[CO2 Sensor]\r\nDeviceID=other\r\n");
    r = configure();
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(read_bytes(settings), service_files.at("aerolyn-server.ini"));

    // Purge: the settings (both) and a template the admin put there go; the readings stay, and so
    // do the user and the group that own them.
    write_bytes(folder / "HighChart-template.htm", "the admin's");
    r = purge();
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_FALSE(fs::exists(root / "etc/aerolyn"));
    EXPECT_FALSE(fs::exists(folder / "aerolyn-server.ini"));
    EXPECT_FALSE(fs::exists(folder / "HighChart-template.htm"));
    EXPECT_EQ(service_uid(), uid);
    EXPECT_TRUE(id_of("group", "aerolyn"));
    for (const char* kept : {"Data/HCData.txt", "Data/HCData.bak", "Data/HCData.txtBAK", "Log.txt"}) {
        EXPECT_EQ(read_bytes(folder / kept), service_files.at(kept)) << kept;
        EXPECT_EQ(lstat_of(folder / kept).st_uid, uid) << kept;
    }
}

// A purge keeps the system user as the owner of the readings it leaves, locked: no password, no
// shell, expired, so a user made later gets a uid of its own and the account no login. Installed
// again, the service has the same user, and its readings, back. The unit's links the admin made by
// enabling it go with the purge.
TEST_F(service_scripts, a_purge_locks_and_keeps_the_user_and_a_new_install_takes_it_back) {
    RunResult r = configure();
    ASSERT_EQ(r.status, 0) << r.output;
    const uid_t uid = service_uid();
    ASSERT_NE(uid, 0u);
    const gid_t gid = service_gid();
    fs::create_directories(folder / "Data");
    write_bytes(folder / "Data/HCData.txt", service_files.at("Data/HCData.txt"));
    for (const fs::path& p : {folder, folder / "Data", folder / "Data/HCData.txt"})
        give(p, uid, gid, fs::perms::owner_read | fs::perms::owner_write | fs::perms::owner_exec);
    // What "systemctl enable aerolyn-server" makes.
    const fs::path wants = root / "etc/systemd/system/multi-user.target.wants/aerolyn-server.service";
    fs::create_directories(wants.parent_path());
    fs::create_symlink("/lib/systemd/system/aerolyn-server.service", wants);

    r = purge();
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(r.output, "");
    EXPECT_FALSE(fs::exists(fs::symlink_status(wants)));
    EXPECT_FALSE(fs::exists(root / "etc/aerolyn"));
    const std::vector<std::string> account = entry_of("passwd", "aerolyn"), shadow = entry_of("shadow", "aerolyn");
    ASSERT_EQ(account.size(), 7u);
    ASSERT_GE(shadow.size(), 8u);
    EXPECT_EQ(std::stoul(account[2]), uid);
    EXPECT_EQ(account[6], "/usr/sbin/nologin");
    EXPECT_EQ(shadow[1].substr(0, 1), "!") << shadow[1];
    EXPECT_EQ(shadow[7], "1");
    EXPECT_EQ(service_gid(), gid);
    EXPECT_EQ(read_bytes(folder / "Data/HCData.txt"), service_files.at("Data/HCData.txt"));

    // The next system user cannot be given the readings' uid.
    RunResult other = run_command({"unshare", "--mount", "--propagation", "private", "sh", "-c",
                                   "mount --bind \"$1\" /etc && exec adduser --system --quiet aerolyn-probe", "sh",
                                   (*tmp / "etc").string()});
    ASSERT_EQ(other.status, 0) << other.output;
    ASSERT_TRUE(id_of("passwd", "aerolyn-probe"));
    EXPECT_NE(*id_of("passwd", "aerolyn-probe"), uid);

    r = configure();
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(service_uid(), uid);
    EXPECT_EQ(entry_of("shadow", "aerolyn").at(7), "");
    EXPECT_EQ(lstat_of(folder / "Data/HCData.txt").st_uid, uid);
    EXPECT_EQ(lstat_of(settings).st_gid, gid);
}

// What the service user could have done in its folder before the upgrade: put links, or a second
// name for a file of root's, where the settings, the scripts and the template were. Nothing of a
// link's target is read, moved or changed, and the admin's own template stays.
TEST_F(service_scripts, an_upgrade_follows_no_link_the_service_user_put_in_its_folder) {
    struct Case {
        std::string name;
        std::function<void(const fs::path& folder, const fs::path& victim)> tamper;
        bool settings_moved;
        std::vector<std::string> messages;
    };
    const std::string secret = "root's secret\n";
    const std::vector<Case> cases{
        {"settings, scripts and template as links to root's files",
         [](const fs::path& folder, const fs::path& victim) {
             fs::remove(folder / "aerolyn-server.ini");
             fs::create_symlink(victim / "secret", folder / "aerolyn-server.ini");
             fs::remove_all(folder / "js");
             fs::create_directory_symlink(victim, folder / "js");
             fs::remove(folder / "HighChart-template.htm");
             fs::create_symlink(victim / "secret", folder / "HighChart-template.htm");
         },
         false,
         {"aerolyn-server.ini is not a file of its own (a link?); left as it is",
          "HighChart-template.htm kept: it is not a packaged template"}},
        {"settings as a hard link to a file of root's",
         [](const fs::path& folder, const fs::path& victim) {
             fs::remove(folder / "aerolyn-server.ini");
             fs::create_hard_link(victim / "secret", folder / "aerolyn-server.ini");
         },
         false,
         {"aerolyn-server.ini is not a file of its own (a link?); left as it is"}},
        {"the admin's own template",
         [](const fs::path& folder, const fs::path&) { write_bytes(folder / "HighChart-template.htm", "<html>mine"); },
         true,
         {"HighChart-template.htm kept: it is not a packaged template, so the chart is built from it"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fresh_root();
        lay_out_program_copy(service_files);
        const fs::path victim = *tmp / "victim";
        fs::create_directories(victim);
        fs::permissions(victim, fs::perms::owner_all);
        write_bytes(victim / "secret", secret);
        fs::permissions(victim / "secret", fs::perms::owner_read | fs::perms::owner_write);
        const std::string template_before = [&] {
            c.tamper(folder, victim);
            return fs::is_symlink(folder / "HighChart-template.htm") ? "" : read_bytes(folder / "HighChart-template.htm");
        }();

        RunResult r = configure();
        EXPECT_EQ(r.status, 0) << r.output;
        for (const auto& m : c.messages) EXPECT_NE(r.output.find(m), std::string::npos) << m << "\n" << r.output;
        const std::string now = read_bytes(settings);
        if (c.settings_moved) {
            EXPECT_EQ(now, service_files.at("aerolyn-server.ini"));
        } else {
            EXPECT_EQ(now, read_bytes(root / "usr/share/aerolyn/aerolyn-server.ini"));
            EXPECT_TRUE(fs::exists(fs::symlink_status(folder / "aerolyn-server.ini")));
        }
        // The target as it was: its bytes, owner, mode and the folder it is in.
        EXPECT_EQ(read_bytes(victim / "secret"), secret);
        struct stat st = lstat_of(victim / "secret");
        EXPECT_EQ(st.st_uid, 0u);
        EXPECT_EQ(st.st_mode & 07777, 0600u);
        EXPECT_EQ(lstat_of(victim).st_uid, 0u);
        EXPECT_EQ(std::distance(fs::directory_iterator(victim), fs::directory_iterator()), 1);
        EXPECT_FALSE(fs::exists(fs::symlink_status(folder / "js")));
        if (template_before == read_bytes(root / "usr/lib/aerolyn/HighChart-template.htm")) {
            EXPECT_FALSE(fs::exists(folder / "HighChart-template.htm"));
        } else if (!template_before.empty()) {
            EXPECT_EQ(read_bytes(folder / "HighChart-template.htm"), template_before);
        }
        EXPECT_EQ(lstat_of(folder).st_uid, service_uid());
    }

    // A file where the folder itself belongs is refused with the way out.
    fs::remove_all(folder);
    write_bytes(folder, "x");
    RunResult r = configure();
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.output.find("is not a folder; move it away and reconfigure"), std::string::npos) << r.output;
}

TEST_F(deb, desktop_entry_metainfo_and_man_pages_pass_their_checks) {
    if (has_gui) {
        expect_desktop_files_valid(root_ / "usr/share");
        const std::string entry = read_bytes(fs::directory_iterator(root_ / "usr/share/applications")->path());
        EXPECT_EQ(desktop_key(entry, "Exec"), "aerolyn");
        EXPECT_EQ(desktop_key(entry, "Icon"), "aerolyn");
    }
    for (const auto& e : fs::directory_iterator(root_ / "usr/share/man/man1")) expect_man_page_renders(e.path());
    EXPECT_EQ(read_bytes(root_ / "usr/share/doc/aerolyn-server/README.md"),
              read_bytes(fs::path(AEROLYN_SOURCE_DIR) / "README.md"));

    RunResult u = run_command({"systemd-analyze", "verify", "--man=no",
                               (root_ / "lib/systemd/system/aerolyn-server.service").string()});
    // The unit's program exists once the package is installed.
    if (!fs::exists("/usr/bin/aerolyn-server")) {
        EXPECT_NE(u.output.find("/usr/bin/aerolyn-server is not executable"), std::string::npos) << u.output;
        EXPECT_EQ(std::count(u.output.begin(), u.output.end(), '\n'), 1) << u.output;
    } else {
        EXPECT_EQ(u.output, "");
    }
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
    EXPECT_EQ(read_bytes(folder / "aerolyn-server"), read_bytes(root_ / "usr/lib/aerolyn/aerolyn-server"));
    EXPECT_EQ(read_bytes(folder / "HighChart-template.htm"), read_bytes(root_ / "usr/lib/aerolyn/HighChart-template.htm"));

    // An upgrade: the packaged program changes (trailing bytes leave it runnable), the user has
    // edited the template.
    {
        std::ofstream(root_ / "usr/lib/aerolyn/aerolyn-server", std::ios::binary | std::ios::app) << "upgrade";
    }
    const std::string template_text = read_bytes(folder / "HighChart-template.htm") + "<!-- mine -->";
    write_bytes(folder / "HighChart-template.htm", template_text);
    const std::string data_before = read_bytes(folder / "Data/HCData.txt");

    check_server_stores_a_reading({launcher}, folder, env);
    EXPECT_EQ(read_bytes(folder / "aerolyn-server"), read_bytes(root_ / "usr/lib/aerolyn/aerolyn-server"));
    EXPECT_EQ(read_bytes(folder / "HighChart-template.htm"), template_text);
    const std::string data_after = read_bytes(folder / "Data/HCData.txt");
    EXPECT_EQ(data_after.substr(0, data_before.size()), data_before);
    EXPECT_GT(data_after.size(), data_before.size());
}

// The unit's own command, its paths taken into the unpacked packages and temporary folders: the
// packaged program runs in place with the service's folder and settings, copies nothing there or
// into HOME and leaves the settings as they were. Help and version through the launcher touch no
// file either.
TEST_F(deb, the_services_command_runs_the_packaged_program_in_place) {
    const std::string unit = read_bytes(root_ / "lib/systemd/system/aerolyn-server.service");
    std::smatch m;
    ASSERT_TRUE(std::regex_search(unit, m, std::regex("\nExecStart=([^\n]*)\n"))) << unit;
    TempDir tmp;
    const fs::path state = tmp / "state", etc = tmp / "etc", home = tmp / "home";
    fs::create_directories(state);
    fs::create_directories(home);
    write_server_settings(etc);
    const std::string settings = read_bytes(etc / "aerolyn-server.ini");
    std::vector<std::string> argv;
    std::istringstream words(m[1].str());
    for (std::string w; words >> w;) {
        if (w == "/var/lib/aerolyn") w = state.string();
        else if (w == "/etc/aerolyn/aerolyn-server.ini") w = (etc / "aerolyn-server.ini").string();
        else if (w.rfind("/usr/", 0) == 0) w = (root_ / w.substr(1)).string();
        else EXPECT_NE(w[0], '/') << "a path the test does not know: " << w;
        argv.push_back(w);
    }
    ASSERT_EQ(argv.front(), (root_ / "usr/bin/aerolyn-server").string());
    const EnvChanges env{{"HOME", home.string()}, {"XDG_DATA_HOME", std::nullopt}};

    check_server_stores_a_reading(argv, state, env);
    EXPECT_EQ(read_bytes(etc / "aerolyn-server.ini"), settings);
    for (const char* copy : {"aerolyn-server", "js", "HighChart-template.htm", "aerolyn-server.ini"})
        EXPECT_FALSE(fs::exists(state / copy)) << copy;
    EXPECT_TRUE(fs::is_empty(home));

    for (const std::string option : {"--help", "--version"}) {
        RunResult r = run_command({argv.front(), option}, env);
        EXPECT_EQ(r.status, 0) << r.output;
        EXPECT_EQ(r.output.rfind(option == "--help" ? "Usage: aerolyn-server " : "aerolyn-server ", 0), 0u) << r.output;
    }
    EXPECT_TRUE(fs::is_empty(home));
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
        if (c.remove_packaged_program) fs::remove(root / "usr/lib/aerolyn/aerolyn-server");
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

// A program folder someone else could have laid out, or could change, is never run from.
TEST_F(deb, launcher_refuses_a_program_folder_that_is_a_link_another_s_or_writable_by_others) {
    struct Case {
        std::string name;
        std::function<void(const fs::path& folder, const fs::path& elsewhere)> make;
        std::string message;
    };
    const std::vector<Case> cases{
        {"a link to another user's writable folder",
         [](const fs::path& folder, const fs::path& elsewhere) {
             fs::create_directories(elsewhere);
             fs::permissions(elsewhere, fs::perms::all);
             fs::create_directories(folder.parent_path());
             fs::create_directory_symlink(elsewhere, folder);
         },
         "it is a symbolic link"},
        {"another user's folder",
         [](const fs::path& folder, const fs::path&) {
             fs::create_directories(folder);
             if (::chown(folder.c_str(), 65534, 65534) != 0) ADD_FAILURE() << "chown";
         },
         "it belongs to another user"},
        {"a folder others may write to",
         [](const fs::path& folder, const fs::path&) {
             fs::create_directories(folder);
             fs::permissions(folder, fs::perms::all);
         },
         "others may write to it; run: chmod go-w"},
        // The folders inside it the program writes to or the launcher copies into.
        {"another user's js/",
         [](const fs::path& folder, const fs::path&) {
             fs::create_directories(folder / "js");
             if (::chown((folder / "js").c_str(), 65534, 65534) != 0) ADD_FAILURE() << "chown";
         },
         "js/ belongs to another user; move it away and start again"},
        {"a Data/ others may write to",
         [](const fs::path& folder, const fs::path&) {
             fs::create_directories(folder / "Data");
             fs::permissions(folder / "Data", fs::perms::all);
         },
         "others may write to Data/; run: chmod go-w '{folder}/Data'"},
        {"a group-writable js/",
         [](const fs::path& folder, const fs::path&) {
             fs::create_directories(folder / "js");
             fs::permissions(folder / "js", fs::perms::group_write, fs::perm_options::add);
         },
         "others may write to js/; run: chmod go-w"},
        {"a Data/ that links to a folder others may write to",
         [](const fs::path& folder, const fs::path& elsewhere) {
             fs::create_directories(elsewhere);
             fs::permissions(elsewhere, fs::perms::all);
             fs::create_directories(folder);
             fs::create_directory_symlink(elsewhere, folder / "Data");
         },
         "others may write to Data/"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir tmp;
        const fs::path home = tmp / "home", folder = home / ".local/share/aerolyn", elsewhere = tmp / "other";
        // Only root can give a folder away.
        if (c.name.find("another user's") != std::string::npos && ::geteuid() != 0) continue;
        c.make(folder, elsewhere);
        RunResult r = run_command({(root_ / "usr/bin/aerolyn-server").string()},
                                  {{"HOME", home.string()}, {"XDG_DATA_HOME", std::nullopt}});
        EXPECT_NE(r.status, 0);
        std::string message = c.message;  // {folder} stands for the folder
        if (const auto at = message.find("{folder}"); at != std::string::npos) message.replace(at, 8, folder.string());
        EXPECT_NE(r.output.find("aerolyn-server: refusing to run from " + folder.string() + ": " + message),
                  std::string::npos)
            << r.output;
        // Nothing copied in, nothing started.
        EXPECT_FALSE(fs::exists(folder / "aerolyn-server"));
        EXPECT_FALSE(fs::exists(folder / "aerolyn-server.ini"));
    }
    // A folder the launcher makes, or one of the user's own that others may read, is the user's
    // alone once it has run (the program it starts refuses the option); its folders others may
    // only read are taken as they are.
    for (const bool existing : {false, true}) {
        SCOPED_TRACE(existing ? "an existing folder at 0755" : "a new folder");
        TempDir tmp;
        const fs::path folder = tmp / "home/.local/share/aerolyn";
        fs::create_directories(tmp / "home");
        if (existing) {
            for (const char* sub : {"Data", "js"}) fs::create_directories(folder / sub);
            fs::permissions(folder, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                        fs::perms::others_read | fs::perms::others_exec);
            write_bytes(folder / "Data/HCData.txt", "1766400000;812;45.3;-67\r\n");
        }
        RunResult r = run_command({(root_ / "usr/bin/aerolyn-server").string(), "--no-such-option"},
                                  {{"HOME", (tmp / "home").string()}, {"XDG_DATA_HOME", std::nullopt}});
        EXPECT_EQ(r.status, 2) << r.output;
        EXPECT_EQ(fs::symlink_status(folder).permissions(), fs::perms::owner_all);
        EXPECT_TRUE(fs::exists(folder / "aerolyn-server"));
        if (existing) {
            EXPECT_EQ(read_bytes(folder / "Data/HCData.txt"), "1766400000;812;45.3;-67\r\n");
        }
    }
}

// The unit keeps the service to what it needs (systemd's own rating), makes what it writes its
// user's alone, and the packaged programs carry Debian's hardening: bound at start, read-only
// relocations, fortified calls.
TEST_F(deb, the_service_is_hardened_and_the_programs_built_with_debians_hardening_flags) {
    const fs::path unit = root_ / "lib/systemd/system/aerolyn-server.service";
    const std::string text = read_bytes(unit);
    EXPECT_NE(text.find("\nUMask=0077\n"), std::string::npos);
    RunResult a = run_command({"systemd-analyze", "security", "--offline=true", "--no-pager", unit.string()});
    std::smatch m;
    const std::regex overall(R"(Overall exposure level for aerolyn-server\.service: ([0-9.]+))");
    ASSERT_TRUE(std::regex_search(a.output, m, overall)) << a.output;
    EXPECT_LE(std::stod(m[1].str()), 2.5) << a.output;

    if (!hardened_build) GTEST_SKIP() << "this build goes without the hardening flags (a sanitizer build)";
    std::vector<fs::path> programs{root_ / "usr/lib/aerolyn/aerolyn-server"};
    if (has_gui) programs.push_back(root_ / "usr/lib/aerolyn/aerolyn");
    for (const fs::path& program : programs) {
        SCOPED_TRACE(program.string());
        RunResult d = run_command({"readelf", "--dynamic", "--wide", program.string()});
        ASSERT_EQ(d.status, 0) << d.output;
        EXPECT_TRUE(std::regex_search(d.output, std::regex(R"(\(FLAGS(_1)?\)\s+Flags:.*\bNOW\b)"))) << d.output;
        RunResult h = run_command({"readelf", "--program-headers", "--wide", program.string()});
        EXPECT_NE(h.output.find("GNU_RELRO"), std::string::npos) << h.output;
        RunResult sy = run_command({"readelf", "--dyn-syms", "--wide", program.string()});
        EXPECT_TRUE(std::regex_search(sy.output, std::regex(R"(__\w+_chk\b)"))) << "no fortified call";
    }
}
