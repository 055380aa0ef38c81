// Rooms through the real engine over loopback: each room's readings in its own data file, backup
// and page, concurrent senders never mixed up, the first sensor's files and answers as without
// rooms, the trim of every room, a failed append of a room, each room's figures in /metrics and
// its trouble named in the notices, and the settings errors at start.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <tuple>

#include "metrics/metrics_support.h"
#include "rooms/rooms_fixture.h"
#include "support/client_flood.h"
#include "support/fault_guard.h"
#include "support/throws.h"

namespace aerolyn {
namespace {

using testing::ClientFlood;
using testing::sample_value;
using testing::room_sections;
using testing::RoomsFolder;
using testing::write_bytes;

// The ids differ from the folder names the tests expect, so a file or address built from an id
// instead of the name would show. A folder name is the room name in lower case, without the
// apostrophe and with a hyphen for the space: "Kids' Room" becomes kids-room.
const std::string three_rooms = room_sections({{"Bedroom", "bed-1"}, {"Office", "office-7"}, {"Kids' Room", "kids"}});

// The left texts of a data file's lines, in order.
std::vector<std::string> left_texts(const std::string& data) {
    std::vector<std::string> lefts;
    for (const std::string& line : split_lines(data)) {
        const auto fields = split_fields(line);
        // A line without a second field still adds an entry, so the length of the result stays the
        // number of lines and a malformed line fails a comparison instead of vanishing from it.
        lefts.emplace_back(fields.size() > 1 ? fields[1] : "(none)");
    }
    return lefts;
}

// Client threads send in parallel and note what the server acknowledged. After the join, each data
// file is compared with the notes kept for its folder, once by count and once as a set.
TEST(rooms, concurrent_senders_of_three_rooms_each_land_once_in_their_own_file) {
    RoomsFolder f(three_rooms);
    ASSERT_EQ(f.load_failure, "");
    // Pairs of device id and data folder. The empty folder stands for the first sensor, whose file
    // lies at the engine's own DataFile path and not in a room's folder.
    const std::vector<std::pair<std::string, std::string>> rooms = {
        {"bed-1", "bedroom"}, {"office-7", "office"}, {"kids", "kids-room"}, {"co2_sensor", ""}};
    // Four sensors with 8 senders make 32 clients, and 20 rounds of each make 640 requests, so 160
    // lines are due in each file.
    constexpr int senders_per_room = 8, rounds = 20;
    std::mutex mutex;
    std::map<std::string, std::set<std::string>> acknowledged;  // by folder
    std::atomic<int> unexpected{0};
    {
        ClientFlood flood(static_cast<int>(rooms.size()) * senders_per_room, rounds, [&](int client, int round) {
            // Integer division gives each sensor a block of eight clients: 0 to 7 send for bed-1,
            // 8 to 15 for office-7, and 24 to 31 for the first sensor. Client 9 in round 3 sends
            // 1000 + 900 + 3 = 1903; the step of 100 per client keeps the values apart as long as
            // there are no more than 100 rounds.
            const auto& [id, folder] = rooms[static_cast<std::size_t>(client / senders_per_room)];
            // Unique per reading, so a line in the wrong file or twice in one shows.
            const std::string left = std::to_string(1000 + client * 100 + round);
            const auto a = f.get("/?id=" + id + "&leftaxis=" + left + "&rightaxis=45&rssi=-60");
            // A stored reading is answered 404 as well, so the status alone proves nothing. The
            // echoed id and value show that this answer belongs to this request and not to another
            // sender's.
            if (a.status == 404 && a.body == "\"Aerolyn\" received: " + id + ",  " + left + ",   45") {
                // The lock covers the map lookup too, because operator[] may insert the folder's
                // set while another client thread is using the map.
                std::lock_guard lock(mutex);
                acknowledged[folder].insert(left);
            } else {
                ++unexpected;
            }
        });
        // The senders must be done before the notes and files are read below: acknowledged is read
        // there without the mutex.
        flood.join();
    }
    EXPECT_EQ(unexpected, 0);
    for (const auto& [id, folder] : rooms) {
        const fs::path data = folder.empty() ? f.engine->state.paths.DataFile : f.room_data(folder);
        const std::vector<std::string> lefts = left_texts(f.text_of(data));
        // The count is needed beside the set comparison: a line stored twice collapses in the set
        // and would go unseen. The set in turn finds a lost line whose place was taken by a
        // foreign one.
        EXPECT_EQ(lefts.size(), std::size_t{senders_per_room * rounds}) << folder;
        EXPECT_EQ(std::set<std::string>(lefts.begin(), lefts.end()), acknowledged[folder]) << folder;
        // The backup holds the file as it stood before its last append: a prefix.
        fs::path bak = data;
        bak.replace_extension(".bak");
        const std::string bak_text = f.text_of(bak), data_text = f.text_of(data);
        EXPECT_TRUE(data_text.starts_with(bak_text) && bak_text.size() < data_text.size()) << folder;
    }
}

// Two rooms get one reading each with values that do not contain each other, so finding the one
// and missing the other in a page shows whose data the page was built from.
TEST(rooms, each_rooms_page_is_its_own_at_its_own_address) {
    RoomsFolder f(three_rooms);
    ASSERT_EQ(f.get("/?id=bed-1&leftaxis=777&rightaxis=41&rssi=-50").status, 404);
    ASSERT_EQ(f.get("/?id=office-7&leftaxis=1555&rightaxis=52&rssi=-71").status, 404);

    const auto bedroom = f.get("/rooms/bedroom/HighChart.htm");
    ASSERT_EQ(bedroom.status, 200);
    // The room's name serves as the title of its chart, which tells its page from the first
    // sensor's even where the values agree.
    EXPECT_NE(bedroom.body.find("\"title\":\"Bedroom\""), std::string::npos);
    EXPECT_NE(bedroom.body.find("777"), std::string::npos);
    EXPECT_EQ(bedroom.body.find("1555"), std::string::npos);
    const auto office = f.get("/rooms/office/HighChart.htm");
    ASSERT_EQ(office.status, 200);
    EXPECT_NE(office.body.find("1555"), std::string::npos);
    EXPECT_EQ(office.body.find("777"), std::string::npos);
    // A room without readings has no page yet, like the first sensor without a data file.
    EXPECT_EQ(f.get("/rooms/kids-room/HighChart.htm").status, 404);
    // Its scripts are asked for beside it and are the program folder's.
    const auto script = f.get("/rooms/bedroom/js/aerolyn-chart.js");
    EXPECT_EQ(script.status, 200);
    EXPECT_EQ(script.body, f.text_of(f.dir / "js" / "aerolyn-chart.js"));
    // The shared scripts are served only below a room that exists; an unknown room's address is
    // not passed on to the program folder.
    EXPECT_EQ(f.get("/rooms/nowhere/js/aerolyn-chart.js").status, 404);
    EXPECT_EQ(f.get("/rooms/bedroom/js/../../../Data/HCData.txt").status, 404);
    // The ids are matched, never shown.
    for (const auto& page : {bedroom.body, office.body}) {
        EXPECT_EQ(page.find("bed-1"), std::string::npos);
        EXPECT_EQ(page.find("office-7"), std::string::npos);
    }
    // The first sensor has no reading, so no page either, and a room's reading did not make one.
    EXPECT_EQ(f.get("/HighChart.htm").status, 404);
}

// Every sensor holds a value no other one has, so an answer made of another's file shows.
TEST(rooms, each_sensors_range_data_csv_and_latest_are_read_from_its_own_file) {
    RoomsFolder f(three_rooms);
    // Device id, address prefix and CO2 value of each sensor. The prefix is empty for the first
    // sensor, so the same expression gives /chart-data for it and /rooms/bedroom/chart-data for
    // the Bedroom.
    const std::vector<std::tuple<std::string, std::string, std::string>> sensors = {
        {"co2_sensor", "", "905"}, {"bed-1", "rooms/bedroom/", "1560"}, {"office-7", "rooms/office/", "611"},
        {"kids", "rooms/kids-room/", "1130"}};
    // Every sensor has its reading stored before the first question is asked, so an answer taken
    // from the wrong file would hold a wrong value and not merely be empty.
    for (const auto& [id, base, left] : sensors)
        ASSERT_EQ(f.get("/?id=" + id + "&leftaxis=" + left + "&rightaxis=44&rssi=-60").status, 404) << id;
    const std::int64_t now = unix_stamp({2026, 3, 1, 12, 0, 0, 0});
    // The fixture's clock stands still at 12:00:00, so a window of a minute to either side surely
    // holds the one reading, however long the requests take.
    const std::string range = "?from=" + std::to_string(now - 60) + "&to=" + std::to_string(now + 60);
    for (const auto& [id, base, left] : sensors) {
        const auto island = f.get("/" + base + "chart-data" + range);
        const auto csv = f.get("/" + base + "chart-data.csv" + range);
        ASSERT_EQ(island.status, 200) << base;
        ASSERT_EQ(csv.status, 200) << base;
        // The brackets on both sides of the value make this a check that the series holds this
        // reading alone; a second value from another file would break the match.
        EXPECT_NE(island.body.find("\"co2\":[" + left + "]"), std::string::npos) << base << island.body;
        // The whole text is compared, so an extra row, another column order or a bare LF as line
        // end fails as well.
        EXPECT_EQ(csv.body, "time,co2 (ppm),humidity (%),signal (dBm)\r\n2026-03-01T12:00:00," + left + ",44,-60\r\n")
            << base;
        const auto page = f.get("/" + base + "HighChart.htm");
        EXPECT_NE(page.body.find("{\"t\":" + std::to_string(now) + ",\"co2\":" + left + ",\"hum\":44,"), std::string::npos)
            << base;
    }
}

// The Bedroom gets two readings, the first sensor one and the other rooms none, which covers the
// three shapes an entry can take: several recent values, a single one, and nulls with an empty
// list.
TEST(rooms, the_overview_has_every_sensors_latest_values_and_no_device_id) {
    RoomsFolder f(three_rooms);
    ASSERT_EQ(f.get("/?id=bed-1&leftaxis=777&rightaxis=41.5&rssi=-50").status, 404);
    ASSERT_EQ(f.get("/?id=bed-1&leftaxis=1650&rightaxis=42&rssi=-50").status, 404);
    ASSERT_EQ(f.get("/?id=co2_sensor&leftaxis=640&rightaxis=39&rssi=-50").status, 404);
    const auto a = f.get("/rooms.json");
    EXPECT_EQ(a.status, 200);
    const std::string now = std::to_string(unix_stamp({2026, 3, 1, 12, 0, 0, 0}));
    // The body is compared whole, which also fixes the order: the first sensor, then the rooms as
    // their sections stand in the settings file. The newest Bedroom value, 1650, is its co2, while
    // recent runs from old to new as [777,1650]. The times equal now because the clock does not
    // move.
    EXPECT_EQ(a.body, "{\"now\":" + now + ",\"stale_seconds\":600,\"alert_ppm\":1400,\"bands\":[{\"name\":\"good\","
                      "\"below\":800},{\"name\":\"fair\",\"below\":1400},{\"name\":\"poor\",\"below\":null}],\"co2_title\":\"CO2 (ppm)\","
                      "\"humidity_title\":\"Humidity \\u0025\",\"rooms\":["
                      "{\"name\":\"Main room\",\"page\":\"HighChart.htm\",\"time\":" + now +
                      ",\"co2\":640,\"humidity\":39,\"recent\":[640]},"
                      "{\"name\":\"Bedroom\",\"page\":\"rooms/bedroom/HighChart.htm\",\"time\":" + now +
                      ",\"co2\":1650,\"humidity\":42,\"recent\":[777,1650]},"
                      "{\"name\":\"Office\",\"page\":\"rooms/office/HighChart.htm\",\"time\":null,\"co2\":null,"
                      "\"humidity\":null,\"recent\":[]},"
                      "{\"name\":\"Kids' Room\",\"page\":\"rooms/kids-room/HighChart.htm\",\"time\":null,\"co2\":null,"
                      "\"humidity\":null,\"recent\":[]}]}");
    EXPECT_EQ(a.body.find("bed-1"), std::string::npos);
    // "Room Name" names the first sensor, not its chart title.
    f.engine->state.settings.set_title("Air at home");
    // The title was changed just before, so an overview that took the chart title for the name
    // would say "Air at home" here.
    f.engine->state.settings.set_room_name("Living Room");
    EXPECT_NE(f.get("/rooms.json").body.find("{\"name\":\"Living Room\",\"page\":\"HighChart.htm\""), std::string::npos);
    const auto page = f.get("/Rooms.htm");
    EXPECT_EQ(page.status, 200);
    EXPECT_EQ(page.body, f.text_of(f.dir / "js" / "aerolyn-rooms.htm"));
}

TEST(rooms, the_overview_after_a_start_shows_what_the_files_hold) {
    RoomsFolder f(three_rooms);
    ASSERT_EQ(f.get("/?id=kids&leftaxis=901&rightaxis=40&rssi=-1").status, 404);
    ASSERT_EQ(f.get("/?id=kids&leftaxis=902&rightaxis=41&rssi=-1").status, 404);
    const std::string before = f.get("/rooms.json").body;
    // Replacing the engine is the restart. From here on f.notices must not be used, since the
    // object belonged to the old engine, and f.set_clock no longer has an effect, since the new
    // engine gets its own clock. f.get goes on working because it asks the current engine for its
    // port each time.
    f.engine = std::make_unique<Engine>(f.dir / "aerolyn-server");
    // The clock is set before the settings are loaded, in the same order as in the fixture, and to
    // the same moment, or the "now" in the overview would differ from the one in before.
    f.engine->state.clock = [] { return LocalDateTime{2026, 3, 1, 12, 0, 0, 0}; };
    f.engine->load_settings();
    f.engine->server.start(0);
    EXPECT_EQ(f.get("/rooms.json").body, before);
    // The comparison above would also hold if both overviews lacked the readings; this shows that
    // the first one had them.
    EXPECT_NE(before.find("\"co2\":902,\"humidity\":41,\"recent\":[901,902]"), std::string::npos) << before;
}

// Lines whose values are no numbers by the stored line's rule ("1e3", a "," mark) are passed
// over alike by the overview and the figures restored at start.
TEST(rooms, after_a_start_the_overview_and_the_figures_take_the_same_last_reading) {
    RoomsFolder f(room_sections({{"Bedroom", "bed-1"}}));
    const std::int64_t t = unix_stamp({2026, 3, 1, 11, 58, 0, 0});
    // Three lines, of which only the first has numbers throughout. The second fails in its CO2
    // value and the third in its humidity, so the last reading is 900 at t. Taking 1e3 as a number
    // would give 1000, and looking at the CO2 field alone would give 1200.
    write_bytes(f.room_data("bedroom"), std::to_string(t) + ";900;40;-60\r\n" + std::to_string(t + 30) + ";1e3;41;-60\r\n" +
                                            std::to_string(t + 60) + ";1200;45,3;-60\r\n");
    f.engine = std::make_unique<Engine>(f.dir / "aerolyn-server");
    f.engine->state.clock = [] { return LocalDateTime{2026, 3, 1, 12, 0, 0, 0}; };
    f.engine->load_settings();
    f.engine->server.start(0);
    const std::string overview = f.get("/rooms.json").body;
    EXPECT_NE(overview.find("\"time\":" + std::to_string(t) + ",\"co2\":900,\"humidity\":40,\"recent\":[900]"),
              std::string::npos)
        << overview;
    // The figure is restored separately from the overview, so it is asked for too: both have to
    // settle on the 900 of the first line.
    EXPECT_EQ(sample_value(f.get("/metrics").body, "aerolyn_co2_ppm{room=\"Bedroom\"}"), "900");
}

TEST(rooms, a_reading_of_no_room_is_refused_as_without_rooms) {
    // An unknown id, a known one in other letter case, and no id at all: ids are compared exactly,
    // so none of them finds the room bed-1.
    RoomsFolder f(three_rooms);
    for (const char* target : {"/?id=bed-2&leftaxis=800&rightaxis=45&rssi=-60", "/?id=Bed-1&leftaxis=800&rightaxis=45&rssi=-60",
                               "/?leftaxis=800&rightaxis=45&rssi=-60"}) {
        const auto a = f.get(target);
        EXPECT_EQ(a.status, 404) << target;
        // The empty body is what tells a refusal from a stored reading, as both are answered 404.
        EXPECT_EQ(a.body, "") << target;
    }
    // A refused reading must not even create a file, neither in a room's folder nor for the first
    // sensor.
    for (const char* folder : {"bedroom", "office", "kids-room"}) EXPECT_EQ(f.text_of(f.room_data(folder)), "(missing)");
    EXPECT_EQ(f.text_of(f.engine->state.paths.DataFile), "(missing)");
}

// The same first-sensor readings, with and without rooms (whose readings come in between): the
// first sensor's answers and files are the same bytes.
TEST(rooms, the_first_sensors_answers_and_files_are_those_of_a_run_without_rooms) {
    // The trim minute matches the TrimTime of 03:00:00 that the fixture writes. With its TrimDays
    // of 2 the limit lies three days back, at 1 March 03:00, so the readings of day1 at noon stay
    // in the file.
    const LocalDateTime day1{2026, 3, 1, 12, 0, 0, 0}, trim_minute{2026, 3, 4, 3, 0, 0, 0};
    // Plays the same requests and clock steps in a fresh folder and returns the resulting texts by
    // name. An empty rooms string gives the folder without rooms, and the clock is set by hand so
    // that the stamps in both runs are equal.
    auto run = [&](const std::string& rooms) {
        RoomsFolder f(rooms, day1);
        EXPECT_EQ(f.load_failure, "");
        f.engine->state.settings.set_trim_data(true);
        std::string answers;
        for (int i = 0; i < 6; ++i) {
            // Readings 0 to 2 are stored on 1 March and 3 to 5 on 3 March, so the files cover more
            // than one day.
            if (i == 3) f.set_clock({2026, 3, 3, 12, 0, 0, 0});
            const auto a = f.get("/HighChart.htm?id=co2_sensor&leftaxis=" + std::to_string(700 + i) + "&rightaxis=45.5&rssi=-61");
            answers += std::to_string(a.status) + "\n" + a.body + "\n";
            // The rooms' answers are checked here but left out of answers, which has to stay
            // comparable with the run that has no rooms.
            if (!rooms.empty()) {
                EXPECT_EQ(f.get("/?id=bed-1&leftaxis=900&rightaxis=40&rssi=-1").status, 404);
                EXPECT_EQ(f.get("/?id=kids&leftaxis=901&rightaxis=40&rssi=-1").status, 404);
            }
        }
        answers += f.get("/?id=co2_sensor&leftaxis=1&rightaxis=45&rssi=-61").body + "\n";
        f.set_clock(trim_minute);
        f.engine->minute_tick();
        std::map<std::string, std::string> files;
        for (const char* name : {"Data/HCData.txt", "Data/HCData.bak", "Data/HCData.txtBAK", "HighChart.htm", "Log.txt"})
            files[name] = f.text_of(f.dir / name);
        // The answers go into the map under a name of their own, so the loop at the end compares
        // them just like a file.
        files["answers"] = answers;
        return files;
    };
    const auto without = run(""), with = run(three_rooms);
    // A missing file is recorded as "(missing)" and would compare equal in both runs. These two
    // checks make sure that the trim really ran and wrote its log and its copy.
    EXPECT_NE(without.at("Log.txt"), "(missing)");
    EXPECT_NE(without.at("Data/HCData.txtBAK"), "(missing)");
    for (const auto& [name, bytes] : without) EXPECT_EQ(with.at(name), bytes) << name;
}

TEST(rooms, the_daily_trim_trims_every_rooms_file_at_the_same_minute) {
    // The clock starts right at the configured trim time, so the first tick is already due to
    // trim.
    RoomsFolder f(three_rooms, {2026, 3, 10, 3, 0, 0, 0});
    f.engine->state.settings.set_trim_data(true);
    const std::int64_t now = unix_stamp({2026, 3, 10, 3, 0, 0, 0});
    const std::int64_t limit = now - 3 * SecondsPerDay;  // two days kept, and one more
    // The two oldest lines sit on either side of the limit: a stamp one second before it goes, and
    // a stamp equal to it stays. An off-by-one in the comparison changes the file.
    const std::string old_line = std::to_string(limit - 1) + ";600;40;-60\r\n";
    const std::string kept = std::to_string(limit) + ";610;41;-60\r\n" + std::to_string(now - 60) + ";620;42;-60\r\n";
    for (const char* folder : {"bedroom", "office", "kids-room"}) {
        fs::create_directories(f.room_data(folder).parent_path());
        write_bytes(f.room_data(folder), old_line + kept);
    }
    write_bytes(f.engine->state.paths.DataFile, old_line + kept);
    f.engine->minute_tick();
    f.engine->minute_tick();  // the same minute again: no second trim
    // One entry each, in the first sensor's words.
    const std::string log_text = f.text_of(f.dir / "Log.txt");
    // The ending gives the wording and the time, and the line count shows that the second tick
    // added nothing.
    EXPECT_TRUE(log_text.ends_with(" 03:00:00  DataFile trimmed.\r\n") && split_lines(log_text).size() == 1) << log_text;
    for (const char* folder : {"bedroom", "office", "kids-room"}) {
        EXPECT_EQ(f.text_of(f.room_data(folder)), kept) << folder;
        // The copy holds the file as it was before the trim, old line included. A second trim in
        // the same minute would have had only the trimmed text to copy.
        EXPECT_EQ(f.text_of(f.dir / "Data" / folder / "HCData.txtBAK"), old_line + kept) << folder;
        EXPECT_EQ(f.text_of(f.dir / "Data" / folder / "Log.txt"), log_text) << folder;
    }
    EXPECT_EQ(f.text_of(f.engine->state.paths.DataFile), kept);
    // The trimmed room goes on taking readings behind its trim, and its page follows.
    EXPECT_EQ(f.get("/?id=office-7&leftaxis=1234&rightaxis=45&rssi=-60").status, 404);
    EXPECT_EQ(left_texts(f.text_of(f.room_data("office"))), (std::vector<std::string>{"610", "620", "1234"}));
    EXPECT_NE(f.get("/rooms/office/HighChart.htm").body.find("1234"), std::string::npos);
}

TEST(rooms, a_room_whose_file_refuses_the_line_is_answered_500_and_keeps_its_file) {
    RoomsFolder f(three_rooms);
    ASSERT_EQ(f.get("/?id=office-7&leftaxis=800&rightaxis=45&rssi=-60").status, 404);
    const std::string before = f.text_of(f.room_data("office"));
    {
        // The fault hits writes to the Office's file only and ends with this block, so the later
        // reading 804 meets a disk that takes lines again.
        testing::FaultGuard fault(testing::fail_at("write", f.room_data("office"), ENOSPC));
        const auto a = f.get("/?id=office-7&leftaxis=801&rightaxis=45&rssi=-60");
        EXPECT_EQ(a.status, 500);
        // The sender is told the file and the system's reason, but not the device id, which the
        // next check looks for.
        EXPECT_TRUE(testing::contains(a.body, {"HCData.txt", "No space left on device"})) << a.body;
        EXPECT_EQ(a.body.find("office-7"), std::string::npos);
        // The other rooms and the first sensor are not held up by it.
        EXPECT_EQ(f.get("/?id=bed-1&leftaxis=802&rightaxis=45&rssi=-60").status, 404);
        EXPECT_EQ(f.get("/?id=co2_sensor&leftaxis=803&rightaxis=45&rssi=-60").status, 404);
    }
    // Byte equality shows that the refused line left no part of itself behind, which would
    // otherwise run into the next reading stored.
    EXPECT_EQ(f.text_of(f.room_data("office")), before);
    EXPECT_EQ(left_texts(f.text_of(f.room_data("bedroom"))), (std::vector<std::string>{"802"}));
    EXPECT_EQ(f.get("/?id=office-7&leftaxis=804&rightaxis=45&rssi=-60").status, 404);
    EXPECT_EQ(left_texts(f.text_of(f.room_data("office"))), (std::vector<std::string>{"800", "804"}));
}

// A reload may route the rooms again while their readings arrive: each request goes on with the
// routes, folders and figures it found, so none is lost, refused or served from the wrong place.
TEST(rooms, rooms_routed_again_while_readings_arrive_lose_no_reading_page_or_figure) {
    // One thread replaces the routes over and over while six senders store readings and fetch the
    // page. Senders and router depend on each other through the counters, so the order in which
    // they are ended matters.
    RoomsFolder f(room_sections({{"Bedroom", "bed-1"}}));
    ASSERT_EQ(f.load_failure, "");
    // This reading makes the room's page exist before the flood, so that any page request without
    // a 200 counts as a failure. It is also the one added to acknowledged in the sums at the end.
    ASSERT_EQ(f.get("/?id=bed-1&leftaxis=999&rightaxis=45&rssi=-60").status, 404);
    constexpr int senders = 6, min_rounds = 5, overlaps_wanted = 50;
    std::atomic<int> in_flight{0}, overlaps{0}, unexpected{0}, acknowledged{0};
    std::atomic<bool> stop{false};
    std::thread router([&] {
        while (!stop) {
            // Routing with no request under way would prove nothing, so the router spins until
            // there is one. A call counts as an overlap only if requests are in flight after it as
            // well.
            if (in_flight == 0) continue;
            f.engine->route_rooms();
            if (in_flight > 0) ++overlaps;
        }
    });
    std::vector<std::thread> flood;
    for (int t = 0; t < senders; ++t)
        flood.emplace_back([&, t] {
            // The senders do at least five rounds and then go on until 50 overlaps have been seen,
            // so the test does not depend on how fast the machine is.
            for (int round = 0; round < min_rounds || overlaps < overlaps_wanted; ++round) {
                // Raised before the reading and lowered after the page, so that both requests lie
                // in the span the router looks at.
                ++in_flight;
                const std::string left = std::to_string(1000 + t * 1000 + round);
                const auto a = f.get("/?id=bed-1&leftaxis=" + left + "&rightaxis=45&rssi=-60");
                const auto page = f.get("/rooms/bedroom/HighChart.htm");
                --in_flight;
                if (a.body == "\"Aerolyn\" received: bed-1,  " + left + ",   45" && page.status == 200)
                    ++acknowledged;
                else
                    ++unexpected;
            }
        });
    // The senders have to be joined while the router still runs: only the router raises overlaps,
    // and without it they could loop for ever.
    for (auto& t : flood) t.join();
    // Counted before the router stops: the routes were replaced while requests ran.
    EXPECT_GE(overlaps, overlaps_wanted);
    stop = true;
    router.join();
    EXPECT_EQ(unexpected, 0);
    EXPECT_EQ(left_texts(f.text_of(f.room_data("bedroom"))).size(), static_cast<std::size_t>(acknowledged + 1));
    // The stored count has to survive the routing as well; figures begun anew with each new set of
    // routes would give less than the number of lines in the file.
    EXPECT_EQ(testing::sample_value(f.get("/metrics").body, "aerolyn_readings_stored_total{room=\"Bedroom\"}"),
              std::to_string(acknowledged + 1));
}

TEST(rooms, metrics_carry_each_rooms_figures_by_its_name_and_the_first_sensors_as_without_rooms) {
    // A name with quotes, which the exposition format must escape.
    RoomsFolder f(room_sections({{"Bedroom", "bed-1"}, {"Mum's \"Den\"", "den"}, {"Office", "office-7"}}));
    ASSERT_EQ(f.load_failure, "");
    // Each sensor gets its own mix: the first one a good reading, the Bedroom a good one and one
    // with an implausible humidity of 100, the Den one with a signal that is no number and one
    // with the CO2 text 9x. The last belongs to nobody. All are answered 404, so only the figures
    // tell them apart.
    for (const char* target : {"/?id=co2_sensor&leftaxis=640&rightaxis=38.5&rssi=-71", "/?id=bed-1&leftaxis=1520&rightaxis=52&rssi=-80",
                               "/?id=bed-1&leftaxis=1530&rightaxis=100&rssi=-80", "/?id=den&leftaxis=910&rightaxis=44&rssi=weak",
                               "/?id=den&leftaxis=9x&rightaxis=44&rssi=-1", "/?id=stranger&leftaxis=900&rightaxis=44&rssi=-1"})
        ASSERT_EQ(f.get(target).status, 404) << target;
    {
        // With its only write failing, the Office has one append failure, no stored reading and
        // hence no CO2 figure. It also leaves the empty data file that matters at the restart
        // below.
        testing::FaultGuard fault(testing::fail_at("write", f.room_data("office"), ENOSPC));
        ASSERT_EQ(f.get("/?id=office-7&leftaxis=800&rightaxis=45&rssi=-60").status, 500);
    }
    const std::string body = f.get("/metrics").body;
    const std::string bed = "{room=\"Bedroom\"}", den = "{room=\"Mum's \\\"Den\\\"\"}", office = "{room=\"Office\"}";
    struct Sample {
        std::string series, value;
    };
    // The Bedroom stays at 1520 and 52 although 1530 and 100 came later: a refused reading changes
    // the refusal count and not the latest values.
    const std::vector<Sample> samples{
        // The first sensor's, unlabelled as without rooms.
        {"aerolyn_co2_ppm", "640"},
        {"aerolyn_humidity_percent", "38.5"},
        {"aerolyn_signal_dbm", "-71"},
        {"aerolyn_readings_stored_total", "1"},
        {"aerolyn_readings_refused_total{reason=\"other_id\"}", "1"},
        {"aerolyn_append_failures_total", "0"},
        {"aerolyn_sensor_quiet", "0"},
        {"aerolyn_co2_ppm" + bed, "1520"},
        {"aerolyn_humidity_percent" + bed, "52"},
        {"aerolyn_signal_dbm" + bed, "-80"},
        {"aerolyn_readings_stored_total" + bed, "1"},
        {"aerolyn_readings_refused_total{reason=\"implausible\",room=\"Bedroom\"}", "1"},
        {"aerolyn_co2_ppm" + den, "910"},
        {"aerolyn_readings_refused_total{reason=\"not_a_number\",room=\"Mum's \\\"Den\\\"\"}", "1"},
        {"aerolyn_readings_stored_total" + office, "0"},
        {"aerolyn_append_failures_total" + office, "1"},
        {"aerolyn_sensor_quiet" + office, "0"},
    };
    for (const auto& [series, value] : samples) EXPECT_EQ(sample_value(body, series), value) << series << "\n" << body;
    // No reading stored, no made-up values; a signal that is no number, none either.
    EXPECT_EQ(body.find("aerolyn_co2_ppm" + office), std::string::npos);
    EXPECT_EQ(body.find("aerolyn_signal_dbm" + den), std::string::npos);
    // A room is found by its id, so refusals for another id or an overlong text are the first sensor's.
    EXPECT_EQ(body.find("reason=\"other_id\",room="), std::string::npos);
    // The Den's id is looked for with its quotes, since the bare letters could occur inside
    // another word; the room's own name has a capital D and does not match.
    for (const char* id : {"bed-1", "office-7", "\"den\""}) EXPECT_EQ(body.find(id), std::string::npos) << id;
    const auto check = testing::promtool_check(body);
    EXPECT_EQ(check.status, 0) << check.output << body;

    // After a restart each room's latest stored reading is shown again.
    f.engine = std::make_unique<Engine>(f.dir / "aerolyn-server");
    f.engine->prepare_folders();
    // The office's file was made but took no line: a page of no readings is a start-up error.
    EXPECT_THROW(f.engine->load_settings(), std::exception);
    // The server is started although loading threw, and the figures below show that the other
    // sensors' latest readings were restored in spite of the Office's empty file.
    f.engine->server.start(0);
    const std::string again = f.get("/metrics").body;
    EXPECT_EQ(sample_value(again, "aerolyn_co2_ppm"), "640");
    EXPECT_EQ(sample_value(again, "aerolyn_co2_ppm" + bed), "1520");
    EXPECT_EQ(sample_value(again, "aerolyn_signal_dbm" + bed), "-80");
    EXPECT_EQ(sample_value(again, "aerolyn_co2_ppm" + den), "910");
    EXPECT_EQ(again.find("aerolyn_co2_ppm" + office), std::string::npos);
}

TEST(rooms, a_room_gone_quiet_or_failing_to_store_is_named_once_per_change) {
    RoomsFolder f(three_rooms);
    // This tick fixes the moment from which the silence of a sensor without any reading is
    // counted; the notice names it as 12:00.
    f.engine->minute_tick();  // listening from 12:00
    f.set_clock({2026, 3, 1, 12, 5, 0, 0});
    // The Office is left out on purpose. By 12:11 it has been silent for eleven minutes and the
    // others for six, so it alone is past the limit.
    for (const char* id : {"co2_sensor", "bed-1", "kids"})
        ASSERT_EQ(f.get(std::string("/?id=") + id + "&leftaxis=700&rightaxis=45&rssi=-60").status, 404);
    f.set_clock({2026, 3, 1, 12, 10, 0, 0});
    f.engine->minute_tick();
    f.set_clock({2026, 3, 1, 12, 11, 0, 0});
    f.engine->minute_tick();
    // Two ticks with the Office silent give one notice, as only the change is told. take also
    // empties the list, so the later check sees just what follows.
    EXPECT_EQ(f.notices->take(), std::vector<std::string>{"! Office: no reading since 12:00"});
    EXPECT_EQ(sample_value(f.get("/metrics").body, "aerolyn_sensor_quiet{room=\"Office\"}"), "1");
    EXPECT_EQ(sample_value(f.get("/metrics").body, "aerolyn_sensor_quiet{room=\"Bedroom\"}"), "0");

    ASSERT_EQ(f.get("/?id=office-7&leftaxis=700&rightaxis=45&rssi=-60").status, 404);
    {
        testing::FaultGuard fault(testing::fail_at("write", f.room_data("bedroom"), ENOSPC));
        // Two failures in a row, and two successes after them, so that a notice per request
        // instead of per change would bring more than the three texts expected.
        for (int i = 0; i < 2; ++i) ASSERT_EQ(f.get("/?id=bed-1&leftaxis=701&rightaxis=45&rssi=-60").status, 500);
    }
    ASSERT_EQ(f.get("/?id=bed-1&leftaxis=702&rightaxis=45&rssi=-60").status, 404);
    ASSERT_EQ(f.get("/?id=bed-1&leftaxis=703&rightaxis=45&rssi=-60").status, 404);
    const std::vector<std::string> told = f.notices->take();
    ASSERT_EQ(told.size(), 3u) << ::testing::PrintToString(told);
    // The leading blanks come from the fixture's Notices, which puts "! " before trouble and two
    // spaces before good news.
    EXPECT_EQ(told[0], "  Office: readings again");
    EXPECT_TRUE(told[1].starts_with("! Bedroom: readings cannot be stored: ") && testing::contains(told[1], {"No space left on device"}))
        << told[1];
    EXPECT_EQ(told[2], "  Bedroom: readings are stored again");
    for (const std::string& text : told) EXPECT_EQ(text.find("bed-1"), std::string::npos) << text;
    EXPECT_EQ(sample_value(f.get("/metrics").body, "aerolyn_sensor_quiet{room=\"Office\"}"), "0");
}

TEST(rooms, a_broken_room_section_turns_that_room_off_and_every_other_room_runs) {
    // Of these sections Bedroom and Kids' Room are sound. Office repeats the Bedroom's id, Den has
    // an empty one, and "Rooms Attic" is not a section name the program knows.
    RoomsFolder f(room_sections({{"Bedroom", "bed-1"}, {"Office", "bed-1"}, {"Den", ""}, {"Kids' Room", "kids"}}) +
                  "\r\n[Rooms Attic]\r\nDeviceID=attic\r\n");
    EXPECT_EQ(f.load_failure, "");
    // The first sensor stands at index 0 and the rooms that run follow in the order of the file,
    // without gaps for those turned off.
    ASSERT_EQ(f.engine->sensors.size(), 3u);
    EXPECT_EQ(f.engine->sensors[1]->setting().name, "Bedroom");
    EXPECT_EQ(f.engine->sensors[2]->setting().name, "Kids' Room");
    const std::vector<std::string> told = f.notices->take();
    // The unknown section is told first although it stands last in the file; the rooms turned off
    // follow in file order. The list is compared whole, so wording and order both count.
    const std::vector<std::string> expected = {
        "! [Rooms Attic] in the settings file is no section the program reads: a room's section is [Room <name>]",
        "! \"DeviceID\" of [Room Office] is the same as \"DeviceID\" of [Room Bedroom]: each sensor needs its own; the room "
        "Office is off",
        "! \"DeviceID\" of [Room Den] is missing or empty; the room Den is off"};
    EXPECT_EQ(told, expected);
    EXPECT_EQ(f.engine->room_problems.size(), 3u);
    // The rooms that run take their readings; the first sensor goes on.
    for (const char* id : {"bed-1", "kids", "co2_sensor"})
        EXPECT_EQ(f.get(std::string("/?id=") + id + "&leftaxis=800&rightaxis=45&rssi=-60").status, 404) << id;
    EXPECT_EQ(left_texts(f.text_of(f.room_data("bedroom"))), (std::vector<std::string>{"800"}));
    EXPECT_EQ(left_texts(f.text_of(f.room_data("kids-room"))), (std::vector<std::string>{"800"}));
    EXPECT_EQ(left_texts(f.text_of(f.engine->state.paths.DataFile)), (std::vector<std::string>{"800"}));
    // The id bed-1 stays with the Bedroom, which came first; the Office, being off, gets no file
    // from the same reading.
    EXPECT_EQ(f.text_of(f.room_data("office")), "(missing)");
    EXPECT_EQ(f.get("/?id=attic&leftaxis=800&rightaxis=45&rssi=-60").body, "");
}

// A handler stuck on any sensor's data file, a room's as much as the first sensor's, starves the
// watchdog; once it is free the program answers again.
TEST(rooms, the_program_answers_the_watchdog_only_while_every_sensors_data_lock_comes_free) {
    RoomsFolder f(room_sections({{"Bedroom", "bed-1"}, {"Office", "off-2"}}));
    ASSERT_EQ(f.engine->sensors.size(), 3u);
    EXPECT_TRUE(f.engine->answers_within(std::chrono::milliseconds(2000)));
    for (const auto& sensor : f.engine->sensors) {
        const std::string which = sensor->setting().name.empty() ? "first sensor" : sensor->setting().name;
        {
            // Holding the lock here plays the stuck handler. One sensor's lock is enough for the
            // answer to be no, even though the other two are free.
            std::lock_guard held(*sensor->site().DataLock);
            EXPECT_FALSE(f.engine->answers_within(std::chrono::milliseconds(200))) << which;
        }
        // Asked only after the block has released the lock. The limit is ten times the one above,
        // so that a slow machine does not look like a stuck one.
        EXPECT_TRUE(f.engine->answers_within(std::chrono::milliseconds(2000))) << which;
    }
}

}  // namespace
}  // namespace aerolyn
