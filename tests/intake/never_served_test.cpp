// What may hold a secret is never served, over IPv4 and IPv6 loopback, from the program's own
// folder and from a folder of its own: the MQTT password file and credential, the settings and
// any copy of them, while the pages and scripts the program writes and ships still are.
#include <gtest/gtest.h>

#include "server_fixture.h"

using namespace aerolyn;
using namespace aerolyn::testing;

namespace {

const std::string Settings = "[CO2 Sensor]\r\nDeviceID=co2_sensor\r\nMQTT Password=hunter2\r\n";
const std::string Password = "hunter2\n";

// Either layout: served is the program folder; own the program's folder with its scripts (the same
// folder unless the program folder is one of its own).
class Layout {
public:
    explicit Layout(bool moved)
        : own(tmp.path() / "install"), served(moved ? tmp.path() / "folder" : own),
          state(Paths::for_program(own / "aerolyn-server", moved ? served : fs::path())) {
        for (const fs::path& dir :
             {own / "js", served / "js", served / "Data", served / "rooms" / "aerolyn-lab", tmp.path() / "creds"})
            fs::create_directories(dir);
        write_bytes(own / "aerolyn-server", "\x7f" "ELF the program");
        write_bytes(own / "HighChart-template.htm", "template");
        write_bytes(own / "js" / "aerolyn-chart.js", "chart script");
        write_bytes(own / "js" / "aerolyn-rooms.htm", "overview");
        write_bytes(own / "js" / "uPlot.iife.min.js", "uplot");
        write_bytes(served / "HighChart.htm", "page");
        write_bytes(served / "rooms" / "aerolyn-lab" / "HighChart.htm", "room page");
        write_bytes(served / "Data" / "HCData.txt", "1772366400;812;45.3;-67\r\n");
        write_bytes(served / "notes.txt", "notes");

        write_bytes(state.paths.SettingsFile, Settings);
        write_bytes(served / "mqtt-password", Password);
        state.settings.set_mqtt_password_file("mqtt-password");  // read from the program folder
        fs::create_hard_link(served / "mqtt-password", served / "pw.txt");
        fs::create_symlink("mqtt-password", served / "pw-link.txt");
        write_bytes(served / "secret-credential", Password);
        fs::create_symlink(served / "secret-credential", tmp.path() / "creds" / "mqtt-password");
        state.paths.credentials_dir = tmp.path() / "creds";
        for (const char* copy : {"aerolyn-server (copy).ini", "aerolyn-server - Copy.ini", "aerolyn-server (1).ini",
                                 "aerolyn-server.txt", "settings-backup.ini", "SETTINGS-BACKUP.INI",
                                 "Aerolyn-Server.TXT", "AEROLYN (2).conf", "aerolyn", "js/aerolyn-server.js"})
            write_bytes(served / copy, Settings);

        state.settings.set_device_id("co2_sensor");
        state.events = &events;
        handler.set_room_folders({"aerolyn-lab"});
        server.start(0);
    }

    HttpAnswer get(const std::string& target, bool ipv6) const {
        if (!ipv6) return http_get(server.bound_port(), target);
        const int fd = connect_loopback6(server.bound_port());
        send_all(fd, "GET " + target + " HTTP/1.1\r\nHost: [::1]\r\n\r\n");
        HttpAnswer a = parse_answer(read_to_close(fd));
        ::close(fd);
        return a;
    }

    TempDir tmp;
    fs::path own, served;
    RecordingEvents events;
    SharedState state;
    DataStore store{state};
    RequestHandler handler{state, store};
    HttpServer server{handler};
};

class NeverServed : public ::testing::TestWithParam<bool> {};

TEST_P(NeverServed, answers_a_secret_as_a_missing_file_and_serves_the_program_s_own_names) {
    Layout l(GetParam());
    std::vector<bool> families{false};
    if (has_ipv6_loopback()) families.push_back(true);
    std::vector<std::string> refused = {
        // The password file by its name, through ".." after js/, and by a hard or a symbolic link.
        "/mqtt-password", "/js/../mqtt-password", "/js/..%2fmqtt-password", "/pw.txt", "/pw-link.txt",
        // The service's credential, known by what it is.
        "/secret-credential",
        // Copies of the settings under names that do not hold the file's whole name.
        "/aerolyn-server%20(copy).ini", "/aerolyn-server%20-%20Copy.ini", "/aerolyn-server%20(1).ini",
        "/aerolyn-server.txt", "/settings-backup.ini", "/SETTINGS-BACKUP.INI", "/Aerolyn-Server.TXT",
        "/AEROLYN%20(2).conf", "/aerolyn", "/js/aerolyn-server.js",
        // The program is no page.
        "/aerolyn-server", "/js/../aerolyn-server", "/js/./../aerolyn-server",
    };
    // A folder of its own lacks the template: the program's is not served through js/ either.
    if (GetParam()) {
        for (const char* target : {"/HighChart-template.htm", "/js/../HighChart-template.htm",
                                   "/js/%2e%2e/HighChart-template.htm", "/js/../js/../HighChart-template.htm"})
            refused.push_back(target);
    }
    const std::vector<std::pair<std::string, std::string>> served = {
        {"/HighChart.htm", "page"},
        {"/js/aerolyn-chart.js", "chart script"},
        {"/js/uPlot.iife.min.js", "uplot"},
        {"/Rooms.htm", "overview"},
        {"/rooms/aerolyn-lab/HighChart.htm", "room page"},
        {"/rooms/aerolyn-lab/js/aerolyn-chart.js", "chart script"},
        {"/js/./aerolyn-chart.js", "chart script"},
        {"/notes.txt", "notes"},
        {"/Data/HCData.txt", "1772366400;812;45.3;-67\r\n"},
    };
    for (bool ipv6 : families) {
        const HttpAnswer missing = l.get("/no-such-file", ipv6);
        ASSERT_EQ(missing.status, 404);
        for (const std::string& target : refused) {
            const HttpAnswer a = l.get(target, ipv6);
            EXPECT_EQ(a.raw, missing.raw) << target << (ipv6 ? " over IPv6" : "");
        }
        for (const auto& [target, body] : served) {
            const HttpAnswer a = l.get(target, ipv6);
            EXPECT_EQ(a.status, 200) << target << (ipv6 ? " over IPv6" : "");
            EXPECT_EQ(a.body, body) << target << (ipv6 ? " over IPv6" : "");
        }
    }
}

TEST_P(NeverServed, the_password_file_is_known_at_the_path_the_settings_name_now) {
    Layout l(GetParam());
    write_bytes(l.served / "other-password", Password);
    EXPECT_EQ(l.get("/other-password", false).status, 200);
    l.state.settings.set_mqtt_password_file((l.served / "other-password").string());
    EXPECT_EQ(l.get("/other-password", false).body, "");
    EXPECT_EQ(l.get("/other-password", false).status, 404);
    // No longer the password file: served as any file.
    EXPECT_EQ(l.get("/mqtt-password", false).body, Password);
}

INSTANTIATE_TEST_SUITE_P(layouts, NeverServed, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "folder_of_its_own" : "own_folder"; });

}  // namespace
