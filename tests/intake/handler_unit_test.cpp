// The handler's pure helpers: the number test and value parse, the path resolution that keeps
// every answer inside the program folder, and the escaping of echoed values.
#include <gtest/gtest.h>

#include <cmath>

#include "base/html_text.h"
#include "intake/request_handler.h"
#include "support/temp_dir.h"

using namespace aerolyn;
using aerolyn::testing::TempDir;
using aerolyn::testing::write_bytes;

// Calls the handler's helpers directly, with no server running, and compares each result with a
// fixed expectation. The value, signal and path helpers return an optional, and an empty one means
// the input is refused. The path tests come in two halves: one works on names alone, the other
// builds real files and links in a temporary folder. The last two check the text put into answers.
TEST(parse_value, reads_digits_with_one_point_and_never_a_comma) {
    const struct {
        const char* text;
        std::optional<float> value;
    } cases[] = {
        {"812", 812.0f},        {"45.3", 45.3f},          {"10.0001", 10.0001f},   {".", 0.0f},
        {".5", 0.5f},           {"12.", 12.0f},           {"45,3", std::nullopt},  {",", std::nullopt},
        {"", std::nullopt},     {"1.2.3", std::nullopt},  {"1,2.3", std::nullopt}, {"..", std::nullopt},
        {"-5", std::nullopt},   {"1e3", std::nullopt},    {" 45", std::nullopt},   {"45 ", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_value(c.text), c.value) << c.text;
    // Too small and too large part ways: 1e-401 is accepted and rounds to zero, while fifty nines,
    // near 1e50, exceed a float's largest value of about 3.4e38 and are refused.
    EXPECT_EQ(parse_value("0." + std::string(400, '0') + "1"), 0.0f);
    EXPECT_EQ(parse_value(std::string(50, '9')), std::nullopt);  // beyond single precision
}

// The whole text has to be the number, so a trailing unit refuses it instead of giving -67.
// "1e999" is well formed but overflows a double.
TEST(signal_value, reads_a_signed_finite_number_or_nothing) {
    const struct {
        std::string text;
        std::optional<double> value;
    } cases[] = {{"-67", -67.0}, {"12.5", 12.5}, {"0", 0.0}, {"", std::nullopt}, {"abc", std::nullopt},
                 {"-67 dBm", std::nullopt}, {"nan", std::nullopt}, {"inf", std::nullopt}, {"1e999", std::nullopt}};
    for (const auto& c : cases) EXPECT_EQ(signal_value(c.text), c.value) << c.text;
}

TEST(resolve_in_program_dir, folds_separators_and_stays_inside) {
    TempDir tmp;
    const auto dir = tmp.path() / "prog";
    struct Case {
        const char* document;
        std::optional<std::filesystem::path> expected;
    } cases[] = {
        {"/HighChart.htm", dir / "HighChart.htm"},
        {"/js//./app.js", dir / "js" / "app.js"},
        {"/js\\app.js", dir / "js" / "app.js"},
        {"/js/../HighChart.htm", dir / "HighChart.htm"},
        {"//etc//passwd", dir / "etc" / "passwd"},
        {"/", std::nullopt},
        {"", std::nullopt},
        {"/js/..", std::nullopt},
        {"/../secret.txt", std::nullopt},
        {"/js/../../secret.txt", std::nullopt},
        {"\\..\\secret.txt", std::nullopt},
        {"/a/../../prog/HighChart.htm", std::nullopt},
    };
    // Leaving the folder is refused even when the path comes back: in
    // "/a/../../prog/HighChart.htm" the first ".." cancels "a" and the second climbs above prog,
    // so the later "prog" does not help.
    for (const auto& c : cases) EXPECT_EQ(resolve_in_program_dir(dir, c.document), c.expected) << c.document;
    // The explicit length 5 keeps the NUL and the "x" after it; a plain literal would end at
    // "/..".
    EXPECT_EQ(resolve_in_program_dir(dir, std::string("/..\0x", 5)), std::nullopt);
}

TEST(resolve_in_program_dir, follows_a_link_only_when_its_target_stays_inside) {
    TempDir tmp;
    const auto dir = tmp.path() / "prog";
    write_bytes(dir / "inside.txt", "in");
    write_bytes(tmp.path() / "secret.txt", "out");
    std::filesystem::create_directories(tmp.path() / "outdir");
    write_bytes(tmp.path() / "outdir" / "f.txt", "out");
    std::filesystem::create_symlink(dir / "inside.txt", dir / "to-inside");
    std::filesystem::create_symlink(tmp.path() / "secret.txt", dir / "to-secret");
    std::filesystem::create_directory_symlink(tmp.path() / "outdir", dir / "outlink");
    std::filesystem::create_symlink(dir, dir / "self");

    // A followed link is answered with its target's canonical path, not the link's own name, so
    // both spellings below must give this one value.
    auto canonical = std::filesystem::canonical(dir / "inside.txt");
    EXPECT_EQ(resolve_in_program_dir(dir, "/to-inside"), canonical);
    EXPECT_EQ(resolve_in_program_dir(dir, "/self/inside.txt"), canonical);
    EXPECT_EQ(resolve_in_program_dir(dir, "/to-secret"), std::nullopt);
    // Here the link is a folder in the middle of the path and f.txt is an ordinary file, so
    // looking at the last name alone would miss the way out.
    EXPECT_EQ(resolve_in_program_dir(dir, "/outlink/f.txt"), std::nullopt);
    EXPECT_EQ(resolve_in_program_dir(dir, "/self"), std::nullopt);  // the folder itself is no file in it
}

TEST(html_escape, replaces_the_five_markup_characters) {
    // The "&" of an existing "&amp;" is escaped again, so the browser shows the text exactly as it
    // was given.
    EXPECT_EQ(html_escape("<b a=\"1\" c='2'>&amp;</b>"), "&lt;b a=&quot;1&quot; c=&#39;2&#39;&gt;&amp;amp;&lt;/b&gt;");
    EXPECT_EQ(html_escape("812, -67.5 co2_sensor"), "812, -67.5 co2_sensor");
}

TEST(set_not_found, sets_the_error_page_for_every_method_but_get) {
    Response get;
    // Filled beforehand so that a body left alone can be told from one that was cleared.
    get.content_text = "kept";
    set_not_found(get, "GET");
    EXPECT_EQ(get.status, 404);
    EXPECT_EQ(get.reason, "Not Found");
    EXPECT_EQ(get.content_text, "kept");
    for (const char* method : {"POST", "HEAD"}) {
        Response r;
        set_not_found(r, method);
        EXPECT_EQ(r.content_text, "<html><head><title>Error</title></head><body><h1>Not Found</h1></body></html>");
    }
}
