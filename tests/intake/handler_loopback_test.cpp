// The device protocol and file serving through the real server over loopback: readings taken,
// stored or not, the answers per method, the paths that must stay inside the program folder.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <ctime>

#include "http/http_date.h"
#include "server_fixture.h"
#include "support/fault_guard.h"

using namespace aerolyn;
using namespace aerolyn::testing;

namespace {

// The page a POST for a missing file gets. A HEAD sends no body but states this page's size, and a
// GET gets neither, so the tests below compare against the exact bytes and the length.
const std::string ErrorPage = "<html><head><title>Error</title></head><body><h1>Not Found</h1></body></html>";

// GoogleTest builds a new Handler, and with it a new ServerFixture, for each test. The line counts
// below rely on that: they start from a data file without readings, and settings changed in one
// test do not carry over to the next.
class Handler : public ::testing::Test {
protected:
    ServerFixture f;
};

}  // namespace

// Follows one reading to each place it must reach: the answer, the current values, the event for
// the window and the line in the data file. The 404 is the normal answer here, since "/" names no
// file to serve, and the confirmation travels as its body.
TEST_F(Handler, takes_a_reading_of_the_device_and_answers_404_with_the_confirmation) {
    auto a = f.get(Reading812);
    EXPECT_EQ(a.status_line, "HTTP/1.1 404 Not Found");
    EXPECT_EQ(a.header("connection"), "close");
    EXPECT_EQ(a.header("content-type"), "text/html");
    // The gaps are part of the expected bytes: two blanks before the left text and three before
    // the right one, 44 bytes in all.
    const std::string body = "\"Aerolyn\" received: co2_sensor,  812,   45.3";
    EXPECT_EQ(a.body, body);
    EXPECT_EQ(a.header("content-length"), std::to_string(body.size()));

    CurrentValues r = f.state.reading.get();
    EXPECT_EQ(r.LeftText, "812");
    EXPECT_EQ(r.RightText, "45.3");
    EXPECT_EQ(r.RssiText, "-67");
    EXPECT_EQ(r.LeftValue, 812.0f);
    // Compared exactly, so the text must be converted to the float nearest to 45.3, the same one
    // the literal gives.
    EXPECT_EQ(r.RightValue, 45.3f);
    EXPECT_EQ(f.events.arrived(), (std::vector<std::pair<std::string, std::string>>{{"812", "45.3"}}));
    auto lines = split_lines(f.data());
    ASSERT_EQ(lines.size(), 1u);
    // The stamp before the first ";" changes with the time of the run, so the comparison starts at
    // that ";".
    EXPECT_EQ(lines[0].substr(lines[0].find(';')), ";812;45.3;-67");
}

TEST_F(Handler, another_id_changes_nothing_and_stores_nothing) {
    f.get(Reading812);
    // Differs from the configured id in case alone, which shows that ids are compared
    // case-sensitively. The values would be plausible, so nothing but the id can keep them from
    // being stored.
    auto a = f.get("/?id=CO2_Sensor&leftaxis=999&rightaxis=50&rssi=-1");
    EXPECT_EQ(a.status, 404);
    EXPECT_EQ(a.body, "");
    EXPECT_FALSE(a.header("content-length"));
    EXPECT_EQ(f.state.reading.get().LeftText, "812");
    EXPECT_EQ(f.events.arrived().size(), 1u);
    EXPECT_EQ(f.data_lines(), 1u);
}

TEST_F(Handler, serves_the_chart_page_and_runs_the_store_step_only_with_parameters) {
    const std::string page = "<html>chart</html>";
    write_bytes(f.state.paths.ChartFile, page);
    // Puts one line in the data file first. A page request that wrongly stored again would then
    // show as a second line.
    f.get(Reading812);

    auto plain = f.get("/HighChart.htm");
    EXPECT_EQ(plain.status_line, "HTTP/1.1 200 OK");
    EXPECT_EQ(plain.header("content-type"), "text/html");
    EXPECT_EQ(plain.header("content-length"), std::to_string(page.size()));
    EXPECT_EQ(plain.body, page);
    EXPECT_EQ(f.data_lines(), 1u);

    // A browser's cache-buster is no reading.
    EXPECT_EQ(f.get("/HighChart.htm?v=2").body, page);
    EXPECT_EQ(f.data_lines(), 1u);

    // With a reading, nothing but the file follows the head.
    auto reading = f.get("/HighChart.htm?id=co2_sensor&leftaxis=900&rightaxis=40&rssi=-50");
    EXPECT_EQ(reading.status, 200);
    // The same reading sent to "/" would be echoed in the answer. Here the body must equal the
    // page, so no confirmation is appended to a file that was found.
    EXPECT_EQ(reading.body, page);
    EXPECT_EQ(f.state.reading.get().LeftText, "900");
    EXPECT_EQ(f.data_lines(), 2u);
}

TEST_F(Handler, answers_a_missing_file_per_method) {
    auto get = f.get("/missing.htm");
    EXPECT_EQ(get.status_line, "HTTP/1.1 404 Not Found");
    EXPECT_EQ(get.body, "");
    // Without a length the client learns the end of the answer from the closed connection.
    EXPECT_FALSE(get.header("content-length"));

    auto post = f.send("POST /missing.htm HTTP/1.1\r\nContent-Length: 0\r\n\r\n");
    EXPECT_EQ(post.status, 404);
    EXPECT_EQ(post.body, ErrorPage);
    EXPECT_EQ(post.header("content-length"), std::to_string(ErrorPage.size()));

    auto head = f.send("HEAD /missing.htm HTTP/1.1\r\n\r\n");
    EXPECT_EQ(head.status, 404);
    // A HEAD states the length of the body that the error page would have, though it sends none.
    EXPECT_EQ(head.header("content-length"), std::to_string(ErrorPage.size()));
    EXPECT_EQ(head.body, "");  // a HEAD answer carries no body
}

// A file's answer carries Date, Last-Modified and a strong ETag; a GET or HEAD that names either
// as its condition gets 304 while the file is unchanged, and the file again once it changed.
TEST_F(Handler, answers_an_unchanged_file_304_by_its_tag_or_time) {
    const std::string page = "<html>chart</html>";
    write_file_atomic(f.state.paths.ChartFile, page);
    const auto first = f.get("/HighChart.htm");
    ASSERT_EQ(first.status, 200);
    // A missing header becomes an empty text, which must then fail to parse, so the assertion
    // below covers an absent date as well as a malformed one.
    const auto date = parse_http_date(first.header("date").value_or(""));
    ASSERT_TRUE(date) << first.raw;
    // Five seconds of slack let the clock move on between the answer and this line without failing
    // the test.
    EXPECT_LE(std::abs(*date - std::time(nullptr)), 5);
    const std::string tag = first.header("etag").value_or(""), modified = first.header("last-modified").value_or("");
    // A strong tag starts with the quote itself, while a weak one would start with W/. The size
    // check demands at least one character between the quotes.
    ASSERT_TRUE(tag.size() > 2 && tag.front() == '"' && tag.back() == '"') << first.raw;
    struct stat st {};
    ASSERT_EQ(::stat(f.state.paths.ChartFile.c_str(), &st), 0);
    EXPECT_EQ(modified, http_date(st.st_mtim.tv_sec));
    // HTTP dates count whole seconds, so one second is the smallest step that makes the file newer
    // than the condition.
    const std::string earlier = http_date(*parse_http_date(modified) - 1);

    // The conditions are raw header lines without the last line break. The loop adds it together
    // with the blank line that ends the head, so a row with two conditions carries its own break
    // between them.
    struct Case {
        std::string method, conditions;
        int status;
    };
    // A match may be the exact tag, its weak form W/ within a list, or "*". A date that cannot be
    // parsed is ignored and the file is sent. The POST names the right tag and still gets 200,
    // because conditions count for GET and HEAD alone.
    for (const Case& c : std::vector<Case>{
             {"GET", "If-None-Match: " + tag, 304},
             {"HEAD", "If-None-Match: " + tag, 304},
             {"GET", "If-None-Match: \"other\", W/" + tag, 304},
             {"GET", "If-None-Match: *", 304},
             {"GET", "If-None-Match: \"other\"", 200},
             {"GET", "If-Modified-Since: " + modified, 304},
             {"GET", "If-Modified-Since: " + earlier, 200},
             {"GET", "If-Modified-Since: yesterday", 200},
             // The tag decides when both are there.
             {"GET", "If-None-Match: \"other\"\r\nIf-Modified-Since: " + modified, 200},
             {"POST", "Content-Length: 0\r\nIf-None-Match: " + tag, 200},
         }) {
        const auto a = f.send(c.method + " /HighChart.htm HTTP/1.1\r\n" + c.conditions + "\r\n\r\n");
        EXPECT_EQ(a.status, c.status) << c.method << " " << c.conditions;
        // The tag must come with a 304 as well as with a 200, so that a client can go on using it
        // for its next request.
        EXPECT_EQ(a.header("etag"), tag) << c.conditions;
        EXPECT_TRUE(a.header("date")) << c.conditions;
        if (c.status == 304) {
            EXPECT_EQ(a.body, "") << c.conditions;
            // A length here could be taken for the size of a body that never follows.
            EXPECT_FALSE(a.header("content-length")) << c.conditions;
        } else if (c.method != "HEAD") {
            EXPECT_EQ(a.body, page) << c.conditions;
        }
    }

    // Rewritten, even to the same length at once: a new tag, so the old one gets the file.
    write_file_atomic(f.state.paths.ChartFile, "<html>CHART</html>");
    // Both pages are 18 bytes long and may be written within the same second, so neither the size
    // nor a time in whole seconds would be enough to tell them apart.
    const auto changed = f.send("GET /HighChart.htm HTTP/1.1\r\nIf-None-Match: " + tag + "\r\n\r\n");
    EXPECT_EQ(changed.status, 200);
    EXPECT_EQ(changed.body, "<html>CHART</html>");
    EXPECT_NE(changed.header("etag"), tag);
}

// A reading's answer and the empty 404 keep their bytes: no Date, no validators, never 304; every
// other answer is dated.
TEST_F(Handler, dates_every_answer_but_a_reading_s_and_the_empty_404) {
    write_file_atomic(f.state.paths.ChartFile, "<html>chart</html>");
    const std::string tag = f.get("/HighChart.htm").header("etag").value_or("");
    ASSERT_FALSE(tag.empty());
    // Comparing the raw answer pins the order of the headers and rules out any additional one,
    // which looking up single headers would not do.
    EXPECT_EQ(f.get(Reading812).raw, "HTTP/1.1 404 Not Found\r\nConnection: close\r\nContent-Type: text/html\r\n"
                                     "Content-Length: 44\r\n\r\n\"Aerolyn\" received: co2_sensor,  812,   45.3");
    EXPECT_EQ(f.get("/missing.htm").raw, "HTTP/1.1 404 Not Found\r\nConnection: close\r\nContent-Type: text/html\r\n\r\n");
    // The tag matches the file, so without the reading in the query this request would get 304.
    // With a reading it must get the full page, without a date or validators.
    const auto reading = f.send("GET /HighChart.htm?id=co2_sensor&leftaxis=900&rightaxis=40&rssi=-50 HTTP/1.1\r\n"
                                "If-None-Match: " + tag + "\r\n\r\n");
    EXPECT_EQ(reading.status, 200);
    EXPECT_EQ(reading.body, "<html>chart</html>");
    EXPECT_FALSE(reading.header("date") || reading.header("etag") || reading.header("last-modified")) << reading.raw;

    // One answer of each remaining kind seen here: the error page, its head without a body, and a
    // generated page that comes from no file.
    for (const std::string& raw : {std::string("POST /missing.htm HTTP/1.1\r\nContent-Length: 0\r\n\r\n"),
                                   std::string("HEAD /missing.htm HTTP/1.1\r\n\r\n"),
                                   std::string("GET /metrics HTTP/1.1\r\n\r\n")}) {
        const auto a = f.send(raw);
        EXPECT_TRUE(a.header("date") && parse_http_date(*a.header("date"))) << a.raw;
    }
}

// Pins the limits, which are themselves excluded: the left value must be above 10, the right one
// above 10 and below 100. So "10" is dropped and "10.0001" stored, "99.9" stored and "100"
// dropped. A left value of 99999 still passes.
TEST_F(Handler, stores_only_plausible_readings) {
    struct Case {
        const char* left;
        const char* right;
        bool stored;
    } cases[] = {
        {"812", "100", false}, {"812", "10", false},  {"10", "45", false},     {"10.0001", "45", true},
        {"812", "99.9", true}, {"812", "10.01", true}, {"99999", "50", true},
    };
    for (const auto& c : cases) {
        // Clearing the values and the file before each row makes the expected count 0 or 1,
        // independent of the rows before it. Removing a file that is not there yet is no error.
        f.state.reading.set({});
        std::filesystem::remove(f.state.paths.DataFile);
        f.get(std::string("/?id=co2_sensor&leftaxis=") + c.left + "&rightaxis=" + c.right + "&rssi=-1");
        EXPECT_EQ(f.data_lines(), c.stored ? 1u : 0u) << c.left << " " << c.right;
    }
}

TEST_F(Handler, refuses_a_reading_whose_id_or_a_text_is_longer_than_a_sensor_sends) {
    // Leading zeros keep the numbers plausible at any length.
    const std::string at_limit = std::string(ReadingTextMax - 3, '0') + "812", past = "0" + at_limit;
    // With an empty setting, requests without an id are taken, so the rows with an empty id are
    // judged by the length of their texts alone.
    f.state.settings.set_device_id("");
    // The texts sit exactly at the limit or one character past it. For the right value, "45." plus
    // ReadingTextMax - 3 digits makes ReadingTextMax characters, and one more digit is too many.
    // The last four rows each put the excess in a different field.
    struct Case {
        std::string id, left, right, rssi;
        bool stored;
    } cases[] = {
        {"", at_limit, "45", at_limit, true},
        {"", "812", "45." + std::string(ReadingTextMax - 3, '5'), "-67", true},
        {past, "812", "45", "-67", false},
        {"", past, "45", "-67", false},
        {"", "812", "45." + std::string(ReadingTextMax - 2, '5'), "-67", false},
        {"", "812", "45", past, false},
    };
    // Running totals, since the data file is not cleared between rows: they end at 2 stored lines
    // and 4 refused readings.
    std::size_t lines = 0, refused = 0;
    for (const Case& c : cases) {
        // Emptied before each row, so that an empty LeftText afterwards proves that the refused
        // request set nothing.
        f.state.reading.set({});
        auto a = f.get("/?id=" + c.id + "&leftaxis=" + c.left + "&rightaxis=" + c.right + "&rssi=" + c.rssi);
        lines += c.stored ? 1 : 0;
        refused += c.stored ? 0 : 1;
        EXPECT_EQ(f.data_lines(), lines) << c.id << " " << c.left << " " << c.right << " " << c.rssi;
        if (c.stored) continue;
        // Nothing taken: not shown, not echoed.
        EXPECT_EQ(a.status, 404);
        EXPECT_EQ(a.body, "");
        EXPECT_EQ(f.state.reading.get().LeftText, "");
    }
    // The window is told of the stored readings alone. A reading refused for its length raises no
    // event.
    EXPECT_EQ(f.events.arrived().size(), lines);
    const std::string metrics = f.get("/metrics").body;
    // The row with the overlong id is counted here too, so its length is checked before the id is
    // found not to match the setting.
    EXPECT_NE(metrics.find("aerolyn_readings_refused_total{reason=\"too_long\"} " + std::to_string(refused)),
              std::string::npos)
        << metrics;
    // A device id of ordinary length, however long for a name, matches.
    const std::string long_id = "living-room-co2-sensor-in-the-north-wing-of-the-house-by-the-window-2";
    // The setting is no longer empty, so the next request must name this id in full to be stored.
    // A shortened copy on either side would not match.
    f.state.settings.set_device_id(long_id);
    f.get("/?id=" + long_id + "&leftaxis=812&rightaxis=45&rssi=-67");
    EXPECT_EQ(f.data_lines(), lines + 1);
}

TEST_F(Handler, a_form_body_of_a_mebibyte_stores_nothing) {
    // An empty setting accepts a reading without an id, so a missing id cannot be the reason why
    // nothing is stored below.
    f.state.settings.set_device_id("");
    // The fields before the filler take 31 characters, so the body comes to exactly 1024 * 1024
    // bytes. The left and right values are plausible, which leaves the size as what sets this
    // request apart.
    const std::string body = "leftaxis=812&rightaxis=45&rssi=" + std::string(1024 * 1024 - 31, 'x');
    ASSERT_EQ(body.size(), 1024u * 1024u);
    auto a = f.send("GET / HTTP/1.1\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
                    std::to_string(body.size()) + "\r\n\r\n" + body);
    EXPECT_EQ(a.status, 404);
    EXPECT_EQ(a.body, "");
    EXPECT_EQ(f.data_lines(), 0u);
    // The sensor's next reading is stored as ever.
    f.get("/?leftaxis=812&rightaxis=45&rssi=-67");
    EXPECT_EQ(f.data_lines(), 1u);
}

// After a stored reading of the device, each request either stores its own texts as one line or
// stores nothing; no request stores a copy of the reading before it.
TEST_F(Handler, stores_each_request_s_own_texts_once_or_nothing) {
    // Collects the outcome reported for each request. The mutex lets the server report from
    // another thread while the test reads the list.
    struct Sink : ReadingSink {
        void reading_decided(const DecidedReading& r) override {
            std::lock_guard lock(mutex);
            outcomes.push_back(r.outcome);
        }
        std::vector<ReadingOutcome> take() {
            std::lock_guard lock(mutex);
            // Hands over the list and leaves an empty one behind, so the next call returns just
            // what was decided in between.
            return std::exchange(outcomes, {});
        }
        std::mutex mutex;
        std::vector<ReadingOutcome> outcomes;
    } sink;
    f.handler.protocol().add_sink(sink);
    using O = ReadingOutcome;
    // Some rows show rules beyond the plain ones. The parameters may come in any order, "12."
    // counts as a number, and a ";" in a text becomes a blank because ";" separates the fields of
    // a line. A missing left value is not_a_number, but a missing rssi is incomplete. A lone "."
    // reads as 0 and so is implausible.
    struct Case {
        std::string target;
        std::optional<O> outcome;   // none: not a reading request
        const char* stored = nullptr;  // the line's fields after the stamp
    } cases[] = {
        {"/?id=co2_sensor&leftaxis=900&rightaxis=50&rssi=-1", O::stored, ";900;50;-1"},
        {"/HighChart.htm?rssi=-2&rightaxis=50.5&leftaxis=901&id=co2_sensor", O::stored, ";901;50.5;-2"},
        {"/?id=co2_sensor&leftaxis=10.0001&rightaxis=.5e&rssi=1", O::not_a_number},
        {"/?id=co2_sensor&leftaxis=12.&rightaxis=99.9&rssi=x;y", O::stored, ";12.;99.9;x y"},
        {"/?id=dev2&leftaxis=900&rightaxis=50&rssi=-1", O::other_id},
        {"/?id=CO2_SENSOR&leftaxis=900&rightaxis=50&rssi=-1", O::other_id},
        {"/?leftaxis=900&rightaxis=50&rssi=-1", O::other_id},
        {"/?foo=bar", O::other_id},
        {"/HighChart.htm?v=2", O::other_id},
        {"/?&", O::other_id},
        {"/HighChart.htm", std::nullopt},
        {"/?", std::nullopt},
        {"/?id=co2_sensor&leftaxis=abc&rightaxis=50&rssi=-1", O::not_a_number},
        {"/?id=co2_sensor&leftaxis=-5&rightaxis=50&rssi=-1", O::not_a_number},
        {"/?id=co2_sensor&leftaxis=1e3&rightaxis=50&rssi=-1", O::not_a_number},
        {"/?id=co2_sensor&leftaxis=%20907&rightaxis=50&rssi=-1", O::not_a_number},
        {"/?id=co2_sensor&leftaxis=12,5&rightaxis=50&rssi=-1", O::not_a_number},
        {"/?id=co2_sensor&leftaxis=1.2.3&rightaxis=50&rssi=-1", O::not_a_number},
        {"/?id=co2_sensor&leftaxis=900&rightaxis=abc&rssi=-1", O::not_a_number},
        {"/?id=co2_sensor&leftaxis=NaN&rightaxis=50&rssi=-1", O::not_a_number},
        {"/?id=co2_sensor&leftaxis=" + std::string(60, '9') + "&rightaxis=50&rssi=-1", O::not_a_number},
        {"/?id=co2_sensor&rightaxis=50&rssi=-1", O::not_a_number},
        {"/?id=co2_sensor&leftaxis=900&rightaxis=100&rssi=-1", O::implausible},
        {"/?id=co2_sensor&leftaxis=10&rightaxis=50&rssi=-1", O::implausible},
        {"/?id=co2_sensor&leftaxis=.&rightaxis=50&rssi=-1", O::implausible},
        {"/?id=co2_sensor&leftaxis=900&rightaxis=50", O::incomplete},
    };
    // Each row starts from a file with one known line, ";812;45.3;-67" after the stamp. If a
    // request stored a copy of the previous reading, that line would turn up a second time.
    for (const auto& c : cases) {
        std::filesystem::remove(f.state.paths.DataFile);
        f.get(Reading812);
        // Drops the outcome of the preparing request, so that the list taken below belongs to the
        // row alone.
        sink.take();
        const auto before = f.data();
        f.get(c.target);
        const auto after = f.data();
        // The old content must still be there unchanged before the rest is cut off behind it. A
        // shorter file would make that substr throw, hence the assertion.
        ASSERT_EQ(after.substr(0, before.size()), before) << c.target;
        const auto lines = split_lines(after.substr(before.size()));
        if (c.stored) {
            ASSERT_EQ(lines.size(), 1u) << c.target;
            EXPECT_EQ(lines[0].substr(lines[0].find(';')), c.stored) << c.target;
        } else {
            // The message reads lines[0], which is sound because GoogleTest evaluates it only on
            // failure, when there is at least one line.
            EXPECT_TRUE(lines.empty()) << c.target << ": " << lines[0];
        }
        const auto outcomes = sink.take();
        // A reading request must report exactly one outcome, and a request without parameters must
        // report none at all.
        if (c.outcome) {
            EXPECT_EQ(outcomes, std::vector<O>{*c.outcome}) << c.target;
        } else {
            EXPECT_TRUE(outcomes.empty()) << c.target;
        }
    }
}

// Text and number are kept apart: the text is replaced in any case, the number only when the text
// can be converted.
TEST_F(Handler, shows_a_text_that_is_no_number_keeps_its_number_and_stores_nothing) {
    f.get(Reading812);
    auto a = f.get("/?id=co2_sensor&leftaxis=12,5&rightaxis=45&rssi=-67");
    EXPECT_EQ(a.body, "\"Aerolyn\" received: co2_sensor,  12,5,   45");
    CurrentValues r = f.state.reading.get();
    EXPECT_EQ(r.LeftText, "12,5");
    // "12,5" cannot be converted, so the 812 of the reading before stays, while the right side
    // moves on to 45 by itself.
    EXPECT_EQ(r.LeftValue, 812.0f);
    EXPECT_EQ(r.RightValue, 45.0f);
    // The window is told of the text although no line is stored for it.
    EXPECT_EQ(f.events.arrived().back().first, "12,5");
    EXPECT_EQ(f.data_lines(), 1u);

    // A lone "." is 0, which is not plausible.
    f.get("/?id=co2_sensor&leftaxis=.&rightaxis=45&rssi=-67");
    // This text does convert, so the 812 is replaced by 0. The line is then withheld by the
    // plausibility limit and not by the conversion.
    EXPECT_EQ(f.state.reading.get().LeftValue, 0.0f);
    EXPECT_EQ(f.data_lines(), 1u);
}

// A missing leftaxis behaves like an empty text: it overwrites the shown text, fails to convert
// and leaves the old number in place.
TEST_F(Handler, an_empty_left_value_sets_the_text_and_appends_nothing) {
    f.get(Reading812);
    f.get("/?id=co2_sensor&rightaxis=45&rssi=-67");
    CurrentValues r = f.state.reading.get();
    EXPECT_EQ(r.LeftText, "");
    EXPECT_EQ(r.LeftValue, 812.0f);
    EXPECT_EQ(f.data_lines(), 1u);
}

TEST_F(Handler, reads_a_point_and_never_a_comma_whatever_the_regional_separator) {
    f.get(Reading812);
    // Switches the regional separator to a comma while the server runs. The texts from the device
    // must be read with a point all the same.
    f.decimal_separator = ',';
    f.get("/?id=co2_sensor&leftaxis=700&rightaxis=50,5&rssi=-67");
    EXPECT_EQ(f.state.reading.get().RightText, "50,5");
    // "50,5" is rejected as a number, neither read as 50.5 nor cut to 50, so the right value of
    // the first reading stays.
    EXPECT_EQ(f.state.reading.get().RightValue, 45.3f);
    f.get("/?id=co2_sensor&leftaxis=700&rightaxis=52.5&rssi=-67");
    EXPECT_EQ(f.state.reading.get().RightValue, 52.5f);
    // One line from the first reading and one from "52.5". The request with the comma added none.
    EXPECT_EQ(f.data_lines(), 2u);
}

TEST_F(Handler, an_empty_device_id_takes_requests_without_an_id) {
    f.state.settings.set_device_id("");
    f.get("/?leftaxis=500&rightaxis=40&rssi=-60");
    EXPECT_EQ(f.state.reading.get().LeftText, "500");
    f.get("/?id=&leftaxis=600&rightaxis=40&rssi=-60");
    EXPECT_EQ(f.state.reading.get().LeftText, "600");
    // An empty setting is no wildcard: it matches a missing or an empty id, and a request that
    // names one is turned away.
    f.get("/?id=x&leftaxis=700&rightaxis=40&rssi=-60");
    EXPECT_EQ(f.state.reading.get().LeftText, "600");
}

TEST_F(Handler, an_empty_query_has_no_parameters_and_a_lone_ampersand_two) {
    f.get(Reading812);
    f.get("/?");
    EXPECT_EQ(f.data_lines(), 1u);
    // The ampersand separates two empty parameters, so this does count as a reading request,
    // unlike "/?". It is then turned away for its id.
    auto a = f.get("/?&");
    EXPECT_EQ(a.body, "");  // no id given, and the setting is not empty
    EXPECT_EQ(f.data_lines(), 1u);
}

TEST_F(Handler, finds_names_in_any_case_and_decodes_values) {
    // %38 is "8" and %32 is "2", so the left text becomes 812, and "+" becomes a blank. The rssi
    // is split from its name at the first "=", keeps the second one, and ends before the %00.
    auto a = f.get("/?ID=co2_sensor&LeftAxis=%381%32&RIGHTAXIS=4+5&rssi=a=b%00%zz");
    EXPECT_EQ(a.body, "\"Aerolyn\" received: co2_sensor,  812,   4 5");
    CurrentValues r = f.state.reading.get();
    EXPECT_EQ(r.LeftText, "812");
    EXPECT_EQ(r.RightText, "4 5");
    EXPECT_EQ(r.RssiText, "a=b");
    f.state.settings.set_device_id("a=b");
    // %41 is "A". The missing right text leaves the three blanks of the confirmation with nothing
    // after them.
    EXPECT_EQ(f.get("/?id=a=b&leftaxis=%41").body, "\"Aerolyn\" received: a=b,  A,   ");
}

TEST_F(Handler, escapes_markup_in_the_echoed_values_but_not_in_what_the_window_is_told) {
    // The id contains markup too, so the test covers all three echoed fields. It has to match in
    // its decoded form, before any escaping.
    f.state.settings.set_device_id("<i>");
    auto a = f.get("/?id=%3Ci%3E&leftaxis=%3Cscript%3E&rightaxis=%22x%27%26&rssi=1");
    EXPECT_EQ(a.body, "\"Aerolyn\" received: &lt;i&gt;,  &lt;script&gt;,   &quot;x&#39;&amp;");
    // The values are kept as received. Escaping belongs to the HTML answer, and storing the
    // escaped form would show entities in the window.
    EXPECT_EQ(f.state.reading.get().LeftText, "<script>");
    EXPECT_EQ(f.events.arrived().back(), (std::pair<std::string, std::string>{"<script>", "\"x'&"}));
}

TEST_F(Handler, takes_a_lower_case_method_and_leaves_others_unanswered) {
    EXPECT_EQ(f.send("get /?id=co2_sensor&leftaxis=812&rightaxis=45.3&rssi=-67 HTTP/1.1\r\n\r\n").status, 404);
    EXPECT_EQ(f.data_lines(), 1u);
    // An unsupported method and a request line without a target end without any answer. The PUT
    // carries a plausible reading, so the checks after the loop show that it was not taken either.
    for (const char* raw : {"PUT /?id=co2_sensor&leftaxis=900&rightaxis=45&rssi=1 HTTP/1.1\r\n\r\n",
                            "GET\r\n\r\n", "DELETE /HighChart.htm HTTP/1.1\r\n\r\n"}) {
        auto a = f.send(raw);
        EXPECT_FALSE(a.answered) << raw;
    }
    EXPECT_EQ(f.state.reading.get().LeftText, "812");
    EXPECT_EQ(f.data_lines(), 1u);
}

TEST_F(Handler, never_serves_a_temporary_file_of_an_atomic_write) {
    // Both files exist under exactly the names requested below, so a 404 means the name was
    // refused and not that the file was missing.
    write_bytes(f.state.paths.ProgramDir / ".HighChart.htm.tmp-4242-0-123456", "half a page");
    write_bytes(f.state.paths.ProgramDir / "Data" / ".HCData.txt.tmp-4242-3-99", "half the data");
    for (const char* target : {"/.HighChart.htm.tmp-4242-0-123456", "/Data/.HCData.txt.tmp-4242-3-99"}) {
        auto a = f.get(target);
        EXPECT_EQ(a.status, 404) << target;
        EXPECT_EQ(a.body, "") << target;
    }
}

TEST_F(Handler, never_serves_a_file_outside_the_program_folder) {
    write_bytes(f.tmp.path() / "secret.txt", "secret");
    write_bytes(f.state.paths.ProgramDir / "inside.txt", "inside");
    // The link's own path lies inside the folder, so checking the text of the path is not enough.
    // Where the link leads has to count.
    std::filesystem::create_symlink(f.tmp.path() / "secret.txt", f.state.paths.ProgramDir / "link.txt");
    // %2e is ".", %2F is "/" and %5c is a backslash, so the path must be decoded and backslashes
    // treated as separators before it is checked. The last two targets are folders, which are not
    // served either.
    for (const char* target : {"/../secret.txt", "/%2e%2e/secret.txt", "/..%5csecret.txt", "/js/../../secret.txt",
                               "/%2E%2E%2Fsecret.txt", "\\..\\secret.txt", "/link.txt", "/js", "/"}) {
        auto a = f.get(target);
        EXPECT_EQ(a.status, 404) << target;
        EXPECT_EQ(a.body.find("secret"), std::string::npos) << target;
    }
    // The counterpart: doubled slashes, backslashes and ".." are accepted as long as the resolved
    // path stays in the folder.
    for (const char* target : {"/inside.txt", "//inside.txt", "/js/../inside.txt", "\\inside.txt", "/./inside.txt"})
        EXPECT_EQ(f.get(target).body, "inside") << target;
}

TEST_F(Handler, never_serves_the_settings_file_but_serves_the_data_file) {
    write_bytes(f.state.paths.SettingsFile, "[CO2 Sensor]\r\nDeviceID=co2_sensor\r\n");
    write_bytes(f.state.paths.ProgramDir / "aerolyn.ini", "[CO2 Sensor]\r\n");
    // Holds the same single byte as other.txt, which is served below. The ending alone makes the
    // difference.
    write_bytes(f.state.paths.ProgramDir / "other.ini", "x");
    write_bytes(f.state.paths.ProgramDir / "other.txt", "x");
    std::filesystem::create_symlink(f.state.paths.SettingsFile, f.state.paths.ProgramDir / "copy.txt");
    // Known by what it is: a hard link of it, and on a file system that ignores case any spelling.
    std::filesystem::create_hard_link(f.state.paths.SettingsFile, f.state.paths.ProgramDir / "hard.txt");
    // A hard link has no target path to follow, so under this harmless name the file can be
    // recognised only by its identity on disk.
    std::filesystem::create_hard_link(f.state.paths.SettingsFile, f.state.paths.ProgramDir / "js" / "hard.txt");
    // Where the file system tells case apart, this is a separate file and no link to the settings,
    // so it must be refused by its name whatever the case.
    write_bytes(f.state.paths.ProgramDir / "AEROLYN-SERVER.INI", "[CO2 Sensor]\r\nDeviceID=co2_sensor\r\n");
    write_bytes(f.state.paths.ProgramDir / "js" / "Aerolyn.Ini", "[CO2 Sensor]\r\n");
    for (const char* target : {"/aerolyn-server.ini", "/aerolyn.ini", "/./aerolyn-server.ini", "/js/../aerolyn.ini",
                               "/copy.txt", "/hard.txt", "/js/hard.txt", "/AEROLYN-SERVER.INI", "/js/Aerolyn.Ini",
                               "/aerolyn-server.ini%00", "/Aerolyn-Server.ini", "/other.ini"}) {
        auto a = f.get(target);
        EXPECT_EQ(a.status, 404) << target;
        EXPECT_EQ(a.body, "") << target;
        // A POST gets the same error page as for a missing file, so the answer does not reveal
        // that the file exists.
        EXPECT_EQ(f.send(std::string("POST ") + target + " HTTP/1.1\r\nContent-Length: 0\r\n\r\n").body, ErrorPage);
    }
    EXPECT_EQ(f.get("/other.txt").body, "x");
    // The reading creates the data file, which must then be served byte for byte.
    f.get(Reading812);
    auto data = f.get("/Data/HCData.txt");
    EXPECT_EQ(data.status, 200);
    EXPECT_EQ(data.body, f.data());
}

TEST_F(Handler, never_serves_a_copy_of_the_settings_or_a_hidden_file) {
    const std::string settings = "[CO2 Sensor]\r\nDeviceID=co2_sensor\r\nMQTT Password=hunter2\r\n";
    write_bytes(f.state.paths.SettingsFile, settings);
    write_bytes(f.state.paths.ProgramDir / "aerolyn.ini", settings);
    // The folders must exist before the loop below writes the copies into them.
    std::filesystem::create_directories(f.state.paths.ProgramDir / ".git");
    std::filesystem::create_directories(f.state.paths.ProgramDir / "js" / ".cache");
    // The names an editor, a backup habit or a package upgrade leave beside the settings file, and
    // hidden files in any folder.
    const std::vector<std::string> copies = {
        ".aerolyn-server.ini.swp", ".aerolyn-server.ini.swo", "aerolyn-server.ini~", "aerolyn-server.ini.bak",
        "aerolyn-server.ini.save", "aerolyn-server.ini.orig", "aerolyn-server.ini.old",
        "aerolyn-server.ini.dpkg-old", "aerolyn-server.ini.dpkg-dist", "aerolyn-server.ini.dpkg-new",
        "#aerolyn-server.ini#", ".#aerolyn-server.ini", "Aerolyn-Server.INI.bak", "copy of aerolyn.ini",
        "aerolyn.ini.1", "js/aerolyn.ini~", ".hidden.txt", "js/.env", ".git/config", "js/.cache/page.htm",
    };
    // Each copy gets the full settings text, so one that was served would show up as a body that
    // is not empty.
    for (const std::string& name : copies) write_bytes(f.state.paths.ProgramDir / name, settings);
    // A hard link to either program's settings file, whatever its name.
    std::filesystem::create_hard_link(f.state.paths.ProgramDir / "aerolyn.ini", f.state.paths.ProgramDir / "x.txt");
    std::filesystem::create_hard_link(f.state.paths.SettingsFile, f.state.paths.ProgramDir / "js" / "y.js");
    // A link with a harmless name to a copy.
    std::filesystem::create_symlink(".aerolyn-server.ini.swp", f.state.paths.ProgramDir / "page.htm");

    std::vector<std::string> targets = {"/x.txt", "/js/y.js", "/page.htm", "/%2Eaerolyn-server.ini.swp",
                                        "/js/../.git/config", "/.git/"};
    // Taken by value because the name is edited in place: "copy of aerolyn.ini" becomes
    // "copy%20of%20aerolyn.ini". An unencoded "#" or blank might not reach the file's name, and
    // the 404 would then prove nothing.
    for (std::string name : copies) {
        // Sent as a browser would: "#" and blanks encoded.
        for (auto [c, code] : {std::pair{'#', "%23"}, std::pair{' ', "%20"}})
            for (auto at = name.find(c); at != std::string::npos; at = name.find(c)) name.replace(at, 1, code);
        targets.push_back("/" + name);
    }
    for (const std::string& target : targets) {
        auto a = f.get(target);
        EXPECT_EQ(a.status, 404) << target;
        EXPECT_EQ(a.body, "") << target;
    }
    // Names that only look alike are served.
    write_bytes(f.state.paths.ProgramDir / "my-aerolyn.htm", "page");
    // Has ".ini" in the middle and not at the end, so a rule that looked for it anywhere in the
    // name would wrongly refuse this script.
    write_bytes(f.state.paths.ProgramDir / "js" / "server.ini.js", "code");
    EXPECT_EQ(f.get("/my-aerolyn.htm").body, "page");
    EXPECT_EQ(f.get("/js/server.ini.js").body, "code");
}

TEST_F(Handler, gives_each_file_its_content_type) {
    write_bytes(f.state.paths.ProgramDir / "js" / "uPlot.js", "var x;");
    write_bytes(f.state.paths.ProgramDir / "noext", "n");
    auto js = f.get("/js/uPlot.js");
    EXPECT_EQ(js.status, 200);
    // Compared with the server's own table instead of a fixed text, so the test holds whichever
    // type the table gives for ".js".
    EXPECT_EQ(js.header("content-type"), GetMIMEType(f.state.MimeTable, "uPlot.js"));
    EXPECT_EQ(f.get("/noext").header("content-type"), "application/octet-stream");
    // No reading has been sent in this test, so the data file does not exist yet.
    EXPECT_EQ(f.get("/Data/HCData.txt").status, 404);
}

TEST_F(Handler, answers_500_with_the_message_when_the_append_fails) {
    write_bytes(f.state.paths.ChartFile, "page");
    // A file where the Data folder belongs: the folder cannot be made again.
    std::filesystem::remove_all(f.state.paths.ProgramDir / "Data");
    write_bytes(f.state.paths.ProgramDir / "Data", "in the way");
    // The page exists and would be served with 200. The failed append comes first and replaces it
    // with the error.
    auto a = f.get("/HighChart.htm?id=co2_sensor&leftaxis=812&rightaxis=45.3&rssi=-67");
    EXPECT_EQ(a.status_line, "HTTP/1.1 500 Internal Server Error");
    EXPECT_EQ(a.header("content-type"), "text/html");
    EXPECT_NE(a.body.find("HCData.txt"), std::string::npos) << a.body;
    EXPECT_NE(a.body.find("Not a directory"), std::string::npos) << a.body;
    EXPECT_EQ(a.header("content-length"), std::to_string(a.body.size()));
    EXPECT_EQ(f.state.reading.get().LeftText, "812");  // what the request set stays
    // The file in the way must survive: the server may not delete or overwrite it to make room for
    // the folder.
    EXPECT_EQ(read_bytes(f.state.paths.ProgramDir / "Data"), "in the way");
    // Nothing is held: the next reading goes through once the way is clear.
    std::filesystem::remove(f.state.paths.ProgramDir / "Data");
    EXPECT_EQ(f.get(Reading812).status, 404);
    EXPECT_EQ(f.data_lines(), 1u);
}

TEST_F(Handler, makes_a_removed_data_folder_again) {
    f.get(Reading812);
    // The first line goes with the folder, so the single line found below must be the second
    // reading.
    std::filesystem::remove_all(f.state.paths.ProgramDir / "Data");
    EXPECT_EQ(f.get("/?id=co2_sensor&leftaxis=900&rightaxis=50&rssi=-1").status, 404);
    auto lines = split_lines(f.data());
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].substr(lines[0].find(';')), ";900;50;-1");
}

TEST_F(Handler, answers_a_reading_only_once_its_line_is_on_disk) {
    f.get(Reading812);
    f.get(Reading812);
    // The clock numbers events in the order they happen, and the two flushed values hold the
    // number of the latest flush, or 0 for none. They are atomic because the hook may run on a
    // server thread.
    std::atomic<int> clock{0}, data_flushed{0}, backup_flushed{0}, failing{0};
    // The hook sees the operation's name and its path. Returning 0 lets the operation go ahead,
    // and an errno value makes it fail. A flush of any file but the data file counts towards
    // backup_flushed.
    FaultGuard guard([&](std::string_view op, const fs::path& p) {
        if (op != "fdatasync" && op != "fsync") return 0;
        (p == f.state.paths.DataFile ? data_flushed : backup_flushed) = ++clock;
        return p == f.state.paths.DataFile ? failing.load() : 0;
    });
    auto a = f.get("/?id=co2_sensor&leftaxis=900&rightaxis=50&rssi=-1");
    // Taken once the answer has arrived, so a flush made before the answer has a smaller number.
    const int answered = ++clock;
    EXPECT_EQ(a.status, 404);
    EXPECT_GT(data_flushed, 0);
    EXPECT_LT(data_flushed, answered);
    // The backup is copied afresh at the next start, so it costs the reading no flush.
    EXPECT_EQ(backup_flushed, 0);

    // A flush that fails is a failed append: 500, and the file as it was.
    const std::string before = f.data();
    // From here on a flush of the data file fails with EIO, until the value is set back to 0 after
    // the request.
    failing = EIO;
    auto failed = f.get("/?id=co2_sensor&leftaxis=901&rightaxis=50&rssi=-1");
    failing = 0;
    EXPECT_EQ(failed.status, 500);
    EXPECT_NE(failed.body.find("Input/output error"), std::string::npos) << failed.body;
    // The line must be gone again after the failed flush. If it stayed, a sensor that repeats the
    // reading after the 500 would have it stored twice.
    EXPECT_EQ(f.data(), before);
    EXPECT_EQ(read_bytes(f.store.backup_path()), before);
    EXPECT_EQ(f.get("/?id=co2_sensor&leftaxis=902&rightaxis=50&rssi=-1").status, 404);
    // Two readings before the hook, then 900 and 902. The 901 whose flush failed is missing.
    EXPECT_EQ(f.data_lines(), 4u);
}
