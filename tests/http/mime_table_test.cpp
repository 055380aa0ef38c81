// MimeTable: the built-in list, the system's mime.types laid over it, and GetMIMEType.
#include "http/mime_table.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "base/fs.h"
#include "support/temp_dir.h"

namespace aerolyn {
namespace {

// Pins the lookup from extension to type in three layers: a default-constructed MimeTable, the
// same table after MimeTable::create has read a mime.types file over it, and GetMIMEType, which
// cuts the extension out of a file name and asks the table. The expected sizes build on 134
// built-in rows, so adding or removing one of those breaks checks in several tests. The last test
// reads the machine's own list and is skipped where there is none.
TEST(mime_table, built_in_list_has_the_telling_rows_and_keeps_first_entries) {
    MimeTable t;
    EXPECT_EQ(t.size(), 134u);
    struct Row {
        const char* ext;
        const char* type;
    };
    // Lookup ignores case and wants the leading dot: .HTM finds text/html, htm finds nothing. An
    // unknown extension gives an empty string.
    const Row rows[] = {
        {".htm", "text/html"},   {".html", "text/html"},  {".txt", "text/plain"},
        {".css", "text/css"},    {".xml", "text/xml"},    {".gif", "image/gif"},
        {".jpg", "image/jpeg"},  {".jpeg", "image/jpeg"}, {".jpe", "image/jpeg"},
        {".png", "image/x-png"}, {".ico", "image/x-icon"}, {".bmp", "image/bmp"},
        {".svg", "image/svg-xml"}, {".xbm", "image/xbm"}, {".zip", "application/x-zip-compressed"},
        {".gz", "application/x-gzip"}, {".pdf", "application/pdf"}, {".shtml", "server-parsed-html"},
        {".HTM", "text/html"},   {".js", ""},             {"htm", ""},
        {"", ""},
    };
    for (const auto& r : rows) EXPECT_EQ(t.find(r.ext), r.type) << r.ext;
}

// An extension's place on its line matters. .qqq is the first extension of text/t1 and the second
// of text/t2, and text/t1 wins although text/t2 comes later. .log is the second of text/plain and
// the first of text/x-log, and there the later line wins.
TEST(mime_table, system_types_are_laid_over_in_two_steps) {
    testing::TempDir dir;
    testing::write_bytes(dir / "mime.types",
                         "# comment line\n"
                         "text/javascript\t\tjs mjs\n"
                         "application/xml xml xsl  # trailing comment\n"
                         "Image/X-Upper  PNG2\n"
                         "application/x-nothing\n"
                         "\n"
                         "text/t1 qqq\n"
                         "text/t2 rrr qqq\n"
                         "text/plain txt log\n"
                         "text/x-log log\n");
    MimeTable t = MimeTable::create(dir / "mime.types");
    struct Row {
        const char* ext;
        const char* type;
    };
    const Row rows[] = {
        {".js", "text/javascript"},       // added
        {".mjs", "text/javascript"},
        {".xml", "application/xml"},      // replaces the built-in row
        {".xsl", "application/xml"},
        {".png2", "image/x-upper"},       // both columns lower case
        {".qqq", "text/t1"},              // the type's own extension wins the second step
        {".rrr", "text/t2"},
        {".log", "text/x-log"},           // a later registration replaces an earlier one
        {".txt", "text/plain"},
        {".htm", "text/html"},            // built-in rows the file does not name stay
        {".png", "image/x-png"},
    };
    for (const auto& r : rows) EXPECT_EQ(t.find(r.ext), r.type) << r.ext;
    // .xml, .xsl and .txt replace built-in rows and application/x-nothing names no extension, so
    // none of them adds to the count.
    EXPECT_EQ(t.size(), 134u + 6u);  // js, mjs, png2, qqq, rrr, log

    // A file that cannot be opened leaves the built-in rows usable and the reason in problem(),
    // which is empty after a good read.
    MimeTable missing = MimeTable::create(dir / "no-such-file");
    EXPECT_EQ(missing.problem(), "Cannot open file \"" + (dir / "no-such-file").string() + "\". No such file or directory");
    EXPECT_EQ(MimeTable::create(dir / "mime.types").problem(), "");
    EXPECT_EQ(missing.size(), 134u);
    EXPECT_EQ(missing.find(".js"), "");
}

TEST(mime_table, GetMIMEType_takes_the_extension_after_the_last_dot) {
    testing::TempDir dir;
    testing::write_bytes(dir / "mime.types", "text/javascript js\n");
    MimeTable t = MimeTable::create(dir / "mime.types");
    struct Case {
        const char* name;
        const char* type;
    };
    // uPlot.iife.min.js is looked up as .js. A separator or colon after the last dot means there
    // is no extension, and a name that is nothing but .png is itself one.
    const Case cases[] = {
        {"/srv/aerolyn/HighChart.htm", "text/html"},
        {"/srv/aerolyn/HIGHCHART.HTM", "text/html"},
        {"/srv/aerolyn/js/uPlot.iife.min.js", "text/javascript"},
        {"/srv/aerolyn/Data/HCData.txt", "text/plain"},
        {"archive.tar.gz", "application/x-gzip"},
        {"/srv/aero.lyn/README", "application/octet-stream"},  // the dot is followed by "/"
        {"C:\\x.y\\file", "application/octet-stream"},          // ... by a backslash
        {"file.txt:stream", "application/octet-stream"},        // ... by ":"
        {"noextension", "application/octet-stream"},
        {"trailing.", "application/octet-stream"},
        {".png", "image/x-png"},
        {"file.unknown", "application/octet-stream"},
        {"", "application/octet-stream"},
    };
    for (const auto& c : cases) EXPECT_EQ(GetMIMEType(t, c.name), c.type) << c.name;
    // Without a system list .js has no row, so the script gets the fallback type.
    EXPECT_EQ(GetMIMEType(MimeTable(), "x.js"), "application/octet-stream");
}

TEST(mime_table, the_system_list_supplies_the_chart_script_type) {
    if (!fs::exists("/etc/mime.types")) GTEST_SKIP() << "no /etc/mime.types (package media-types)";
    MimeTable t = MimeTable::create();
    EXPECT_EQ(GetMIMEType(t, "js/uPlot.iife.min.js"), "text/javascript");
    EXPECT_EQ(GetMIMEType(t, "HighChart.htm"), "text/html");
    EXPECT_EQ(GetMIMEType(t, "uPlot.min.css"), "text/css");
    EXPECT_GT(t.size(), 134u);
}

}  // namespace
}  // namespace aerolyn
