// The device protocol and file serving through the real server over loopback: readings taken,
// stored or not, the answers per method, the paths that must stay inside the program folder.
#include <gtest/gtest.h>

#include "server_fixture.h"

using namespace aerolyn;
using namespace aerolyn::testing;

namespace {

const std::string ErrorPage = "<html><head><title>Error</title></head><body><h1>Not Found</h1></body></html>";

class Handler : public ::testing::Test {
protected:
    ServerFixture f;
};

}  // namespace

TEST_F(Handler, takes_a_reading_of_the_device_and_answers_404_with_the_confirmation) {
    auto a = f.get(Reading812);
    EXPECT_EQ(a.status_line, "HTTP/1.1 404 Not Found");
    EXPECT_EQ(a.header("connection"), "close");
    EXPECT_EQ(a.header("content-type"), "text/html");
    const std::string body = "\"Aerolyn\" received: co2_sensor,  812,   45.3";
    EXPECT_EQ(a.body, body);
    EXPECT_EQ(a.header("content-length"), std::to_string(body.size()));

    Reading r = f.state.reading.get();
    EXPECT_EQ(r.LeftText, "812");
    EXPECT_EQ(r.RightText, "45.3");
    EXPECT_EQ(r.RssiText, "-67");
    EXPECT_EQ(r.LeftValue, 812.0f);
    EXPECT_EQ(r.RightValue, 45.3f);
    EXPECT_EQ(f.events.captions(), (std::vector<std::pair<std::string, std::string>>{
                                       {"CO2 (ppm): 812", "Humidity % : 45.3"}}));
    auto lines = split_lines(f.data());
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].substr(lines[0].find(';')), ";812;45.3;-67");
}

TEST_F(Handler, another_id_changes_nothing_but_still_stores_the_last_reading) {
    f.get(Reading812);
    auto a = f.get("/?id=CO2_Sensor&leftaxis=999&rightaxis=50&rssi=-1");
    EXPECT_EQ(a.status, 404);
    EXPECT_EQ(a.body, "");
    EXPECT_FALSE(a.header("content-length"));
    EXPECT_EQ(f.state.reading.get().LeftText, "812");
    EXPECT_EQ(f.events.captions().size(), 1u);
    auto lines = split_lines(f.data());
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1].substr(lines[1].find(';')), ";812;45.3;-67");
}

TEST_F(Handler, serves_the_chart_page_and_runs_the_store_step_only_with_parameters) {
    const std::string page = "<html>chart</html>";
    write_bytes(f.state.paths.ChartFile, page);
    f.get(Reading812);

    auto plain = f.get("/HighChart.htm");
    EXPECT_EQ(plain.status_line, "HTTP/1.1 200 OK");
    EXPECT_EQ(plain.header("content-type"), "text/html");
    EXPECT_EQ(plain.header("content-length"), std::to_string(page.size()));
    EXPECT_EQ(plain.body, page);
    EXPECT_EQ(f.data_lines(), 1u);

    EXPECT_EQ(f.get("/HighChart.htm?v=2").body, page);
    EXPECT_EQ(f.data_lines(), 2u);

    // With a reading, nothing but the file follows the head.
    auto reading = f.get("/HighChart.htm?id=co2_sensor&leftaxis=900&rightaxis=40&rssi=-50");
    EXPECT_EQ(reading.status, 200);
    EXPECT_EQ(reading.body, page);
    EXPECT_EQ(f.state.reading.get().LeftText, "900");
    EXPECT_EQ(f.data_lines(), 3u);
}

TEST_F(Handler, answers_a_missing_file_per_method) {
    auto get = f.get("/missing.htm");
    EXPECT_EQ(get.status_line, "HTTP/1.1 404 Not Found");
    EXPECT_EQ(get.body, "");
    EXPECT_FALSE(get.header("content-length"));

    auto post = f.send("POST /missing.htm HTTP/1.1\r\nContent-Length: 0\r\n\r\n");
    EXPECT_EQ(post.status, 404);
    EXPECT_EQ(post.body, ErrorPage);
    EXPECT_EQ(post.header("content-length"), std::to_string(ErrorPage.size()));

    auto head = f.send("HEAD /missing.htm HTTP/1.1\r\n\r\n");
    EXPECT_EQ(head.status, 404);
    EXPECT_EQ(head.header("content-length"), std::to_string(ErrorPage.size()));
    EXPECT_EQ(head.body, "");  // a HEAD answer carries no body
}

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
        f.state.reading.set({});
        std::filesystem::remove(f.state.paths.DataFile);
        f.get(std::string("/?id=co2_sensor&leftaxis=") + c.left + "&rightaxis=" + c.right + "&rssi=-1");
        EXPECT_EQ(f.data_lines(), c.stored ? 1u : 0u) << c.left << " " << c.right;
    }
}

TEST_F(Handler, keeps_the_number_of_a_text_that_is_no_number) {
    f.get(Reading812);
    f.get("/?id=co2_sensor&leftaxis=12,5&rightaxis=45&rssi=-67");
    Reading r = f.state.reading.get();
    EXPECT_EQ(r.LeftText, "12,5");
    EXPECT_EQ(r.LeftValue, 812.0f);
    auto lines = split_lines(f.data());
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1].substr(lines[1].find(';')), ";12,5;45;-67");

    // A lone "." is 0, so nothing is stored until a later reading brings it back above 10.
    f.get("/?id=co2_sensor&leftaxis=.&rightaxis=45&rssi=-67");
    EXPECT_EQ(f.state.reading.get().LeftValue, 0.0f);
    EXPECT_EQ(f.data_lines(), 2u);
}

TEST_F(Handler, an_empty_left_value_sets_the_text_and_appends_nothing) {
    f.get(Reading812);
    f.get("/?id=co2_sensor&rightaxis=45&rssi=-67");
    Reading r = f.state.reading.get();
    EXPECT_EQ(r.LeftText, "");
    EXPECT_EQ(r.LeftValue, 812.0f);
    EXPECT_EQ(f.data_lines(), 1u);
}

TEST_F(Handler, reads_values_with_the_regional_separator_of_the_moment) {
    f.get(Reading812);
    f.decimal_separator = ',';
    f.get("/?id=co2_sensor&leftaxis=700&rightaxis=50.5&rssi=-67");
    EXPECT_EQ(f.state.reading.get().RightValue, 45.3f);
    f.get("/?id=co2_sensor&leftaxis=700&rightaxis=50&rssi=-67");
    EXPECT_EQ(f.state.reading.get().RightValue, 50.0f);
    EXPECT_EQ(f.state.reading.get().LeftValue, 700.0f);
}

TEST_F(Handler, an_empty_device_id_takes_requests_without_an_id) {
    f.state.settings.set_device_id("");
    f.get("/?leftaxis=500&rightaxis=40&rssi=-60");
    EXPECT_EQ(f.state.reading.get().LeftText, "500");
    f.get("/?id=&leftaxis=600&rightaxis=40&rssi=-60");
    EXPECT_EQ(f.state.reading.get().LeftText, "600");
    f.get("/?id=x&leftaxis=700&rightaxis=40&rssi=-60");
    EXPECT_EQ(f.state.reading.get().LeftText, "600");
}

TEST_F(Handler, an_empty_query_has_no_parameters_and_a_lone_ampersand_two) {
    f.get(Reading812);
    f.get("/?");
    EXPECT_EQ(f.data_lines(), 1u);
    auto a = f.get("/?&");
    EXPECT_EQ(a.body, "");  // no id given, and the setting is not empty
    EXPECT_EQ(f.data_lines(), 2u);
}

TEST_F(Handler, finds_names_in_any_case_and_decodes_values) {
    auto a = f.get("/?ID=co2_sensor&LeftAxis=%381%32&RIGHTAXIS=4+5&rssi=a=b%00%zz");
    EXPECT_EQ(a.body, "\"Aerolyn\" received: co2_sensor,  812,   4 5");
    Reading r = f.state.reading.get();
    EXPECT_EQ(r.LeftText, "812");
    EXPECT_EQ(r.RightText, "4 5");
    EXPECT_EQ(r.RssiText, "a=b");
    f.state.settings.set_device_id("a=b");
    EXPECT_EQ(f.get("/?id=a=b&leftaxis=%41").body, "\"Aerolyn\" received: a=b,  A,   ");
}

TEST_F(Handler, escapes_markup_in_the_echoed_values_but_not_in_the_captions) {
    f.state.settings.set_device_id("<i>");
    auto a = f.get("/?id=%3Ci%3E&leftaxis=%3Cscript%3E&rightaxis=%22x%27%26&rssi=1");
    EXPECT_EQ(a.body, "\"Aerolyn\" received: &lt;i&gt;,  &lt;script&gt;,   &quot;x&#39;&amp;");
    EXPECT_EQ(f.state.reading.get().LeftText, "<script>");
    EXPECT_EQ(f.events.captions().back(), (std::pair<std::string, std::string>{"CO2 (ppm): <script>", "Humidity % : \"x'&"}));
}

TEST_F(Handler, takes_a_lower_case_method_and_leaves_others_unanswered) {
    EXPECT_EQ(f.send("get /?id=co2_sensor&leftaxis=812&rightaxis=45.3&rssi=-67 HTTP/1.1\r\n\r\n").status, 404);
    EXPECT_EQ(f.data_lines(), 1u);
    for (const char* raw : {"PUT /?id=co2_sensor&leftaxis=900&rightaxis=45&rssi=1 HTTP/1.1\r\n\r\n",
                            "GET\r\n\r\n", "DELETE /HighChart.htm HTTP/1.1\r\n\r\n"}) {
        auto a = f.send(raw);
        EXPECT_FALSE(a.answered) << raw;
    }
    EXPECT_EQ(f.state.reading.get().LeftText, "812");
    EXPECT_EQ(f.data_lines(), 1u);
}

TEST_F(Handler, never_serves_a_file_outside_the_program_folder) {
    write_bytes(f.tmp.path() / "secret.txt", "secret");
    write_bytes(f.state.paths.ProgramDir / "inside.txt", "inside");
    std::filesystem::create_symlink(f.tmp.path() / "secret.txt", f.state.paths.ProgramDir / "link.txt");
    for (const char* target : {"/../secret.txt", "/%2e%2e/secret.txt", "/..%5csecret.txt", "/js/../../secret.txt",
                               "/%2E%2E%2Fsecret.txt", "\\..\\secret.txt", "/link.txt", "/js", "/"}) {
        auto a = f.get(target);
        EXPECT_EQ(a.status, 404) << target;
        EXPECT_EQ(a.body.find("secret"), std::string::npos) << target;
    }
    for (const char* target : {"/inside.txt", "//inside.txt", "/js/../inside.txt", "\\inside.txt", "/./inside.txt"})
        EXPECT_EQ(f.get(target).body, "inside") << target;
}

TEST_F(Handler, never_serves_the_settings_file_but_serves_the_data_file) {
    write_bytes(f.state.paths.SettingsFile, "[CO2 Sensor]\r\nDeviceID=co2_sensor\r\n");
    write_bytes(f.state.paths.ProgramDir / "aerolyn.ini", "[CO2 Sensor]\r\n");
    write_bytes(f.state.paths.ProgramDir / "other.ini", "x");
    std::filesystem::create_symlink(f.state.paths.SettingsFile, f.state.paths.ProgramDir / "copy.txt");
    for (const char* target : {"/aerolyn-server.ini", "/aerolyn.ini", "/./aerolyn-server.ini", "/js/../aerolyn.ini",
                               "/copy.txt"}) {
        auto a = f.get(target);
        EXPECT_EQ(a.status, 404) << target;
        EXPECT_EQ(a.body, "") << target;
        EXPECT_EQ(f.send(std::string("POST ") + target + " HTTP/1.1\r\nContent-Length: 0\r\n\r\n").body, ErrorPage);
    }
    EXPECT_EQ(f.get("/other.ini").body, "x");
    f.get(Reading812);
    auto data = f.get("/Data/HCData.txt");
    EXPECT_EQ(data.status, 200);
    EXPECT_EQ(data.body, f.data());
}

TEST_F(Handler, gives_each_file_its_content_type) {
    write_bytes(f.state.paths.ProgramDir / "js" / "uPlot.js", "var x;");
    write_bytes(f.state.paths.ProgramDir / "noext", "n");
    auto js = f.get("/js/uPlot.js");
    EXPECT_EQ(js.status, 200);
    EXPECT_EQ(js.header("content-type"), GetMIMEType(f.state.MimeTable, "uPlot.js"));
    EXPECT_EQ(f.get("/noext").header("content-type"), "application/octet-stream");
    EXPECT_EQ(f.get("/Data/HCData.txt").status, 404);
}

TEST_F(Handler, answers_500_with_the_message_when_the_append_fails) {
    write_bytes(f.state.paths.ChartFile, "page");
    std::filesystem::remove_all(f.state.paths.ProgramDir / "Data");
    auto a = f.get("/HighChart.htm?id=co2_sensor&leftaxis=812&rightaxis=45.3&rssi=-67");
    EXPECT_EQ(a.status_line, "HTTP/1.1 500 Internal Server Error");
    EXPECT_EQ(a.header("content-type"), "text/html");
    EXPECT_NE(a.body.find("HCData.txt"), std::string::npos) << a.body;
    EXPECT_EQ(a.header("content-length"), std::to_string(a.body.size()));
    EXPECT_EQ(f.state.reading.get().LeftText, "812");  // what the request set stays
    EXPECT_FALSE(std::filesystem::exists(f.state.paths.DataFile));
    // The lock was given back: the next reading goes through once the folder is back.
    std::filesystem::create_directories(f.state.paths.ProgramDir / "Data");
    EXPECT_EQ(f.get(Reading812).status, 404);
    EXPECT_EQ(f.data_lines(), 1u);
}
