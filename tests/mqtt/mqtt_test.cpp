// Publishing to MQTT, end to end: a real mosquitto broker started on loopback with its own
// configuration, the real aerolyn-server sent a reading over HTTP, and mosquitto_sub reading the
// state, discovery and availability messages; a broker that is down at first, and a program that
// dies without a word.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "install/process.h"
#include "mqtt/mqtt_support.h"
#include "mqtt/page_host.h"
#include "support/held_port.h"
#include "support/http_client.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;
using aerolyn::page_host;
using namespace aerolyn::testing;
using namespace std::chrono_literals;

namespace {

const char* const prefix = "aerolyn-test";

// A folder with the program and a settings file naming the broker, with a login when given its
// password.
struct ProgramFolder {
    ProgramFolder(const fs::path& dir, int broker_port, std::optional<std::string> login,
                  const std::string& topic = prefix)
        : dir(dir) {
        fs::create_directories(dir);
        const fs::path app = AEROLYN_APP_DIR;
        fs::copy_file(app / "aerolyn-server", dir / "aerolyn-server");
        fs::copy_file(app / "HighChart-template.htm", dir / "HighChart-template.htm");
        fs::copy(app / "js", dir / "js", fs::copy_options::recursive);
        std::string ini = "[CO2 Sensor]\r\nPort=0\r\nDeviceID=mqtt_probe\r\nMQTT Host=127.0.0.1\r\nMQTT Port=" +
                          std::to_string(broker_port) + "\r\nMQTT Topic=" + topic + "\r\n";
        if (login) ini += "MQTT User=aerolyn\r\nMQTT Password=" + *login + "\r\n";
        write_bytes(settings(), ini);
        fs::permissions(settings(), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                        fs::perms::others_read);
    }
    fs::path settings() const { return dir / "aerolyn-server.ini"; }
    fs::path dir;
};

std::string start_server(RunningProgram& server) {
    auto port = server.wait_for(std::regex(R"(listening on 0\.0\.0\.0:([0-9]+))"), 30s);
    EXPECT_TRUE(port) << server.output();
    return port.value_or("0");
}

std::string quoted(const std::string& text) { return std::regex_replace(text, std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)"); }

// The stem of Home Assistant's ids: the install id that the program made at its first connect and
// keeps in its settings file.
std::string install_node(const ProgramFolder& folder) {
    const std::string ini = read_bytes(folder.settings());
    std::smatch m;
    EXPECT_TRUE(std::regex_search(ini, m, std::regex("\r\nMQTT Install ID=([0-9a-f]{16})\r\n"))) << ini;
    return "aerolyn_" + (m.empty() ? std::string() : m[1].str());
}

std::size_t count(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

}  // namespace

TEST(mqtt, a_stored_reading_is_published_with_discovery_and_availability) {
    LocalBroker broker(true);
    const int broker_port = broker.port();
    ProgramFolder folder(broker.tmp / "prog", broker_port, password);

    RunningProgram server({(folder.dir / "aerolyn-server").string()});
    const int port = std::stoi(start_server(server));
    ASSERT_TRUE(server.wait_for(std::regex("MQTT: connected to 127\\.0\\.0\\.1:" + std::to_string(broker_port)), 30s))
        << server.output();
    HttpAnswer a = http_get(port, "/?id=mqtt_probe&leftaxis=812&rightaxis=45.3&rssi=-67");
    EXPECT_EQ(a.body, "\"Aerolyn\" received: mqtt_probe,  812,   45.3");

    // Retained, so a subscriber that comes later still reads them.
    auto sub = subscribe(broker_port, true, prefix);
    const std::string state = std::string(prefix) + "/state ";
    EXPECT_TRUE(sub->wait_for(std::regex(quoted(state) +
                                         R"(\{"co2":812,"humidity":45\.3,"rssi":-67,"time":"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ"\}\n)"),
                              30s))
        << sub->output();
    EXPECT_TRUE(sub->wait_for(std::regex(quoted(std::string(prefix) + "/availability online\n")), 30s)) << sub->output();
    struct Sensor {
        std::string object, device_class, unit;
    };
    const std::string node = install_node(folder);
    for (const Sensor& s : std::vector<Sensor>{{"co2", "carbon_dioxide", "ppm"},
                                               {"humidity", "humidity", "%"},
                                               {"rssi", "signal_strength", "dBm"}}) {
        SCOPED_TRACE(s.object);
        const auto found = sub->wait_for(
            std::regex("homeassistant/sensor/" + node + "/" + s.object + "/config (\\{[^\n]*\\})\n"), 30s);
        ASSERT_TRUE(found) << sub->output();
        const std::string& config = *found;
        for (const std::string& field :
             {"\"device_class\":\"" + s.device_class + "\"", "\"unit_of_measurement\":\"" + s.unit + "\"",
              std::string("\"state_class\":\"measurement\""), "\"state_topic\":\"" + std::string(prefix) + "/state\"",
              "\"value_template\":\"{{ value_json." + s.object + " }}\"",
              "\"availability\":[{\"topic\":\"" + std::string(prefix) + "/availability\"},{\"topic\":\"" + std::string(prefix) +
                  "/sensor/availability\"}],\"availability_mode\":\"all\"",
              std::string("\"expire_after\":600"),
              "\"unique_id\":\"" + node + "_" + s.object + "\"",
              "\"default_entity_id\":\"sensor.aerolyn_test_" + s.object + "\"",
              "\"device\":{\"identifiers\":[\"" + node + "\"],\"name\":\"CO2 Concentration (ppm)\"",
              "\"configuration_url\":\"http://" + page_host() + ":" + std::to_string(port) + "/HighChart.htm\"",
              std::string("\"origin\":{\"name\":\"Aerolyn\",\"sw_version\":\"")})
            EXPECT_NE(config.find(field), std::string::npos) << field << " not in " << config;
        EXPECT_EQ(config.find("object_id"), std::string::npos) << config;
    }
    // The sensor's device id is never sent.
    EXPECT_EQ(sub->output().find("mqtt_probe"), std::string::npos) << sub->output();

    // A clean stop says "offline" itself.
    EXPECT_EQ(server.stop(), 0) << server.output();
    EXPECT_TRUE(sub->wait_for(std::regex(quoted(std::string(prefix) + "/availability offline\n")), 30s)) << sub->output();

    // The password stays in the settings file, which others can no longer read.
    EXPECT_EQ(server.output().find(password), std::string::npos) << server.output();
    EXPECT_EQ(fs::status(folder.settings()).permissions() & (fs::perms::group_all | fs::perms::others_all), fs::perms::none);
    EXPECT_NE(server.output().find("holds the MQTT password: made readable by its owner only"), std::string::npos)
        << server.output();
}

TEST(mqtt, a_broker_that_comes_later_gets_the_waiting_readings_and_the_last_will_on_a_kill) {
    TempDir tmp;
    const HeldPort held = HeldPort::reserved(INADDR_LOOPBACK);  // mosquitto listens with SO_REUSEADDR
    const int broker_port = held.port();
    ProgramFolder folder(tmp / "prog", broker_port, std::nullopt);
    RunningProgram server({(folder.dir / "aerolyn-server").string()});
    const int port = std::stoi(start_server(server));
    ASSERT_TRUE(server.wait_for(std::regex("MQTT: no connection to 127\\.0\\.0\\.1:" + std::to_string(broker_port)), 30s))
        << server.output();

    // With no broker the sensor is answered and its readings stored all the same.
    for (const char* co2 : {"900", "901", "902"}) {
        HttpAnswer a = http_get(port, std::string("/?id=mqtt_probe&leftaxis=") + co2 + "&rightaxis=50&rssi=-60");
        EXPECT_EQ(a.body, std::string("\"Aerolyn\" received: mqtt_probe,  ") + co2 + ",   50");
    }
    const std::string data = read_bytes(folder.dir / "Data/HCData.txt");
    EXPECT_EQ(std::count(data.begin(), data.end(), '\n'), 3) << data;

    auto broker = start_broker(tmp.path(), broker_port, false);
    ASSERT_TRUE(server.wait_for(std::regex("MQTT: connected to "), 60s)) << server.output();
    auto sub = subscribe(broker_port, false, prefix);
    EXPECT_TRUE(sub->wait_for(std::regex(quoted(std::string(prefix) + "/state ") + R"(\{"co2":902,[^\n]*\}\n)"), 30s))
        << sub->output();
    // Whatever of the waiting readings the subscriber saw came before the newest.
    EXPECT_FALSE(std::regex_search(sub->output(), std::regex(R"("co2":902,[^]*"co2":90[01],)"))) << sub->output();
    EXPECT_TRUE(sub->wait_for(std::regex(quoted(std::string(prefix) + "/availability online\n")), 30s)) << sub->output();

    // Killed, the program says nothing; the broker tells its last will.
    server.signal(SIGKILL);
    server.wait_exit(30s);
    EXPECT_TRUE(sub->wait_for(std::regex(quoted(std::string(prefix) + "/availability offline\n")), 30s)) << sub->output();
}

// Readings a moment apart are each published; when Home Assistant says it has started, the
// discovery and the current state are published again.
TEST(mqtt, readings_close_together_are_each_published_and_home_assistant_starting_gets_them_again) {
    LocalBroker broker;
    ProgramFolder folder(broker.tmp / "prog", broker.port(), std::nullopt);
    RunningProgram server({(folder.dir / "aerolyn-server").string()});
    const int port = std::stoi(start_server(server));
    ASSERT_TRUE(server.wait_for(std::regex("MQTT: connected to "), 30s)) << server.output();
    auto sub = subscribe(broker.port(), false, prefix);
    ASSERT_TRUE(sub->wait_for(std::regex(quoted(std::string(prefix) + "/availability online\n")), 30s)) << sub->output();

    for (const char* co2 : {"812", "813", "814"})
        http_get(port, std::string("/?id=mqtt_probe&leftaxis=") + co2 + "&rightaxis=45.3&rssi=-67");
    const std::string state = quoted(std::string(prefix) + "/state ");
    const std::regex all_three(state + R"(\{"co2":812,[^]*)" + state + R"(\{"co2":813,[^]*)" + state + R"(\{"co2":814,)");
    ASSERT_TRUE(sub->wait_for(all_three, 30s)) << sub->output();

    const std::string node = install_node(folder);
    const std::string co2_config = "homeassistant/sensor/" + node + "/co2/config ";
    ASSERT_EQ(count(sub->output(), co2_config), 1u) << sub->output();
    // Another client's message on the status topic that is not "online" changes nothing.
    for (const char* said : {"offline", "online"})
        EXPECT_EQ(run_command({"mosquitto_pub", "-h", "127.0.0.1", "-p", std::to_string(broker.port()), "-t",
                               "homeassistant/status", "-m", said})
                      .status,
                  0);
    EXPECT_TRUE(sub->wait_until(
        [&](const std::string& out) {
            return count(out, co2_config) == 2 && count(out, "homeassistant/sensor/" + node + "/rssi/config ") == 2 &&
                   count(out, std::string(prefix) + "/state {\"co2\":814,") == 2;
        },
        30s))
        << sub->output();
    EXPECT_EQ(count(sub->output(), std::string(prefix) + "/state {\"co2\":813,"), 1u) << sub->output();
    EXPECT_EQ(server.stop(), 0) << server.output();
}

// A broker that stops answering keeps the connection and takes nothing: the sensor is answered as
// ever, the readings beyond the queue are counted in /metrics and said once in the log, and the
// broker gets the rest in order when it answers again.
TEST(mqtt, a_broker_that_stops_answering_costs_only_the_overflow_counted_and_said_once) {
    LocalBroker broker;
    ProgramFolder folder(broker.tmp / "prog", broker.port(), std::nullopt);
    RunningProgram server({(folder.dir / "aerolyn-server").string()});
    const int port = std::stoi(start_server(server));
    ASSERT_TRUE(server.wait_for(std::regex("MQTT: connected to "), 30s)) << server.output();
    auto sub = subscribe(broker.port(), false, prefix);
    ASSERT_TRUE(sub->wait_for(std::regex(quoted(std::string(prefix) + "/availability online\n")), 30s)) << sub->output();
    auto metric = [&](const std::string& name) {
        std::smatch m;
        const std::string body = http_get(port, "/metrics").body;
        return std::regex_search(body, m, std::regex("\n" + name + " ([0-9]+)\n")) ? std::stol(m[1].str()) : -1L;
    };
    EXPECT_EQ(metric("aerolyn_mqtt_dropped_total"), 0);

    constexpr int Sent = 120;
    broker.process->signal(SIGSTOP);
    for (int i = 0; i < Sent; ++i) {
        const std::string co2 = std::to_string(1000 + i);
        ASSERT_EQ(http_get(port, "/?id=mqtt_probe&leftaxis=" + co2 + "&rightaxis=40&rssi=-55").body,
                  "\"Aerolyn\" received: mqtt_probe,  " + co2 + ",   40");
    }
    const long dropped = metric("aerolyn_mqtt_dropped_total");
    EXPECT_GE(dropped, Sent - 64 - 8 - 1);
    broker.process->signal(SIGCONT);

    const std::string last = quoted(std::string(prefix) + "/state ") + "\\{\"co2\":" + std::to_string(1000 + Sent - 1) + ",";
    ASSERT_TRUE(sub->wait_for(std::regex(last), 30s)) << sub->output();
    std::vector<long> seen;
    const std::string out = sub->output();
    const std::regex state(quoted(std::string(prefix) + "/state ") + R"(\{"co2":(\d+),)");
    for (auto it = std::sregex_iterator(out.begin(), out.end(), state); it != std::sregex_iterator(); ++it)
        seen.push_back(std::stol((*it)[1].str()));
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()) && std::adjacent_find(seen.begin(), seen.end()) == seen.end());
    EXPECT_EQ(static_cast<long>(seen.size()) + dropped, Sent);
    const std::string said = "MQTT: " + std::to_string(dropped) + " readings were not published";
    EXPECT_TRUE(server.wait_for(std::regex(quoted(said)), 30s)) << server.output();
    EXPECT_EQ(metric("aerolyn_mqtt_dropped_total"), dropped);
    EXPECT_EQ(server.stop(), 0) << server.output();
    EXPECT_EQ(count(server.output(), "readings were not published"), 1u) << server.output();
}

// The names Home Assistant shows and where it listens come from the settings; the ids are the
// install's own, kept over a restart; the discovery topics the program used before its ids were its
// own are cleared, so Home Assistant drops those sensors.
TEST(mqtt, discovery_takes_its_prefix_name_and_link_from_the_settings_and_keeps_the_install_id) {
    LocalBroker broker;
    const std::string former = "homeassistant/sensor/" + std::string(prefix) + "/co2/config";
    ASSERT_EQ(run_command({"mosquitto_pub", "-h", "127.0.0.1", "-p", std::to_string(broker.port()), "-r", "-t", former, "-m",
                           "{\"name\":\"CO2\"}"})
                  .status,
              0);
    ProgramFolder folder(broker.tmp / "prog", broker.port(), std::nullopt);
    write_bytes(folder.settings(), read_bytes(folder.settings()) +
                                       "MQTT Discovery Prefix=ha-test\r\nMQTT Device Name=Living room air\r\n"
                                       "MQTT Page Address=https://air.example/aerolyn\r\n");
    std::string node;
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run == 0 ? "first start" : "second start");
        auto sub = subscribe(broker.port(), false, prefix, {}, "ha-test");
        RunningProgram server({(folder.dir / "aerolyn-server").string()});
        const int port = std::stoi(start_server(server));
        ASSERT_TRUE(server.wait_for(std::regex("MQTT: connected to "), 30s)) << server.output();
        if (run == 0) node = install_node(folder);
        EXPECT_EQ(install_node(folder), node);
        EXPECT_EQ(count(read_bytes(folder.settings()), "MQTT Install ID="), 1u);
        const auto config = sub->wait_for(std::regex("ha-test/sensor/" + node + "/co2/config (\\{[^\n]*\\})\n"), 30s);
        ASSERT_TRUE(config) << sub->output();
        for (const std::string& field : {"\"device\":{\"identifiers\":[\"" + node + "\"],\"name\":\"Living room air\"",
                                        std::string("\"configuration_url\":\"https://air.example/aerolyn/HighChart.htm\"")})
            EXPECT_NE(config->find(field), std::string::npos) << field << " not in " << *config;

        // Each start's own value: the broker keeps the first start's state for the second.
        const std::string co2 = std::to_string(700 + run);
        http_get(port, "/?id=mqtt_probe&leftaxis=" + co2 + "&rightaxis=40&rssi=-50");
        ASSERT_TRUE(sub->wait_for(std::regex(quoted(std::string(prefix) + "/state ") + "\\{\"co2\":" + co2 + ","), 30s))
            << sub->output();
        // This start's discovery has come by now (sent before the state), on the second start also
        // the one the broker kept from the first: Home Assistant's start brings one more.
        const std::string config_topic = "ha-test/sensor/" + node + "/co2/config ";
        const std::size_t before = count(sub->output(), config_topic);
        EXPECT_EQ(before, run == 0 ? 1u : 2u) << sub->output();
        // Home Assistant's own status topic lies below its prefix.
        EXPECT_EQ(run_command({"mosquitto_pub", "-h", "127.0.0.1", "-p", std::to_string(broker.port()), "-t", "ha-test/status",
                               "-m", "online"})
                      .status,
                  0);
        EXPECT_TRUE(sub->wait_until([&](const std::string& out) { return count(out, config_topic) == before + 1; }, 30s))
            << sub->output();
        EXPECT_EQ(server.stop(), 0) << server.output();
    }
    // The former topic holds nothing any more. A retained marker tells that the subscriber is
    // subscribed; a live one after it, that every retained message has come.
    auto later = subscribe(broker.port(), false, "nothing-here");
    auto mark = [&](const char* text, bool retained) {
        std::vector<std::string> argv{"mosquitto_pub", "-h", "127.0.0.1", "-p", std::to_string(broker.port()),
                                      "-t", "homeassistant/marker", "-m", text};
        if (retained) argv.push_back("-r");
        ASSERT_EQ(run_command(argv).status, 0);
        ASSERT_TRUE(later->wait_for(std::regex(std::string("homeassistant/marker ") + text + "\n"), 30s)) << later->output();
    };
    mark("retained", true);
    mark("live", false);
    EXPECT_EQ(later->output().find(former), std::string::npos) << later->output();
}

// Each room is a device of its own: its state topic, its discovery with its name and chart link,
// published after each of its readings; the first sensor's topics stay as they are, and no room's
// device id is ever sent.
TEST(mqtt, each_room_is_its_own_device_with_its_own_state_topic) {
    LocalBroker broker;
    ProgramFolder folder(broker.tmp / "prog", broker.port(), std::nullopt);
    write_bytes(folder.settings(), read_bytes(folder.settings()) + "MQTT Page Address=http://air.example/\r\n" +
                                       "[Room Bedroom]\r\nDeviceID=bed-sensor-77\r\n[Room Kids' Room]\r\nDeviceID=kids-sensor-88\r\n");
    RunningProgram server({(folder.dir / "aerolyn-server").string()});
    const int port = std::stoi(start_server(server));
    ASSERT_TRUE(server.wait_for(std::regex("MQTT: connected to "), 30s)) << server.output();
    auto sub = subscribe(broker.port(), false, prefix);
    const std::string node = install_node(folder);

    struct Room {
        std::string device_id, name, folder, co2;
    };
    const std::vector<Room> rooms{{"mqtt_probe", "CO2 Concentration (ppm)", "", "700"},
                                  {"bed-sensor-77", "Bedroom", "bedroom", "1200"},
                                  {"kids-sensor-88", "Kids' Room", "kids-room", "950"}};
    for (const Room& r : rooms) {
        SCOPED_TRACE(r.name);
        const std::string id = r.folder.empty() ? node : node + "_" + r.folder;
        const std::string state = std::string(prefix) + (r.folder.empty() ? "" : "/rooms/" + r.folder) + "/state";
        const auto config = sub->wait_for(std::regex("homeassistant/sensor/" + id + "/co2/config (\\{[^\n]*\\})\n"), 30s);
        ASSERT_TRUE(config) << sub->output();
        const std::string page = r.folder.empty() ? "HighChart.htm" : "rooms/" + r.folder + "/HighChart.htm";
        const std::string entity = r.folder.empty() ? "aerolyn_test" : "aerolyn_test_" + std::regex_replace(r.folder, std::regex("-"), "_");
        for (const std::string& field :
             {"\"unique_id\":\"" + id + "_co2\"", "\"default_entity_id\":\"sensor." + entity + "_co2\"",
              "\"state_topic\":\"" + state + "\"",
              "\"availability\":[{\"topic\":\"" + std::string(prefix) + "/availability\"},{\"topic\":\"" +
                  std::string(prefix) + (r.folder.empty() ? "/sensor" : "/rooms/" + r.folder) + "/availability\"}]",
              std::string("\"expire_after\":600"),
              "\"device\":{\"identifiers\":[\"" + id + "\"],\"name\":\"" + r.name + "\"",
              "\"configuration_url\":\"http://air.example/" + page + "\""})
            EXPECT_NE(config->find(field), std::string::npos) << field << " not in " << *config;
        // A room's device lands in Home Assistant's area of its name; the first sensor's in none.
        if (r.folder.empty())
            EXPECT_EQ(config->find("suggested_area"), std::string::npos) << *config;
        else
            EXPECT_NE(config->find("\"suggested_area\":\"" + r.name + "\""), std::string::npos) << *config;

        const HttpAnswer a = http_get(port, "/?id=" + r.device_id + "&leftaxis=" + r.co2 + "&rightaxis=40&rssi=-55");
        EXPECT_EQ(a.body, "\"Aerolyn\" received: " + r.device_id + ",  " + r.co2 + ",   40");
        EXPECT_TRUE(sub->wait_for(std::regex(quoted(state) + " \\{\"co2\":" + r.co2 + ","), 30s)) << sub->output();
    }
    // Each reading went to its own topic only.
    for (const Room& r : rooms) EXPECT_EQ(count(sub->output(), "{\"co2\":" + r.co2 + ","), 1u) << sub->output();
    for (const char* secret : {"bed-sensor-77", "kids-sensor-88", "mqtt_probe"})
        EXPECT_EQ(sub->output().find(secret), std::string::npos) << secret;
    EXPECT_EQ(server.stop(), 0) << server.output();
}

// A room taken out of the settings leaves nothing on the broker after the next start: Home
// Assistant, and anyone subscribing later, sees none of its discovery or its state.
TEST(mqtt, a_room_removed_from_the_settings_is_cleared_from_the_broker_at_the_next_start) {
    LocalBroker broker;
    ProgramFolder folder(broker.tmp / "prog", broker.port(), std::nullopt);
    write_bytes(folder.settings(), read_bytes(folder.settings()) +
                                       "[Room Bedroom]\r\nDeviceID=bed-sensor-77\r\n[Room Office]\r\nDeviceID=office-sensor-5\r\n");
    const fs::path topics = folder.dir / "Data" / ".mqtt-topics";
    std::string node;
    {
        RunningProgram server({(folder.dir / "aerolyn-server").string()});
        const int port = std::stoi(start_server(server));
        ASSERT_TRUE(server.wait_for(std::regex("MQTT: connected to "), 30s)) << server.output();
        node = install_node(folder);
        auto sub = subscribe(broker.port(), false, prefix);
        for (const char* id : {"bed-sensor-77", "office-sensor-5"})
            EXPECT_NE(http_get(port, std::string("/?id=") + id + "&leftaxis=880&rightaxis=40&rssi=-55").body.find(" received: "),
                      std::string::npos);
        ASSERT_TRUE(sub->wait_for(std::regex(std::string(prefix) + "/rooms/office/state \\{"), 30s)) << sub->output();
        ASSERT_TRUE(sub->wait_for(std::regex("homeassistant/sensor/" + node + "_office/rssi/config \\{"), 30s)) << sub->output();
        EXPECT_EQ(server.stop(), 0) << server.output();
    }
    ASSERT_NE(read_bytes(topics).find(std::string(prefix) + "/rooms/office/state\n"), std::string::npos) << read_bytes(topics);

    const std::string ini = read_bytes(folder.settings());
    const std::size_t office = ini.find("[Room Office]");
    ASSERT_NE(office, std::string::npos) << ini;
    write_bytes(folder.settings(), ini.substr(0, office) + ini.substr(std::min(ini.find("\r\n[", office), ini.size())));

    RunningProgram server({(folder.dir / "aerolyn-server").string()});
    start_server(server);
    ASSERT_TRUE(server.wait_for(std::regex("MQTT: connected to "), 30s)) << server.output();
    // The list is written again once the broker has taken the clearing.
    const auto cleared = [&] {
        const std::string kept = read_bytes(topics);
        return kept.find("office") == std::string::npos && kept.find(std::string(prefix) + "/rooms/bedroom/state\n") != std::string::npos;
    };
    for (int i = 0; i < 300 && !cleared(); ++i) std::this_thread::sleep_for(100ms);
    ASSERT_TRUE(cleared()) << read_bytes(topics);

    auto sub = subscribe(broker.port(), false, prefix);
    ASSERT_TRUE(sub->wait_for(std::regex(std::string(prefix) + "/rooms/bedroom/state \\{\"co2\":880,"), 30s)) << sub->output();
    ASSERT_TRUE(sub->wait_for(std::regex("homeassistant/sensor/" + node + "_bedroom/rssi/config \\{"), 30s)) << sub->output();
    // Retained messages come at once; a moment more shows that no other came.
    sub->wait_until([](const std::string&) { return false; }, 2s);
    EXPECT_EQ(sub->output().find("office"), std::string::npos) << sub->output();
    EXPECT_EQ(server.stop(), 0) << server.output();
}

// What keeps a reading off the broker is said, and the sensor is answered and its reading stored.
TEST(mqtt, a_refused_login_or_a_topic_with_a_wildcard_is_reported_and_readings_go_on) {
    struct Case {
        std::string name, topic, login, message;
    };
    const std::vector<Case> cases{
        {"wrong password", prefix, "not-the-password",
         "MQTT: 127.0.0.1:{port} refused the connection: Connection Refused: not authorised."},
        {"wildcard in the topic", "home/+/air", password, "MQTT: \"home/+/air\" is no topic to publish to"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LocalBroker broker(true);
        ProgramFolder folder(broker.tmp / "prog", broker.port(), c.login, c.topic);
        RunningProgram server({(folder.dir / "aerolyn-server").string()});
        const int port = std::stoi(start_server(server));
        const std::string message = std::regex_replace(c.message, std::regex("\\{port\\}"), std::to_string(broker.port()));
        EXPECT_TRUE(server.wait_for(std::regex(quoted(message)), 30s)) << server.output();

        HttpAnswer a = http_get(port, "/?id=mqtt_probe&leftaxis=812&rightaxis=45.3&rssi=-67");
        EXPECT_EQ(a.body, "\"Aerolyn\" received: mqtt_probe,  812,   45.3");
        EXPECT_TRUE(std::regex_search(read_bytes(folder.dir / "Data/HCData.txt"), std::regex(R"(;812;45\.3;-67\r\n$)")));
        EXPECT_EQ(server.stop(), 0) << server.output();
        EXPECT_EQ(server.output().find(c.login), std::string::npos) << server.output();
    }
}

// A second program on the port of the first cannot serve, so it says nothing to the broker: the
// first one's retained "online" stays.
TEST(mqtt, a_start_that_cannot_listen_announces_nothing) {
    LocalBroker broker;
    ProgramFolder first(broker.tmp / "first", broker.port(), std::nullopt);
    RunningProgram server({(first.dir / "aerolyn-server").string()});
    const std::string port = start_server(server);
    ASSERT_TRUE(server.wait_for(std::regex("MQTT: connected to "), 30s)) << server.output();
    auto before = subscribe(broker.port(), false, prefix);
    ASSERT_TRUE(before->wait_for(std::regex(quoted(std::string(prefix) + "/availability online\n")), 30s)) << before->output();

    ProgramFolder second(broker.tmp / "second", broker.port(), std::nullopt);
    write_bytes(second.settings(), std::regex_replace(read_bytes(second.settings()), std::regex("Port=0"), "Port=" + port));
    RunningProgram late({(second.dir / "aerolyn-server").string()});
    EXPECT_EQ(late.wait_exit(30s), 1) << late.output();
    EXPECT_NE(late.output().find("Could not bind socket."), std::string::npos) << late.output();
    EXPECT_EQ(late.output().find("MQTT"), std::string::npos) << late.output();

    // A subscriber now gets the retained availability first: still the first program's "online".
    auto after = subscribe(broker.port(), false, prefix);
    const auto availability = after->wait_for(std::regex(quoted(std::string(prefix) + "/availability ") + "([a-z]+)\n"), 30s);
    EXPECT_EQ(availability, "online") << after->output();
    EXPECT_EQ(server.stop(), 0) << server.output();
}

// Over TLS, the password kept outside the program folder: in a file the settings name, or as the
// service's credential. The password goes only to the broker, and the settings file, which holds
// none, is left as it was.
TEST(mqtt, tls_with_the_password_from_a_file_or_a_credential_publishes_the_reading) {
    for (const bool credential : {false, true}) {
        SCOPED_TRACE(credential ? "credential" : "password file");
        TempDir tmp;
        const HeldPort held = HeldPort::reserved(INADDR_LOOPBACK);  // mosquitto listens with SO_REUSEADDR
        auto broker = start_tls_broker(tmp.path(), held.port());
        ProgramFolder folder(tmp / "prog", held.port(), std::nullopt);
        std::string ini = read_bytes(folder.settings()) + "MQTT User=aerolyn\r\nMQTT TLS=1\r\nMQTT CA File=" +
                          (tmp / "ca.crt").string() + "\r\n";
        EnvChanges env;
        if (credential) {
            write_bytes(tmp / "credentials/mqtt-password", password);
            env["CREDENTIALS_DIRECTORY"] = (tmp / "credentials").string();
        } else {
            write_bytes(tmp / "secret/mqtt-password", password + "\n");
            ini += "MQTT Password File=" + (tmp / "secret/mqtt-password").string() + "\r\n";
        }
        write_bytes(folder.settings(), ini);

        RunningProgram server({(folder.dir / "aerolyn-server").string()}, env);
        const int port = std::stoi(start_server(server));
        ASSERT_TRUE(server.wait_for(std::regex("MQTT: connected to 127\\.0\\.0\\.1:" + std::to_string(held.port())), 30s))
            << server.output();
        http_get(port, "/?id=mqtt_probe&leftaxis=812&rightaxis=45.3&rssi=-67");
        auto sub = subscribe(held.port(), true, prefix, tmp / "ca.crt");
        EXPECT_TRUE(sub->wait_for(std::regex(quoted(std::string(prefix) + "/state ") + R"(\{"co2":812,)"), 30s)) << sub->output();
        EXPECT_EQ(server.stop(), 0) << server.output();
        EXPECT_EQ(server.output().find(password), std::string::npos) << server.output();
        EXPECT_EQ(server.output().find("holds the MQTT password"), std::string::npos) << server.output();
        EXPECT_EQ(read_bytes(folder.settings()).find(password), std::string::npos);
    }
}

// A broker whose certificate the program does not trust is reported, and the sensor's readings are
// stored as ever.
TEST(mqtt, a_broker_certificate_not_trusted_is_reported_and_readings_go_on) {
    struct Case {
        std::string name, ca_key, trusted_by;
    };
    const std::vector<Case> cases{
        {"another CA's file", "other-ca.crt", "{tmp}/other-ca.crt"},
        {"the system's certificates", "", "the system's certificates"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir tmp;
        const HeldPort held = HeldPort::reserved(INADDR_LOOPBACK);  // mosquitto listens with SO_REUSEADDR
        auto broker = start_tls_broker(tmp.path(), held.port());
        ProgramFolder folder(tmp / "prog", held.port(), password);
        std::string ini = read_bytes(folder.settings()) + "MQTT TLS=1\r\n";
        if (!c.ca_key.empty()) ini += "MQTT CA File=" + (tmp / c.ca_key).string() + "\r\n";
        write_bytes(folder.settings(), ini);

        RunningProgram server({(folder.dir / "aerolyn-server").string()});
        const int port = std::stoi(start_server(server));
        const std::string trusted_by = std::regex_replace(c.trusted_by, std::regex("\\{tmp\\}"), tmp.path().string());
        EXPECT_TRUE(server.wait_for(std::regex(quoted("MQTT: no connection to 127.0.0.1:" + std::to_string(held.port()) +
                                                      " (A TLS error occurred. The broker's certificate is not trusted by " +
                                                      trusted_by + ", or does not name 127.0.0.1.); trying again")),
                                    30s))
            << server.output();

        HttpAnswer a = http_get(port, "/?id=mqtt_probe&leftaxis=812&rightaxis=45.3&rssi=-67");
        EXPECT_EQ(a.body, "\"Aerolyn\" received: mqtt_probe,  812,   45.3");
        EXPECT_TRUE(std::regex_search(read_bytes(folder.dir / "Data/HCData.txt"), std::regex(R"(;812;45\.3;-67\r\n$)")));
        EXPECT_EQ(server.stop(), 0) << server.output();
        EXPECT_EQ(server.output().find("MQTT: connected"), std::string::npos) << server.output();
    }
}
