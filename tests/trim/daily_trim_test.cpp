// The daily trim: which lines go, the trim backup and the rewritten file, the log and its backup,
// the timer's check and its catching up after a clock jump or a kill, and the failures.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "base/error.h"
#include "base/file_io.h"
#include "store/daily_trim.h"
#include "support/fault_guard.h"
#include "support/temp_dir.h"
#include "support/throws.h"

namespace aerolyn {
namespace {

using testing::contains;
using testing::fail_at;
using testing::FaultGuard;
using testing::read_bytes;
using testing::TempDir;
using testing::thrown_text;
using testing::write_bytes;

// Drives DailyTrim against real files in a temporary program folder and checks the bytes left on
// disk. The fixture wires one SharedState into a DataStore and a DailyTrim, and has the state take
// its clock and regional formats from fixture members, so a test sets the moment by plain
// assignment. A test then writes the data file, calls TrimDataFile directly or trim_if_due as the
// timer would, and compares data file, trim backup and log. Failures, interleaved writes and kills
// come in through a hook on file operations; the kills run in a forked child, so the test process
// survives to look at the files.
class TrimTest : public ::testing::Test {
protected:
    // The initialisers depend on the order the members are declared in: dir before state, state
    // before store, store before trim. Moving a declaration would hand a constructor an object
    // that does not exist yet.
    TrimTest() : state(Paths::for_program(dir / "aerolyn-server")), store(state), trim(state, store) {
        fs::create_directories(dir / "Data");
        // Reads the member on each call instead of copying it, so assigning to now moves the clock
        // for state, store and trim at once.
        state.clock = [this] { return now; };
        state.regional = [this] { return regional; };
        state.settings.set_trim_data(true);
        state.settings.set_trim_time({7, 30, 0, 0});
    }

    std::string data() const { return read_bytes(state.paths.DataFile); }
    std::string trim_backup() const { return read_bytes(dir / "Data" / "HCData.txtBAK"); }
    std::string log() const { return read_bytes(dir / "Log.txt"); }
    // Follows now, so a text built with N() has to be made before now is changed if it stands for
    // the earlier moment.
    std::int64_t N() const { return unix_stamp(now); }
    // A complete line, stamp first and three values after it. line(100) is far older than any
    // limit used here, while line(N()) is as new as the clock and stays.
    std::string line(std::int64_t stamp) const { return std::to_string(stamp) + ";812;45.3;-67"; }

    TempDir dir;
    SharedState state;
    DataStore store;
    DailyTrim trim;
    // Lies inside the 07:30 trim minute set in the constructor, so a test that leaves the clock
    // alone has a trim due at its first tick.
    LocalDateTime now{2025, 3, 24, 7, 30, 2, 0};
    Regional regional;
};

TEST_F(TrimTest, keeps_the_line_exactly_at_the_limit_and_removes_the_one_before) {
    struct Case {
        std::string days_text;
        LocalDateTime now;
        std::int64_t keep_days;  // after the clamp, plus the extra day
    };
    // The text is clamped to 0..1000 and one day is added: "7" keeps 8 days, "5000" becomes 1000
    // and keeps 1001, "-3" becomes 0 and keeps 1.
    const std::vector<Case> cases = {
        {"7", {2025, 3, 24, 7, 30, 2, 0}, 8},
        {"0", {2025, 3, 24, 7, 30, 2, 0}, 1},
        {"7", {2100, 1, 1, 12, 0, 0, 0}, 8},      // stamps past 2038
        {"1000", {2025, 3, 24, 7, 30, 2, 0}, 1001},
        {"5000", {2025, 3, 24, 7, 30, 2, 0}, 1001},  // typed out of range: clamped
        {"-3", {2025, 3, 24, 7, 30, 2, 0}, 1},
        {"abc", {2025, 3, 24, 7, 30, 2, 0}, 1},   // no number: the minimum
    };
    for (const auto& c : cases) {
        // Must come before the limit is worked out, since N() reads this clock.
        now = c.now;
        state.settings.set_trim_days_text(c.days_text);
        const std::int64_t limit = N() - c.keep_days * SecondsPerDay;
        // Three lines around the edge: one second too old, exactly at the limit, and current. Just
        // the first may go, so an off-by-one in either direction shows.
        write_bytes(state.paths.DataFile, line(limit - 1) + "\r\n" + line(limit) + "\r\n" + line(N()) + "\r\n");
        trim.TrimDataFile();
        EXPECT_EQ(data(), line(limit) + "\r\n" + line(N()) + "\r\n") << c.days_text << " at " << N();
    }
}

// Each text is the whole data file, so the result is either that line or nothing. The case with a
// NUL inside gives its length, 15, because a string built from a plain literal would end at the
// NUL; its literal is split there so that the 5 after \0 is not read as part of the octal escape.
TEST_F(TrimTest, only_a_stamp_text_of_1_to_13_characters_that_is_a_number_can_remove_a_line) {
    // Every stamp here is far older than the limit, so a line stays only when it is not examined,
    // its stamp text is no number, or the line is unreadable.
    const std::vector<std::pair<std::string, bool>> cases = {
        {"no semicolon", true},
        {"", true},
        {";812;45.3;-67", true},
        {"00000000000001;812;1", true},   // first ";" at position 15
        {"0000000000001;812;1", false},   // at position 14
        {"5;812;1", false},
        {"   5;812;1", false},            // leading blanks
        {"5 ;812;1", true},               // trailing blank
        {"5a;812;1", true},
        {"$10;812;1", false},             // hex
        {"0x1F;812;1", false},
        {"-$1;812;1", false},
        {"-2147483649;812;1", false},     // beyond 32 bits, still a 64-bit number
        {"99999999999999;1;2", true},     // 14 characters
        {"$7FFFFFFFFFF;1;2", true},       // hex beyond 32 bits: far in the future
        // Unreadable lines stay: a write cut in the value or after a ";", a NUL anywhere.
        {"5;812", true},
        {"5;812;", true},
        {std::string("5;812;4\0" "5.3;-67", 15), true},
        {std::string(64, '\0'), true},
    };
    for (const auto& [text, stays] : cases) {
        write_bytes(state.paths.DataFile, text + "\r\n");
        trim.TrimDataFile();
        EXPECT_EQ(data(), stays ? text + "\r\n" : "") << '"' << text << '"';
        // The backup takes the line whether it stays or goes, so a removed line can still be found
        // there.
        EXPECT_EQ(trim_backup(), text + "\r\n") << '"' << text << '"';
    }
}

TEST_F(TrimTest, every_line_end_becomes_cr_lf_and_a_nul_costs_nothing) {
    const std::string kept = line(N());
    const std::string nul(1, '\0');
    // Holds a lone CR, a lone LF, an empty line, a CR LF and a last line without an end, plus one
    // line with a NUL in its middle. Everything but line(100) is expected to stay, the empty line
    // too.
    write_bytes(state.paths.DataFile, kept + "\r" + kept + "\n\n" + kept + nul + "after\r\n" + line(100) + "\r\n" + kept);
    trim.TrimDataFile();
    const std::string lines = kept + "\r\n" + kept + "\r\n\r\n" + kept + nul + "after\r\n";
    // The backup is no byte copy of the old file: its line ends are made CR LF as well, and the
    // unended last line gets one.
    EXPECT_EQ(trim_backup(), lines + line(100) + "\r\n" + kept + "\r\n");
    EXPECT_EQ(data(), lines + kept + "\r\n");

    write_bytes(state.paths.DataFile, kept);
    trim.TrimDataFile();
    EXPECT_EQ(data(), kept + "\r\n");
}

TEST_F(TrimTest, zeros_a_power_cut_left_keep_every_line_around_them) {
    // Zeros in place of lines in the middle, a run of them at the end, and the lines after them.
    const std::string zeros(4096, '\0');
    // The zeros contain no line end, so each run of 4096 counts as one line. The first is ended by
    // the CR LF after it, the second by the end of the file.
    const std::string file = line(100) + "\r\n" + line(N() - 60) + "\r\n" + zeros + "\r\n" + line(N()) + "\r\n" + zeros;
    write_bytes(state.paths.DataFile, file);
    trim.TrimDataFile();
    EXPECT_EQ(data(), line(N() - 60) + "\r\n" + zeros + "\r\n" + line(N()) + "\r\n" + zeros + "\r\n");
    // Here the old file already used CR LF, so the backup differs from it just by the end added to
    // the last line.
    EXPECT_EQ(trim_backup(), file + "\r\n");
}

TEST_F(TrimTest, removing_every_line_leaves_an_empty_file_and_the_backup) {
    write_bytes(state.paths.DataFile, line(100) + "\r\n" + line(200) + "\r\n");
    trim.TrimDataFile();
    EXPECT_TRUE(fs::exists(state.paths.DataFile));
    // The file must stay in place with no bytes in it; a stray line end would make the size 2.
    EXPECT_EQ(fs::file_size(state.paths.DataFile), 0u);
    EXPECT_EQ(trim_backup(), line(100) + "\r\n" + line(200) + "\r\n");
    EXPECT_EQ(log(), "24.03.2025 07:30:02  DataFile trimmed.\r\n");
}

TEST_F(TrimTest, removing_nothing_still_rewrites_backs_up_and_logs) {
    // The lone LF makes the rewrite visible: no line is removed, yet the file must come out with
    // CR LF.
    write_bytes(state.paths.DataFile, line(N()) + "\n");
    trim.TrimDataFile();
    EXPECT_EQ(data(), line(N()) + "\r\n");
    EXPECT_EQ(trim_backup(), line(N()) + "\r\n");
    EXPECT_EQ(log(), "24.03.2025 07:30:02  DataFile trimmed.\r\n");
}

TEST_F(TrimTest, the_first_trim_creates_the_log_and_the_second_keeps_its_backup) {
    write_bytes(state.paths.DataFile, line(N()) + "\r\n");
    trim.TrimDataFile();
    EXPECT_FALSE(fs::exists(dir / "Log.bak"));
    EXPECT_EQ(log(), "24.03.2025 07:30:02  DataFile trimmed.\r\n");

    now = {2025, 3, 25, 0, 0, 0, 0};  // midnight: the date alone
    trim.TrimDataFile();
    // The log is copied before the new line is added, so the backup lacks the second trim's line.
    EXPECT_EQ(read_bytes(dir / "Log.bak"), "24.03.2025 07:30:02  DataFile trimmed.\r\n");
    EXPECT_EQ(log(), "24.03.2025 07:30:02  DataFile trimmed.\r\n25.03.2025  DataFile trimmed.\r\n");
}

TEST_F(TrimTest, the_log_follows_the_regional_formats_of_the_moment) {
    // An empty data file is still trimmed and logged, unlike a missing one.
    write_bytes(state.paths.DataFile, "");
    regional.short_date = "%m/%d/%Y";
    regional.clock24 = false;
    regional.hour_leading_zero = false;
    // An afternoon hour below ten on the 12-hour clock, so both switches show: 19:05:09 becomes
    // 7:05:09 PM, with the zeros of minute and second kept.
    now = {2025, 3, 24, 19, 5, 9, 0};
    trim.TrimDataFile();
    EXPECT_EQ(log(), "03/24/2025 7:05:09 PM  DataFile trimmed.\r\n");
}

TEST_F(TrimTest, a_missing_data_file_does_nothing) {
    // A missing file is no error either: an exception here would fail the test.
    trim.TrimDataFile();
    EXPECT_FALSE(fs::exists(state.paths.DataFile));
    EXPECT_FALSE(fs::exists(dir / "Data" / "HCData.txtBAK"));
    EXPECT_FALSE(fs::exists(dir / "Log.txt"));
}

TEST_F(TrimTest, the_timer_trims_once_at_the_set_minute_while_trimming_is_on) {
    const std::string old_line = line(100) + "\r\n";
    auto tick_at = [&](LocalDateTime t) {
        now = t;
        // Puts the old line back before the tick, so a trim shows as a changed file whatever the
        // tick before did.
        write_bytes(state.paths.DataFile, old_line);
        trim.trim_if_due();
        return data() != old_line;  // trimmed?
    };
    state.settings.set_trim_data(false);
    EXPECT_FALSE(tick_at({2025, 3, 24, 7, 30, 0, 0}));
    EXPECT_FALSE(fs::exists(dir / "Data" / "HCData.txtBAK"));
    EXPECT_FALSE(fs::exists(dir / "Log.txt"));

    state.settings.set_trim_data(true);
    // The ticks share one DailyTrim, so their order matters. The 07:30 tick above came while
    // trimming was off, and that minute is not caught up an hour later.
    EXPECT_FALSE(tick_at({2025, 3, 24, 8, 30, 0, 0}));
    // The same time on a 12-hour clock without its AM or PM must not match.
    EXPECT_FALSE(tick_at({2025, 3, 24, 19, 30, 0, 0}));
    EXPECT_FALSE(tick_at({2025, 3, 24, 7, 29, 59, 999}));
    EXPECT_TRUE(tick_at({2025, 3, 24, 7, 30, 5, 0}));
    EXPECT_FALSE(tick_at({2025, 3, 24, 7, 30, 58, 0}));  // the timer drifted: same minute
    EXPECT_TRUE(tick_at({2025, 3, 25, 7, 30, 1, 0}));     // the next day
    EXPECT_EQ(log(), "24.03.2025 07:30:05  DataFile trimmed.\r\n25.03.2025 07:30:01  DataFile trimmed.\r\n");
}

TEST_F(TrimTest, the_timer_compares_with_the_regional_time_separator) {
    // The set time is 00:05 and the tick falls in that minute, so the trim must run although the
    // separator is no longer the usual colon.
    regional.time_separator = ".";
    state.settings.set_trim_time({0, 5, 0, 0});
    write_bytes(state.paths.DataFile, line(100) + "\r\n");
    now = {2025, 3, 24, 0, 5, 0, 0};
    trim.trim_if_due();
    EXPECT_EQ(data(), "");
}

TEST_F(TrimTest, failures_carry_the_line_list_texts_and_lose_nothing) {
    const std::string content = line(100) + "\r\n" + line(N()) + "\r\n";
    const fs::path bak = dir / "Data" / "HCData.txtBAK";
    struct Case {
        std::string op;
        fs::path path;
        std::string message;
        // The backup is finished before the data file is replaced. Failures while reading leave no
        // backup; failures in writing, syncing or renaming the new data file leave a complete one.
        bool backup_written;
    };
    const std::vector<Case> cases = {
        {"open", state.paths.DataFile, "Cannot open file \"" + state.paths.DataFile.string() + "\". Permission denied", false},
        {"rename", bak, "Cannot create file \"" + bak.string() + "\". Permission denied", false},
        {"rename", state.paths.DataFile, "Cannot create file \"" + state.paths.DataFile.string() + "\". Permission denied", true},
        {"write", bak, "Cannot create file \"" + bak.string() + "\". No space left on device", false},
        {"write", state.paths.DataFile, "Cannot create file \"" + state.paths.DataFile.string() + "\". No space left on device", true},
        {"fsync", state.paths.DataFile, "Cannot create file \"" + state.paths.DataFile.string() + "\". Input/output error", true},
        {"read", state.paths.DataFile, "Cannot open file \"" + state.paths.DataFile.string() + "\". Input/output error", false},
    };
    for (const auto& c : cases) {
        // Clears what the case before left, so a backup found below was written by this case.
        fs::remove(bak);
        write_bytes(state.paths.DataFile, content);
        {
            // The error number has to fit the system text at the end of the expected message:
            // ENOSPC for writes, EACCES for open and rename, EIO for read and fsync.
            const int err = c.op == "write" ? ENOSPC : c.op == "open" || c.op == "rename" ? EACCES : EIO;
            FaultGuard guard(fail_at(c.op, c.path, err));
            EXPECT_EQ(thrown_text<IoError>([&] { trim.TrimDataFile(); }), c.message) << c.op << " " << c.path;
        }
        // Holds even when the new file failed at its last step, the rename: the old content stays
        // until then.
        EXPECT_EQ(data(), content);
        EXPECT_EQ(fs::exists(bak), c.backup_written);
        if (c.backup_written) {
            EXPECT_EQ(trim_backup(), content);
        }
        EXPECT_FALSE(fs::exists(dir / "Log.txt"));
        // The new files are written under temporary names first, and a failed trim must clear
        // those away.
        for (const auto& entry : fs::directory_iterator(dir / "Data"))
            EXPECT_FALSE(is_temp_name(entry.path().filename().string())) << entry.path();
    }
}

// The lines are copied without DataLock: readings stored meanwhile (here from inside the copy's
// own reads, which would wait forever if the trim held the lock) are in the trimmed file.
TEST_F(TrimTest, readings_stored_while_the_trim_copies_are_kept) {
    std::string file;
    // Even numbers give a current line and odd ones an old line, so 10000 of the 20000 stay.
    for (int i = 0; i < 20000; ++i) file += line(i % 2 ? 100 : N()) + "\r\n";
    write_bytes(state.paths.DataFile, file);
    int stored = 0;
    bool inside = false;
    {
        FaultGuard guard([&](std::string_view op, const fs::path& p) {
            // Storing a reading may itself read the data file and so come back into this hook;
            // inside stops it from storing again from within.
            if (op == "read" && p == state.paths.DataFile && !inside && stored < 3) {
                inside = true;
                store.store({"999", "50", "-60"});
                ++stored;
                inside = false;
            }
            // Zero lets the operation go ahead, so the hook adds readings without causing a
            // failure.
            return 0;
        });
        trim.TrimDataFile();
    }
    EXPECT_EQ(stored, 3);
    std::string expected;
    for (int i = 0; i < 10000; ++i) expected += line(N()) + "\r\n";
    for (int i = 0; i < 3; ++i) expected += std::to_string(N()) + ";999;50;-60\r\n";
    EXPECT_EQ(data(), expected);
    // The three readings are in the backup too. Each adds its stamp and 13 characters:
    // ";999;50;-60" is 11, and CR LF makes 2 more.
    EXPECT_EQ(trim_backup().size(), file.size() + 3 * (std::to_string(N()).size() + 13));
}

TEST_F(TrimTest, a_log_that_cannot_be_written_fails_after_the_trim) {
    write_bytes(state.paths.DataFile, line(100) + "\r\n");
    // Hits just the log, which is written last. The error therefore reaches the caller although
    // the data file has already been trimmed, as the empty file below shows.
    FaultGuard guard(fail_at("open", state.paths.LogFile, EROFS));
    EXPECT_TRUE(contains(thrown_text<IoError>([&] { trim.TrimDataFile(); }), {"Read-only file system"}));
    EXPECT_EQ(data(), "");
}

// The trim rewrites the file whole: the append's backup must then be copied afresh, and the chart's
// index be told.
TEST_F(TrimTest, an_append_after_a_trim_backs_up_the_trimmed_file) {
    struct Recorder : DataFileListener {
        int rewritten = 0;
        void data_appended(const FileIdentity&, const FileIdentity&, std::string_view) override {}
        void data_rewritten() override { ++rewritten; }
    } recorder;
    // Hides the fixture's store and trim, which know nothing of the recorder. Both have to be new,
    // so that the trim tells the store the recorder listens to.
    DataStore store(state, {&recorder});
    DailyTrim trim(state, store);
    auto save = [&] {
        // SaveHCData is called here with DataLock held by the caller.
        std::lock_guard lock(state.DataLock);
        store.SaveHCData({"812", "45.3", "-67"});
    };
    write_bytes(state.paths.DataFile, line(100) + "\r\n");
    save();
    save();
    trim.TrimDataFile();
    // Counts the trim alone; the two saves before it are appends and must not report a rewrite.
    EXPECT_EQ(recorder.rewritten, 1);
    const std::string trimmed = data();
    EXPECT_EQ(trimmed, line(N()) + "\r\n" + line(N()) + "\r\n");
    save();
    // The backup is taken before the append, so it equals the trimmed file without the third
    // reading. A backup carried on from before the trim would still begin with line(100).
    EXPECT_EQ(read_bytes(store.backup_path()), trimmed);
    EXPECT_EQ(data(), trimmed + line(N()) + "\r\n");
}


// The number of log lines: one per trim.
std::size_t trims_in(const std::string& log) { return split_lines(log).size(); }

TEST_F(TrimTest, a_trim_minute_the_clock_jumped_over_is_caught_up_once_that_day) {
    struct Case {
        const char* name;
        std::vector<LocalDateTime> ticks;
        std::size_t trims;
    };
    // Each list is a run of ticks against the 07:30 trim time. Going from the 24th at 07:00 to the
    // 26th at 09:00 passes that time three times, yet one trim makes up for all of them. After a
    // trim at 07:30, a clock set back to 06:31 that reaches 07:30 again gets no second one that
    // day.
    const Case cases[] = {
        {"jumped forward over it", {{2025, 3, 24, 7, 29, 0, 0}, {2025, 3, 24, 7, 41, 0, 0}, {2025, 3, 24, 7, 42, 0, 0}}, 1},
        {"over midnight", {{2025, 3, 23, 23, 59, 0, 0}, {2025, 3, 24, 7, 45, 0, 0}}, 1},
        {"two days without a tick", {{2025, 3, 24, 7, 0, 0, 0}, {2025, 3, 26, 9, 0, 0, 0}}, 1},
        {"set back after the trim, past it again",
         {{2025, 3, 24, 7, 30, 0, 0}, {2025, 3, 24, 7, 31, 0, 0}, {2025, 3, 24, 6, 31, 0, 0}, {2025, 3, 24, 7, 30, 0, 0},
          {2025, 3, 24, 7, 31, 0, 0}},
         1},
        {"forward over it, then back over it",
         {{2025, 3, 24, 7, 20, 0, 0}, {2025, 3, 24, 8, 20, 0, 0}, {2025, 3, 24, 7, 20, 0, 0}, {2025, 3, 24, 7, 40, 0, 0}},
         1},
        {"set back from before it: not passed", {{2025, 3, 24, 7, 20, 0, 0}, {2025, 3, 24, 6, 20, 0, 0}}, 0},
        {"the first tick after it: the start is no jump", {{2025, 3, 24, 7, 31, 0, 0}, {2025, 3, 24, 7, 32, 0, 0}}, 0},
        {"one day and the next", {{2025, 3, 24, 7, 29, 0, 0}, {2025, 3, 24, 7, 31, 0, 0}, {2025, 3, 25, 7, 29, 0, 0},
                                  {2025, 3, 25, 7, 31, 0, 0}}, 2},
    };
    for (const Case& c : cases) {
        fs::remove(dir / "Log.txt");
        // A new object has seen no tick yet, so the last tick of one case cannot look like a jump
        // to the next.
        DailyTrim fresh(state, store);
        for (const LocalDateTime& t : c.ticks) {
            now = t;
            write_bytes(state.paths.DataFile, line(100) + "\r\n");
            fresh.trim_if_due();
        }
        // Without a trim there is no log file at all, which counts as 0.
        EXPECT_EQ(fs::exists(dir / "Log.txt") ? trims_in(log()) : 0, c.trims) << c.name;
    }
}

TEST_F(TrimTest, a_trim_killed_mid_run_is_finished_at_the_next_tick_with_one_log_line) {
    // Killed as the trimmed file is renamed into place, as the log line is written, and after it
    // was written but before the trim ended.
    struct Case {
        const char* op;
        fs::path path;
    };
    // The three points leave different work behind: the data file still untrimmed, the file
    // trimmed but not logged, and the log line written but the trim not yet ended.
    const Case cases[] = {{"rename", state.paths.DataFile}, {"write", state.paths.LogFile}, {"close", state.paths.LogFile}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.op);
        // Sets the log back to one line for each case, so a finished trim makes it exactly two.
        write_bytes(state.paths.LogFile, "earlier\r\n");
        const std::string kept = line(N()) + "\r\n";
        write_bytes(state.paths.DataFile, line(100) + "\r\n" + kept);
        // The child works on a copy of the fixture's memory but on the same files. What it does to
        // the disk stays for the parent, while the parent's trim object remains as it was.
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            set_fault_hook([&](std::string_view op, const fs::path& p) {
                // _exit runs no destructors, so nothing is tidied up, as in a real kill, and the
                // child does not remove the temporary folder the parent still needs.
                if (op == c.op && p == c.path) ::_exit(9);
                return 0;
            });
            trim.trim_if_due();
            ::_exit(0);
        }
        int status = 0;
        ::waitpid(child, &status, 0);
        // 9 comes from the hook and 0 from a trim that ran through, so a case whose operation no
        // longer occurs fails here instead of passing untested.
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 9) << "the child was not killed mid-trim";
        // The next run's first tick, at another minute.
        now = {2025, 3, 24, 7, 45, 0, 0};
        // Knows nothing of the earlier run, and 07:45 on a first tick is not due by itself, so it
        // can learn of the unfinished trim from the disk alone.
        DailyTrim next(state, store);
        next.trim_if_due();
        EXPECT_EQ(data(), kept);
        // "earlier" and one trim line. In the close case the killed run had already written that
        // line, so finishing the trim must not add another.
        EXPECT_EQ(trims_in(log()), 2u) << log();
        // Once the trim is finished this file must be gone, so that later ticks do not take it up
        // again.
        EXPECT_FALSE(fs::exists(dir / "Data" / "HCData.txtTRIM"));
        next.trim_if_due();
        EXPECT_EQ(trims_in(log()), 2u);
        // Back into the trim minute, so that the next case's child finds a trim due.
        now = {2025, 3, 24, 7, 30, 2, 0};
    }
}

}  // namespace
}  // namespace aerolyn
