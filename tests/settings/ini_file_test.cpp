// The INI reader and writer: lookups (case-blind names, defaults for what is missing, 2047
// characters at most), writes that keep every
// foreign line, and failures on real files.
#include "settings/ini_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>

#include <cerrno>
#include <iterator>
#include <random>

#include "base/error.h"
#include "base/file_io.h"
#include "support/fault_guard.h"
#include "support/temp_dir.h"
#include "support/throws.h"

namespace aerolyn {
namespace {

using testing::fail_at;
using testing::FaultGuard;
using testing::read_bytes;
using testing::TempDir;
using testing::thrown_text;
using testing::write_bytes;

// The section appears twice, in different case, and Port twice within the first one. Days stands
// just in the second section, so finding it would show that the two had been merged.
const char* const sample =
    "; written by hand\r\n"
    "[Other]\r\n"
    "Port=1\r\n"
    "\r\n"
    "[co2 sensor]\r\n"
    "  port  =  8080  \r\n"
    ";DeviceID=commented\r\n"
    "DeviceID=\r\n"
    "Chart Title=\"  padded  \"\r\n"
    "Quoted='x'\r\n"
    "Half=\"x\r\n"
    "Port=second\r\n"
    "no equals sign\r\n"
    "[CO2 Sensor]\r\n"
    "Days=9\r\n";

TEST(ini_lookup, finds_keys_by_the_private_profile_rules) {
    struct Case {
        const char* section;
        const char* key;
        std::optional<std::string> value;
    };
    // Blanks are trimmed before quotes are taken off, so the ones inside "  padded  " survive.
    // Quotes go just as a matching pair: 'x' gives x, while the half-open "x keeps its mark. A
    // line without "=" is no key, even when asked for by its full text.
    const Case cases[] = {
        {"CO2 Sensor", "Port", "8080"},            // names without regard to case, blanks trimmed
        {"CO2 SENSOR", "PORT", "8080"},            // first key of a name wins
        {"Other", "Port", "1"},
        {"CO2 Sensor", "DeviceID", ""},            // present but empty is not missing
        {"CO2 Sensor", "Chart Title", "  padded  "},
        {"CO2 Sensor", "Quoted", "x"},
        {"CO2 Sensor", "Half", "\"x"},
        {"CO2 Sensor", "no equals sign", std::nullopt},
        {"CO2 Sensor", "Days", std::nullopt},       // only the first section of a name counts
        {"CO2 Sensor", "Missing", std::nullopt},
        {"Nowhere", "Port", std::nullopt},
        {"", "Port", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(ini_lookup(sample, c.section, c.key), c.value) << c.section << "/" << c.key;
    EXPECT_EQ(ini_lookup("Port=1\n[S]\nk=v", "S", "Port"), std::nullopt) << "keys before any section belong to none";
    EXPECT_EQ(ini_lookup("[S]\nk=v", "S", "k"), "v") << "LF endings and no final line end";
}

TEST(ini_lookup, gives_at_most_2047_characters_of_a_value) {
    const std::string long_value(3000, 'v');
    const std::string text = "[S]\r\nk=" + long_value + "\r\n";
    // 3000 characters are cut to the first 2047, without an error.
    EXPECT_EQ(ini_lookup(text, "S", "k"), long_value.substr(0, 2047));
    // A value of exactly 2047 characters comes back whole, which pins the limit from the other
    // side.
    EXPECT_EQ(ini_lookup("[S]\r\nk=" + std::string(2047, 'w'), "S", "k"), std::string(2047, 'w'));
}

TEST(ini_assign, replaces_a_key_in_place_and_keeps_every_other_line) {
    // Line ends are mixed and the last line has none, so a writer that normalised the file would
    // fail here. The replaced line takes the caller's spelling and loses its padding: "  PORT =
    // 8080 " becomes "Port=80".
    const std::string text =
        "; comment\r\n[Other]\nPort=1\n\n[co2 sensor]\r\n  PORT = 8080 \r\nDays=2\r\n\r\n[Last]\r\nx=y";
    EXPECT_EQ(ini_assign(text, "CO2 Sensor", "Port", "80"),
              "; comment\r\n[Other]\nPort=1\n\n[co2 sensor]\r\nPort=80\r\nDays=2\r\n\r\n[Last]\r\nx=y");
}

TEST(ini_assign, adds_a_missing_key_at_the_end_of_its_section) {
    // The new key goes behind the section's last key or comment but before the blank lines that
    // part it from the next section. The note has a blank line below it, so it counts as part of
    // [S].
    EXPECT_EQ(ini_assign("[S]\r\na=1\r\n; note\r\n\r\n[T]\r\nb=2\r\n", "s", "New", "v"),
              "[S]\r\na=1\r\n; note\r\nNew=v\r\n\r\n[T]\r\nb=2\r\n");
    // A comment right above the next section's header is that section's.
    EXPECT_EQ(ini_assign("[S]\r\na=1\r\n\r\n; the next one\r\n[T]\r\nb=2\r\n", "s", "New", "v"),
              "[S]\r\na=1\r\nNew=v\r\n\r\n; the next one\r\n[T]\r\nb=2\r\n");
    // The note touches the header of [T] and so belongs to it, which leaves [S] empty: the key
    // lands directly under its header.
    EXPECT_EQ(ini_assign("[S]\r\n; only a note\r\n[T]\r\n", "S", "k", "v"), "[S]\r\nk=v\r\n; only a note\r\n[T]\r\n");
    // A header without a line end must get one first, or the key would run into it as "[S]k=v".
    EXPECT_EQ(ini_assign("[S]", "S", "k", "v"), "[S]\r\nk=v\r\n");
    EXPECT_EQ(ini_assign("[S]\r\nk=1", "S", "k", "2"), "[S]\r\nk=2\r\n");
}

TEST(ini_assign, creates_a_missing_section_at_the_end) {
    EXPECT_EQ(ini_assign("", "CO2 Sensor", "Port", "80"), "[CO2 Sensor]\r\nPort=80\r\n");
    // The last line gets its missing line end, then one blank line parts the sections. An empty
    // file gets no blank line, and in the next case the one already there is not doubled.
    EXPECT_EQ(ini_assign("[A]\r\nx=1", "B", "k", "v"), "[A]\r\nx=1\r\n\r\n[B]\r\nk=v\r\n");
    EXPECT_EQ(ini_assign("[A]\r\nx=1\r\n\r\n", "B", "k", "v"), "[A]\r\nx=1\r\n\r\n[B]\r\nk=v\r\n");
}

TEST(ini_assign, every_value_reads_back_unchanged) {
    // The reader trims blanks and strips a pair of quotes, so the writer has to protect values
    // such as " leading" or "\"quoted\"" from that. 2047 characters is the longest value a lookup
    // can give back.
    const std::string values[] = {"", "abc", " leading", "trailing ", "\"quoted\"", "'single'", "a=b;c", "[x]",
                                  "\"", "Humidity %", std::string(2047, 'z')};
    for (const auto& v : values) {
        std::string text = ini_assign("[S]\r\nother=1\r\n", "S", "k", v);
        EXPECT_EQ(ini_lookup(text, "S", "k"), v) << v;
        EXPECT_EQ(ini_lookup(text, "S", "other"), "1");
    }
}

TEST(ini_assign, a_line_break_in_a_value_cannot_add_keys) {
    // Each CR and each LF becomes one blank, so the two line breaks turn into two blanks each and
    // the value stays on one line. Written as it is, its last part would read back as a Port key.
    std::string text = ini_assign("[S]\r\n", "S", "Title", "a\r\n[S]\r\nPort=1");
    EXPECT_EQ(ini_lookup(text, "S", "Port"), std::nullopt);
    EXPECT_EQ(ini_lookup(text, "S", "Title"), "a  [S]  Port=1");
}

// The mark's three bytes stand directly before the first "[". Taken as part of that line they
// would hide the header: Port would not be found, and a write would add a second section of the
// same name.
TEST(ini_assign, a_byte_order_mark_from_a_windows_editor_is_kept_and_not_read) {
    const std::string bom = "\xEF\xBB\xBF";
    EXPECT_EQ(ini_lookup(bom + "[CO2 Sensor]\r\nPort=81\r\n", "CO2 Sensor", "Port"), "81");
    EXPECT_EQ(ini_assign(bom + "[CO2 Sensor]\r\nPort=81\r\n", "CO2 Sensor", "Days", "2"),
              bom + "[CO2 Sensor]\r\nPort=81\r\nDays=2\r\n");
    // A file holding just the mark counts as empty: the section follows the mark with no blank
    // line between.
    EXPECT_EQ(ini_assign(bom, "S", "k", "v"), bom + "[S]\r\nk=v\r\n");
}

TEST(ini_file, keys_after_a_nul_byte_are_read_and_written_in_place) {
    using namespace std::string_literals;
    // Zeros a power cut left mid-file, a NUL inside a line, and zeros at the end.
    const std::string text = "[CO2 Sensor]\r\nPort=81\r\n\0\0\0\0DeviceID=co2_sensor\r\nDays=3\0TrimDays=9\r\n\0\0"s;
    // A NUL ends a line as a line break does, so "Days=3\0TrimDays=9" holds two keys and the zeros
    // before DeviceID are not part of its name. The s suffix on the text matters: without it the
    // string would end at the first NUL.
    EXPECT_EQ(ini_lookup(text, "CO2 Sensor", "Port"), "81");
    EXPECT_EQ(ini_lookup(text, "CO2 Sensor", "DeviceID"), "co2_sensor");
    EXPECT_EQ(ini_lookup(text, "CO2 Sensor", "Days"), "3");
    EXPECT_EQ(ini_lookup(text, "CO2 Sensor", "TrimDays"), "9");

    TempDir dir;
    write_bytes(dir / "aerolyn-server.ini", text);
    IniFile ini(dir / "aerolyn-server.ini");
    EXPECT_EQ(ini.read_string("CO2 Sensor", "DeviceID", ""), "co2_sensor");
    // A write replaces the key where it stands, keeps the rest byte for byte, and a NUL in a value
    // cannot make a key of its own.
    ini.write_string("CO2 Sensor", "DeviceID", "kitchen");
    // The NUL in the value is written as a blank, so Port=1 stays part of the title. The new line
    // goes before the zeros at the end, as it would before blank lines.
    ini.write_string("CO2 Sensor", "Chart Title", "a\0Port=1"s);
    EXPECT_EQ(read_bytes(dir / "aerolyn-server.ini"),
              "[CO2 Sensor]\r\nPort=81\r\n\0\0\0\0DeviceID=kitchen\r\nDays=3\0TrimDays=9\r\nChart Title=a Port=1\r\n\0\0"s);
    EXPECT_EQ(ini.read_string("CO2 Sensor", "Port", ""), "81");
    EXPECT_EQ(ini.read_string("CO2 Sensor", "TrimDays", ""), "9");
}

TEST(ini_assign, on_random_files_changes_only_the_key_written) {
    const std::string pieces[] = {"[S]", "[ s ]", "[T]", "k=1", " K = 2 ", ";k=3", "other=x", "", "junk", "[S",
                                  "k", "=v", "[]"};
    const std::string ends[] = {"\r\n", "\n", "\r", ""};
    // The fixed seed repeats the same texts on each run, so a failing round can be reproduced.
    std::mt19937 rng(12345);
    for (int round = 0; round < 2000; ++round) {
        std::string text;
        int n = static_cast<int>(rng() % 8);
        // Zero to seven pieces are joined, and an end may be empty, so pieces can run together on
        // one line, as in "[S]k=1".
        for (int i = 0; i < n; ++i) text += pieces[rng() % std::size(pieces)] + ends[rng() % std::size(ends)];
        // Rounds 0, 3, 6 and so on write a value with a leading blank and a closing quote, which
        // must be protected to read back; the others write a plain one.
        const std::string value = round % 3 ? "new" : " spaced \"";
        const std::string out = ini_assign(text, "S", "k", value);
        ASSERT_EQ(ini_lookup(out, "S", "k"), value) << text;
        // The lookups give optionals, so a key that was missing before has to be missing still,
        // not just equal where present.
        for (const char* section : {"S", "T"})
            for (const char* key : {"other", "junk", ""})
                ASSERT_EQ(ini_lookup(out, section, key), ini_lookup(text, section, key)) << text;
        ASSERT_EQ(ini_lookup(out, "T", "k"), ini_lookup(text, "T", "k")) << text;
        ASSERT_EQ(ini_assign(out, "S", "k", value), out) << "a second write of the same value changes nothing";
    }
}

TEST(ini_remove_section, takes_out_one_section_and_leaves_every_other_byte) {
    const std::string head = "\xEF\xBB\xBF[CO2 Sensor]\r\nDeviceID=a\r\n\r\n";
    const std::string bed = "[Room Bedroom]\r\nDeviceID=b\r\nNote=x\r\n\r\n";
    const std::string office = "; the office's\r\n[Room Office]\r\nDeviceID=c";
    struct Case {
        const char* name;
        std::string text, section, expected;
    };
    // The cut runs from the header to the comment above the next header, taking the section's
    // trailing blank line with it. A comment above the removed header is outside the cut, which is
    // why "; the office's" stays in the second case.
    const std::vector<Case> cases{
        {"one in the middle, the next one's comment kept", head + bed + office, "room bedroom", head + office},
        {"the last, without a line end", head + bed + office, "Room Office", head + bed + "; the office's\r\n"},
        {"none of that name", head + bed, "Room Office", head + bed},
        {"only the first of a name", head + bed + bed, "Room Bedroom", head + bed},
    };
    for (const Case& c : cases) EXPECT_EQ(ini_remove_section(c.text, c.section), c.expected) << c.name;
}

TEST(ini_file, reads_defaults_and_writes_through_to_the_file) {
    TempDir dir;
    IniFile ini(dir / "aerolyn.ini");
    EXPECT_EQ(ini.read_string("CO2 Sensor", "Port", "80"), "80") << "no file";
    ini.write_string("CO2 Sensor", "Port", "8841");
    EXPECT_EQ(read_bytes(dir / "aerolyn.ini"), "[CO2 Sensor]\r\nPort=8841\r\n");
    // A second object, with names in another case, shows that the value comes from the file and
    // not from what the first one remembers.
    EXPECT_EQ(IniFile(dir / "aerolyn.ini").read_string("co2 sensor", "port", "80"), "8841");
    EXPECT_EQ(ini.read_string("CO2 Sensor", "Days", "1"), "1") << "no key";
    EXPECT_EQ(ini.read_string("Other", "Port", "x"), "x") << "no section";
}

TEST(ini_file, a_new_settings_file_is_its_owners_alone_and_a_present_one_keeps_its_mode) {
    TempDir dir;
    // Under umask 022 a file created in the ordinary way would be readable by all, so the
    // owner-only mode has to come from the writer. The umask belongs to the whole process, hence
    // the reset at the end.
    const mode_t old_umask = ::umask(022);
    IniFile fresh(dir / "aerolyn-server.ini");
    fresh.write_string("CO2 Sensor", "DeviceID", "co2_sensor");
    // This write finds the file present and must keep the narrow mode the first one gave it.
    fresh.write_string("CO2 Sensor", "Port", "8841");
    EXPECT_EQ(fs::status(dir / "aerolyn-server.ini").permissions(), fs::perms::owner_read | fs::perms::owner_write);

    // A mode the user chose stays.
    write_bytes(dir / "aerolyn.ini", "[CO2 Sensor]\r\n");
    // 0640 differs both from the 0600 of a new file and from the 0644 the umask would give, so
    // just a kept mode can pass.
    fs::permissions(dir / "aerolyn.ini", fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    IniFile(dir / "aerolyn.ini").write_string("CO2 Sensor", "Port", "81");
    EXPECT_EQ(fs::status(dir / "aerolyn.ini").permissions(),
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    ::umask(old_umask);
}

TEST(ini_file, a_failed_write_names_the_file_and_leaves_it_as_it_was) {
    TempDir dir;
    const fs::path f = dir / "aerolyn.ini";
    write_bytes(f, "; mine\r\n[CO2 Sensor]\r\nPort=1\r\n");
    IniFile ini(f);
    const std::string expected = "Unable to write to " + f.string();
    // A write reads the old text, opens, writes and renames; each step fails in turn and must give
    // the same message. The guard lives for one round, so faults do not add up.
    for (const char* op : {"read", "open", "write", "rename"}) {
        // The string_view makes this compare the text; two plain char pointers would compare
        // addresses.
        FaultGuard guard(fail_at(op, op == std::string_view("write") ? ENOSPC : EACCES));
        EXPECT_EQ(thrown_text<Error>([&] { ini.write_string("CO2 Sensor", "Port", "2"); }), expected) << op;
    }
    EXPECT_EQ(read_bytes(f), "; mine\r\n[CO2 Sensor]\r\nPort=1\r\n");

    // No fault is set here: the folder is missing, and a write does not create it but fails with
    // the same message.
    IniFile nowhere(dir / "missing-folder" / "aerolyn.ini");
    EXPECT_EQ(thrown_text<Error>([&] { nowhere.write_string("CO2 Sensor", "Port", "2"); }),
              "Unable to write to " + (dir / "missing-folder" / "aerolyn.ini").string());
}

// A settings file that is there but cannot be read is a failure with its cause, never the defaults
// (which the next save would write over the user's settings); a missing one reads as empty.
TEST(ini_file, a_settings_file_that_cannot_be_read_fails_and_a_missing_one_gives_the_defaults) {
    TempDir dir;
    const fs::path f = dir / "aerolyn.ini";
    write_bytes(f, "[CO2 Sensor]\r\nPort=1\r\n");
    IniFile ini(f);
    for (const char* op : {"open", "read"})
        for (int err : {EACCES, EIO}) {
            // The fault is tied to this one path. Unlike a failed write, a failed read must name
            // its cause, so each error number has to show up in the text.
            FaultGuard guard(fail_at(op, f, err));
            EXPECT_EQ(thrown_text<IoError>([&] { ini.read_string("CO2 Sensor", "Port", "8841"); }),
                      "Cannot open file \"" + f.string() + "\". " + std::strerror(err))
                << op << " " << err;
        }
    // With the guard gone the same object reads the file's 1, not the default 8841, so an earlier
    // failure does not stick.
    EXPECT_EQ(ini.read_string("CO2 Sensor", "Port", "8841"), "1");
    EXPECT_EQ(IniFile(dir / "none.ini").read_string("CO2 Sensor", "Port", "8841"), "8841");
    // A missing folder counts as a missing file and gives the default.
    EXPECT_EQ(IniFile(dir / "no-folder" / "aerolyn.ini").read_string("CO2 Sensor", "Port", "8841"), "8841");
}

TEST(ini_file, a_linked_settings_file_stays_a_link) {
    TempDir dir;
    write_bytes(dir / "real.ini", "[CO2 Sensor]\r\nPort=1\r\n");
    fs::create_symlink(dir / "real.ini", dir / "aerolyn.ini");
    // A rename onto the link's own path would put a plain file in its place and leave real.ini at
    // Port=1, so the write has to go to the link's target.
    IniFile(dir / "aerolyn.ini").write_string("CO2 Sensor", "Port", "2");
    EXPECT_TRUE(fs::is_symlink(dir / "aerolyn.ini"));
    EXPECT_EQ(read_bytes(dir / "real.ini"), "[CO2 Sensor]\r\nPort=2\r\n");
}

}  // namespace
}  // namespace aerolyn
