// The append of a reading to the data file: the line, the ".bak" backup, the failures, and the
// cheap backup held to a straightforward whole-file copy on random sequences.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <random>
#include <thread>

#include "base/error.h"
#include "base/file_io.h"
#include "store/backup_copier.h"
#include "store/data_store.h"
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

// Keeps, for each append told, the data file's size before it and a copy of the bytes. The copy is
// needed because the bytes arrive as a view, which need not outlive the call.
struct Recorder : DataFileListener {
    std::vector<std::pair<std::uintmax_t, std::string>> appended;
    int rewritten = 0;
    void data_appended(const FileIdentity& before, const FileIdentity&, std::string_view bytes) override {
        appended.emplace_back(before.size, std::string(bytes));
    }
    void data_rewritten() override { ++rewritten; }
};

// Gives each test a temporary program folder, a clock it can set and a store with two listeners.
// Members are built in the order they are declared, so the folder, the state and both listeners
// exist before the store that takes them, and they outlive it. Tests fill texts with set(), move
// the time through now and append with save().
class StoreTest : public ::testing::Test {
protected:
    StoreTest() : state(Paths::for_program(dir / "aerolyn-server")), store(state, {&recorder, &told}) {
        fs::create_directories(dir / "Data");
        // The clock reads the member on each call, so a test moves the time just by assigning to
        // now.
        state.clock = [this] { return now; };
    }

    void set(std::string left, std::string right, std::string rssi) {
        texts = {std::move(left), std::move(right), std::move(rssi)};
    }
    // SaveHCData is called with DataLock held by the caller. Code that already holds the lock must
    // call the store directly, since locking a std::mutex twice on one thread is undefined.
    void save() {
        std::lock_guard lock(state.DataLock);
        store.SaveHCData(texts);
    }
    std::string data() const { return read_bytes(state.paths.DataFile); }
    std::string backup() const { return read_bytes(dir / "Data" / "HCData.bak"); }
    bool backup_exists() const { return fs::exists(dir / "Data" / "HCData.bak"); }

    TempDir dir;
    SharedState state;
    Recorder recorder;
    StoredTexts texts;
    // Gives the stamp 1742801402 in the expected lines. The wall time is counted as if it were
    // UTC: noon of that day is 1742817600, and 07:30:02 lies 16198 seconds before it.
    LocalDateTime now{2025, 3, 24, 7, 30, 2, 0};
    int rebuilds = 0;  // how often the listeners were told of an append: the chart's rebuilds
    struct Told : DataFileListener {
        explicit Told(int& n) : count(n) {}
        void data_appended(const FileIdentity&, const FileIdentity&, std::string_view) override { ++count; }
        void data_rewritten() override {}
        int& count;
    } told{rebuilds};
    // Last: it tells the listeners until its last queued reading is stored.
    DataStore store;
};

TEST_F(StoreTest, first_append_creates_the_file_without_a_backup) {
    set("812", "45.3", "-67");
    save();
    EXPECT_EQ(data(), "1742801402;812;45.3;-67\r\n");
    // A backup holds the file as it was before the append, and here there was no file yet.
    EXPECT_FALSE(backup_exists());
    EXPECT_EQ(store.backup_path(), dir / "Data" / "HCData.bak");
    EXPECT_EQ(rebuilds, 1);
    ASSERT_EQ(recorder.appended.size(), 1u);
    EXPECT_EQ(recorder.appended[0].first, 0u);
    EXPECT_EQ(recorder.appended[0].second, "1742801402;812;45.3;-67\r\n");
}

TEST_F(StoreTest, second_append_leaves_the_first_line_in_the_backup) {
    set("812", "45.3", "-67");
    save();
    now.second = 3;
    set("815", "45.1", "-66");
    save();
    EXPECT_EQ(backup(), "1742801402;812;45.3;-67\r\n");
    EXPECT_EQ(data(), "1742801402;812;45.3;-67\r\n1742801403;815;45.1;-66\r\n");
    ASSERT_EQ(recorder.appended.size(), 2u);
    // The size before the second append is the length of the first line: 10 digits of stamp, 3 + 4
    // + 3 characters of texts, 3 semicolons and the 2 bytes of the line end make 25.
    EXPECT_EQ(recorder.appended[1].first, 25u);
}

TEST_F(StoreTest, an_empty_text_appends_nothing_but_the_backup_is_still_made) {
    const std::vector<std::array<std::string, 3>> cases = {
        {"", "45.3", "-67"}, {"812", "", "-67"}, {"812", "45.3", ""}};
    for (const auto& c : cases) {
        write_bytes(state.paths.DataFile, "1;2;3;4\r\n");
        // Without this the backup of the case before, which has the same bytes, would satisfy the
        // check even if the call made none.
        fs::remove(store.backup_path());
        rebuilds = 0;
        set(c[0], c[1], c[2]);
        save();
        EXPECT_EQ(data(), "1;2;3;4\r\n");
        EXPECT_EQ(backup(), "1;2;3;4\r\n");
        EXPECT_EQ(rebuilds, 0);
    }
    EXPECT_TRUE(recorder.appended.empty());
}

TEST_F(StoreTest, received_texts_are_written_as_they_came_except_line_breaking_characters) {
    // Each semicolon, CR, LF or NUL becomes one space, so "45\r\n3" keeps its length and reads "45
    // 3" with two spaces. Nothing else is checked or changed: "abc" and the comma in "12,5" go
    // through. The literal with the NUL is written in two pieces because "\012" in one piece would
    // be a single octal escape, a line feed.
    const std::vector<std::pair<std::array<std::string, 3>, std::string>> cases = {
        {{"12,5", "45.3", "-67"}, "1742801402;12,5;45.3;-67\r\n"},
        {{"abc", "4 5", "x"}, "1742801402;abc;4 5;x\r\n"},
        {{"8;12", "45\r\n3", "-6\r7"}, "1742801402;8 12;45  3;-6 7\r\n"},
        {{";", "\n", "\r"}, "1742801402; ; ; \r\n"},
        {{std::string("8\0" "12", 4), "45", "-67"}, "1742801402;8 12;45;-67\r\n"},
    };
    for (const auto& [texts, line] : cases) {
        // The store has written to this file in the case before, so it must notice that the name
        // is gone and start a new file, not go on writing to the removed one.
        fs::remove(state.paths.DataFile);
        set(texts[0], texts[1], texts[2]);
        save();
        EXPECT_EQ(data(), line);
    }
}

// Half a second rounds up: 499 ms stays at 1742817600 and 500 ms gives 1742817601.
TEST_F(StoreTest, the_stamp_is_rounded_to_the_nearest_second) {
    const std::vector<std::pair<int, std::string>> cases = {
        {400, "1742817600"}, {499, "1742817600"}, {500, "1742817601"}, {600, "1742817601"}};
    for (const auto& [ms, stamp] : cases) {
        fs::remove(state.paths.DataFile);
        now = {2025, 3, 24, 12, 0, 0, ms};
        set("812", "45.3", "-67");
        save();
        EXPECT_EQ(data(), stamp + ";812;45.3;-67\r\n") << ms;
    }
}

// 4102444800 is above 2147483647, the largest signed 32-bit value, so a stamp held in 32 signed
// bits would come out wrong here.
TEST_F(StoreTest, stamps_past_2038_are_written_in_full) {
    now = {2100, 1, 1, 0, 0, 0, 0};
    set("812", "45.3", "-67");
    save();
    EXPECT_EQ(data(), "4102444800;812;45.3;-67\r\n");
}

TEST_F(StoreTest, a_data_folder_that_cannot_be_made_fails_with_the_path_and_reason) {
    fs::remove_all(dir / "Data");
    // A plain file under the folder's name makes creating the folder fail, whatever rights the
    // test runs with.
    write_bytes(dir / "Data", "in the way");
    set("812", "45.3", "-67");
    EXPECT_TRUE(contains(thrown_text<IoError>([&] { save(); }),
                         {(dir / "Data" / "HCData.txt").string(), "Not a directory"}));
    EXPECT_EQ(read_bytes(dir / "Data"), "in the way");
    EXPECT_EQ(rebuilds, 0);
    EXPECT_TRUE(recorder.appended.empty());
}

TEST_F(StoreTest, a_removed_data_folder_is_made_again) {
    set("812", "45.3", "-67");
    save();
    fs::remove_all(dir / "Data");
    save();
    EXPECT_EQ(data(), "1742801402;812;45.3;-67\r\n");
    // The new file had nothing in it before this append, so there is again nothing to back up.
    EXPECT_FALSE(backup_exists());
}

TEST_F(StoreTest, a_full_disk_leaves_file_and_backup_intact) {
    set("812", "45.3", "-67");
    save();
    save();
    const std::string before = data();
    set("900", "50", "-60");
    {
        FaultGuard guard(fail_at("write", state.paths.DataFile, ENOSPC));
        EXPECT_TRUE(contains(thrown_text<IoError>([&] { save(); }),
                             {"No space left on device", state.paths.DataFile.string()}));
    }
    EXPECT_EQ(data(), before);
    // The backup is brought up to date before the line is written. It held one line before the
    // failed call and holds both now, although the append itself failed.
    EXPECT_EQ(backup(), before);
    EXPECT_EQ(rebuilds, 2);

    save();
    EXPECT_EQ(backup(), before);
    // The failed write left no partial line behind, so the same reading goes in once, directly
    // after the old lines.
    EXPECT_EQ(data(), before + "1742801402;900;50;-60\r\n");
}

TEST_F(StoreTest, a_failing_backup_does_not_stop_the_append_and_is_told_once_with_its_cause) {
    struct Notices : CoreEvents {
        void reading_arrived(const DecidedReading&) override {}
        void chart_written(const fs::path&) override {}
        void notice(const std::string& text, bool trouble) override { told.emplace_back(text, trouble); }
        std::vector<std::pair<std::string, bool>> told;
    } notices;
    state.events = &notices;
    set("812", "45.3", "-67");
    save();
    {
        // Each file operation reported under the backup's path fails, while those on the data file
        // go through.
        FaultGuard guard([this](std::string_view, const fs::path& p) { return p == store.backup_path() ? EACCES : 0; });
        save();
        save();
    }
    const std::string line = "1742801402;812;45.3;-67\r\n";
    EXPECT_EQ(data(), line + line + line);
    EXPECT_FALSE(backup_exists());
    // Two appends in a row failed to write the backup, but only the first of them gives a notice.
    // The store remembers that it has told of the trouble until a backup succeeds.
    ASSERT_EQ(notices.told.size(), 1u);
    EXPECT_TRUE(notices.told[0].second);
    EXPECT_TRUE(contains(notices.told[0].first, {"the data file's backup cannot be written (readings are still stored): ",
                                                 store.backup_path().string(), "Permission denied"}));
    save();
    // The backup missed several appends, and one good call catches up with all of them: it holds
    // the three lines stored before this fourth one.
    EXPECT_EQ(backup(), line + line + line);
    EXPECT_EQ(notices.told.size(), 2u);
    EXPECT_EQ(notices.told.back(), (std::pair<std::string, bool>{"the data file's backup is written again", false}));
}

// A group of readings goes out as one write, yet the backup must look as if each had been saved
// alone, so it holds everything but the last line written. With a, b and c after the first line,
// the backup ends at b. A last reading with an empty text adds no line but still refreshes the
// backup, so in the second case the backup equals the data file.
TEST_F(StoreTest, readings_stored_together_leave_what_one_after_the_other_would) {
    const std::string first = "1742801402;812;45.3;-67\r\n";
    const StoredTexts a{"1", "2", "3"}, b{"4", "5", "6"}, c{"7", "8", "9"}, no_rssi{"7", "8", ""};
    const std::string la = "1742801402;1;2;3\r\n", lb = "1742801402;4;5;6\r\n", lc = "1742801402;7;8;9\r\n";
    struct Case {
        bool file_before;
        std::vector<StoredTexts> readings;
        std::string data, backup;  // backup "-": none
    } cases[] = {
        {true, {a, b, c}, first + la + lb + lc, first + la + lb},
        {true, {a, b, no_rssi}, first + la + lb, first + la + lb},
        {true, {no_rssi, a}, first + la, first},
        {false, {a, b, c}, la + lb + lc, la + lb},
        {false, {a}, la, "-"},
        {false, {no_rssi, a}, la, "-"},
    };
    for (const auto& k : cases) {
        fs::remove(state.paths.DataFile);
        fs::remove(store.backup_path());
        if (k.file_before) {
            set("812", "45.3", "-67");
            save();
        }
        // The line stored as set-up was told to the listeners too, so the records start afresh
        // before the call under test.
        recorder.appended.clear();
        rebuilds = 0;
        {
            std::lock_guard lock(state.DataLock);
            store.SaveHCData(k.readings);
        }
        EXPECT_EQ(data(), k.data);
        // A dash stands for a missing backup, which keeps it apart from one that exists and is
        // empty.
        EXPECT_EQ(backup_exists() ? backup() : "-", k.backup);
        ASSERT_EQ(recorder.appended.size(), 1u);  // one write, one rebuild
        // The listener gets the lines of the whole group in one piece, without what the file held
        // before.
        EXPECT_EQ(recorder.appended[0].second, k.data.substr(k.file_before ? first.size() : 0));
        EXPECT_EQ(rebuilds, 1);
    }
}

// The order of the file layer's calls as a fault hook sees them.
struct CallLog {
    std::vector<std::string> calls;
    FaultHook hook(const fs::path& dir, int fail_fdatasync = 0) {
        // Only the flush of the data file can be made to fail; 0 lets an operation go ahead. The
        // hook writes into this object, so the log must outlive the guard that holds the hook,
        // which is why the tests declare the log first and put the guard in an inner block.
        return [this, dir, fail_fdatasync](std::string_view op, const fs::path& p) {
            // Paths are logged relative to the test's folder, so the expected list does not depend
            // on the temporary folder's name.
            calls.push_back(std::string(op) + " " + fs::relative(p, dir).string());
            return op == "fdatasync" && p.filename() == "HCData.txt" ? fail_fdatasync : 0;
        };
    }
};

TEST_F(StoreTest, the_line_is_flushed_before_the_append_returns_and_the_backup_is_not) {
    set("812", "45.3", "-67");
    save();
    save();  // the backup copied whole once; from now on it gets what it lacks
    CallLog log;
    set("900", "50", "-60");
    {
        FaultGuard guard(log.hook(dir.path()));
        save();
    }
    // Both files stay open: a look at each name, the line the backup lacks written from memory,
    // then the new line and its flush.
    EXPECT_EQ(log.calls, (std::vector<std::string>{"stat Data/HCData.txt", "stat Data/HCData.bak",
                                                   "write Data/HCData.bak", "write Data/HCData.txt",
                                                   "fdatasync Data/HCData.txt"}));
}

// A power cut can leave the unflushed backup short or with zeros at its end; the next start's
// first append copies it whole from the data file.
TEST_F(StoreTest, a_new_store_copies_the_backup_whole_before_its_first_append) {
    set("812", "45.3", "-67");
    save();
    save();
    const std::string two = data();
    // The backup is now 16 bytes, the first ten of the old ones and six zeros. A store that only
    // added what it thought missing would leave the zeros in the middle.
    write_bytes(dir / "Data" / "HCData.bak", two.substr(0, 10) + std::string(6, '\0'));
    // A second store over the same files stands for a restarted program: it knows nothing of what
    // the first one wrote to the backup.
    DataStore restarted(state);
    set("900", "50", "-60");
    {
        std::lock_guard lock(state.DataLock);
        restarted.SaveHCData(texts);
    }
    EXPECT_EQ(backup(), two);
    EXPECT_EQ(data(), two + "1742801402;900;50;-60\r\n");
}

// By the time the flush fails the line is already in the file, so the store has to take it out
// again before it throws. The listeners are not told, and the backup has already moved up to the
// lines before the failed one.
TEST_F(StoreTest, a_failed_flush_is_a_failed_append_with_nothing_half_written) {
    set("812", "45.3", "-67");
    save();
    const std::string before = data();
    CallLog log;
    set("900", "50", "-60");
    {
        FaultGuard guard(log.hook(dir.path(), EIO));
        EXPECT_TRUE(contains(thrown_text<IoError>([&] { save(); }), {"Input/output error", state.paths.DataFile.string()}));
    }
    EXPECT_EQ(data(), before);
    EXPECT_EQ(backup(), before);
    EXPECT_EQ(recorder.appended.size(), 1u);
    EXPECT_EQ(rebuilds, 1);
    save();
    EXPECT_EQ(data(), before + "1742801402;900;50;-60\r\n");
    EXPECT_EQ(backup(), before);
}

TEST_F(StoreTest, a_data_file_that_cannot_be_read_leaves_the_backup_behind_but_stores_the_line) {
    set("812", "45.3", "-67");
    save();
    save();
    const std::string two = data(), one = backup();
    // Touched by someone else, the backup is copied whole from the data file, which fails here.
    append_file(store.backup_path(), "junk");
    set("900", "50", "-60");
    {
        FaultGuard guard(fail_at("read", state.paths.DataFile, EIO));
        save();
    }
    EXPECT_EQ(data(), two + "1742801402;900;50;-60\r\n");
    EXPECT_EQ(backup(), one + "junk") << "the backup is left as it was";
    save();
    // Once the data file can be read again the whole copy is made, which removes the junk and
    // takes in the line stored while the copy failed.
    EXPECT_EQ(backup(), two + "1742801402;900;50;-60\r\n");
}

// Holds the first write to one path (the start's copy into the backup's temporary file) until
// released.
struct HeldWrite {
    explicit HeldWrite(fs::path p) : path(std::move(p)) {}
    // The hook runs on the thread that does the write and blocks it there. The flag reached also
    // makes this a one-time hold: later writes to the same path pass straight through, so a test
    // can leave the guard in place for its remaining appends.
    FaultHook hook() {
        return [this](std::string_view op, const fs::path& p) {
            if (op != "write" || p != path) return 0;
            std::unique_lock lock(mutex);
            if (reached) return 0;
            reached = true;
            changed.notify_all();
            // Waiting gives up the mutex, which lets wait_until_reached() and release() take it.
            // Both directions share one condition variable, each with its own flag as the
            // condition, so a wake-up meant for the other side does no harm.
            changed.wait(lock, [this] { return released; });
            return 0;
        };
    }
    void wait_until_reached() {
        std::unique_lock lock(mutex);
        changed.wait(lock, [this] { return reached; });
    }
    void release() {
        std::lock_guard lock(mutex);
        released = true;
        changed.notify_all();
    }
    fs::path path;
    std::mutex mutex;
    std::condition_variable changed;
    bool reached = false, released = false;
};

// The start's whole copy runs beside the appends: they neither wait for it nor touch the backup
// meanwhile, and it takes in what they added before it replaces what a power cut left.
TEST_F(StoreTest, the_starts_backup_copy_takes_in_the_appends_made_while_it_ran) {
    const std::string history = "1742800000;700;40;-60\r\n1742800100;710;41;-61\r\n";
    write_bytes(state.paths.DataFile, history);
    write_bytes(store.backup_path(), std::string(7, '\0'));  // what a power cut left of it
    HeldWrite held(store.backup_path());
    FaultGuard guard(held.hook());
    store.copy_backup_in_background();
    // From here the copy is known to be under way and stopped in its first write. The save() calls
    // below take DataLock, so they would hang if the copy kept that lock while writing.
    held.wait_until_reached();
    set("812", "45.3", "-67");
    save();
    {
        std::vector<StoredTexts> two{{"813", "45", "-66"}, {"814", "46", "-65"}};
        std::lock_guard lock(state.DataLock);
        store.SaveHCData(two);
    }
    EXPECT_EQ(backup(), std::string(7, '\0')) << "an append went into the backup under the copy";
    const std::string before_last = data();
    set("815", "47", "-64");
    save();
    held.release();
    store.wait_for_backup_copy();
    // Although released after the last append, the copy leaves that append's line out: it ends
    // with the 814 reading and not with 815, just as a backup made by the appends would.
    EXPECT_EQ(backup(), before_last);
    set("816", "48", "-63");
    const std::string before = data();
    save();
    // After the copy is done the appends look after the backup again.
    EXPECT_EQ(backup(), before);
    std::size_t files = 0;
    for (const auto& e : fs::directory_iterator(dir / "Data")) files += e.is_regular_file();
    EXPECT_EQ(files, 2u) << "a temporary copy stayed behind";
}

// The program's one copier makes every sensor's copy in turn, each from its own data file, and
// leaves no temporary file behind.
TEST_F(StoreTest, the_copier_makes_each_sensors_start_copy_in_turn) {
    std::mutex room_lock;
    const fs::path room_data = dir / "Data" / "lab.txt";
    // This sensor has its own data file and its own lock but shares the state. Its data file lies
    // in the same folder as the first one, so the count below covers both sensors' files.
    DataStore room(state, SensorSite{"Lab", room_data, dir / "lab.htm", dir / "lab-log.txt", &room_lock, nullptr});
    write_bytes(state.paths.DataFile, "1742800000;700;40;-60\r\n");
    write_bytes(store.backup_path(), std::string(5, '\0'));
    write_bytes(room_data, "1742800000;900;50;-70\r\n1742800100;910;51;-71\r\n");
    write_bytes(room.backup_path(), "old");
    BackupCopier copier;
    copier.copy(store);
    copier.copy(room);
    copier.wait();
    // No append has been made since the start, so each copy equals its whole data file, with no
    // last line left out.
    EXPECT_EQ(backup(), data());
    EXPECT_EQ(read_bytes(room.backup_path()), read_bytes(room_data));
    std::size_t files = 0;
    for (const auto& e : fs::directory_iterator(dir / "Data")) files += e.is_regular_file();
    // Two data files and two backups.
    EXPECT_EQ(files, 4u) << "a temporary copy stayed behind";
    // A copy handed over after a stop is not made: the first append makes it.
    copier.stop();
    write_bytes(room.backup_path(), "old");
    // This store works on the same files as room, so the backup checked below is its backup too.
    DataStore late(state, SensorSite{"Lab", room_data, dir / "lab.htm", dir / "lab-log.txt", &room_lock, nullptr});
    copier.copy(late);
    // The wait must return even though the copy was refused; otherwise the test would hang here.
    copier.wait();
    EXPECT_EQ(read_bytes(room.backup_path()), "old");
}

// A change the appends did not make drops the copy: the next append copies the backup itself.
TEST_F(StoreTest, the_starts_backup_copy_is_dropped_when_the_file_changes_under_it) {
    const std::string history = "1742800000;700;40;-60\r\n";
    struct Case {
        const char* what;
        std::function<void(DataStore&)> change;
    };
    // The first change is one the store is not told of and must find out for itself. The second is
    // made under DataLock and announced through note_rewritten(), as the program's own rewrites
    // are.
    const Case cases[] = {
        {"replaced by someone",
         [&](DataStore&) { write_file_atomic(state.paths.DataFile, "1742800200;720;42;-62\r\n"); }},
        {"rewritten by the trim",
         [&](DataStore& s) {
             std::lock_guard lock(state.DataLock);
             write_file_atomic(state.paths.DataFile, "1742800300;730;43;-63\r\n");
             s.note_rewritten();
         }},
    };
    for (const Case& c : cases) {
        DataStore started(state);
        write_bytes(state.paths.DataFile, history);
        write_bytes(started.backup_path(), "old");
        // A holder stops one write only, so each case needs a new one. It is declared outside the
        // guard's block because the hook uses it until the guard ends.
        HeldWrite held(started.backup_path());
        {
            FaultGuard guard(held.hook());
            started.copy_backup_in_background();
            held.wait_until_reached();
            c.change(started);
            held.release();
            started.wait_for_backup_copy();
        }
        // A dropped copy leaves the old backup whole instead of replacing it with lines that are
        // no longer in the data file.
        EXPECT_EQ(backup(), "old") << c.what;
        const std::string before = data();
        {
            std::lock_guard lock(state.DataLock);
            started.SaveHCData(StoredTexts{"812", "45.3", "-67"});
        }
        EXPECT_EQ(backup(), before) << c.what;
    }
}

TEST_F(StoreTest, note_rewritten_tells_the_listeners) {
    store.note_rewritten();
    EXPECT_EQ(recorder.rewritten, 1);
}

// The backup after every call must be what a whole-file copy before the append would give, whatever
// happened to the files in between: appends, the program's own rewrites, and changes by others.
TEST_F(StoreTest, the_backup_matches_a_whole_file_copy_on_random_sequences) {
    // The fixed seed makes a failure repeatable from its round and step. Numbers are drawn with a
    // plain remainder because the standard distributions may give different sequences in different
    // libraries.
    std::mt19937 rng(20250324);
    auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
    auto text = [&] {
        static const std::string chars = "0123456789.,;-ab\r\n";
        std::string s;
        // Up to four characters, among them separators and line ends, so the files also get broken
        // lines and last lines without an end.
        for (int i = pick(5); i > 0; --i) s += chars[static_cast<std::size_t>(pick(static_cast<int>(chars.size())))];
        return s;
    };
    const fs::path& file = state.paths.DataFile;
    const fs::path bak = store.backup_path();
    // A change by someone else must not fall in the time-stamp tick of our own last write: waits
    // until a file written now gets a later time than both of ours.
    auto later = [&, probe = dir / "clock-probe"] {
        auto mtime = [](const fs::path& p) {
            struct stat st {};
            // A missing file counts as time 0, so it does not hold up the wait.
            return ::stat(p.c_str(), &st) == 0 ? st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec : 0LL;
        };
        const long long ours = std::max(mtime(file), mtime(bak));
        // The probe is written again and again until its time is strictly later than both files'
        // times, so the change that follows cannot share a time stamp with them.
        do write_bytes(probe, "t");
        while (mtime(probe) <= ours);
    };

    // One store goes through all the rounds, so at the start of a round it must also cope with
    // both files having vanished since its last append.
    for (int round = 0; round < 8; ++round) {
        fs::remove(file);
        fs::remove(bak);
        std::optional<std::string> expected_backup;
        for (int step = 0; step < 150; ++step) {
            // Values 7 to 19 fall to the default, so about two steps in three store readings and
            // the others disturb the files in between.
            switch (pick(20)) {
            case 0:  // someone appends
                later();
                append_file(file, "x;" + text() + "\r\n");
                break;
            case 1:  // someone cuts the file back
                if (fs::exists(file)) {
                    later();
                    // Halving the size usually cuts through a line, which leaves a last line
                    // without its end for the next append to deal with.
                    fs::resize_file(file, fs::file_size(file) / 2);
                }
                break;
            case 2:  // someone edits a byte in place, same size
                if (fs::exists(file) && fs::file_size(file) > 0) {
                    later();
                    std::string s = read_bytes(file);
                    s[static_cast<std::size_t>(pick(static_cast<int>(s.size())))] = '#';
                    // Opened for update, the file keeps its identity and its size, so a changed
                    // time is all that a look at the name can show.
                    std::FILE* f = std::fopen(file.c_str(), "r+b");
                    std::fwrite(s.data(), 1, s.size(), f);
                    std::fclose(f);
                }
                break;
            case 3:  // someone replaces the file
                later();
                write_file_atomic(file, "1;2;3;4\r\n" + text());
                break;
            case 4:  // someone touches the backup
                if (fs::exists(bak)) {
                    later();
                    if (pick(2)) fs::remove(bak); else append_file(bak, "junk");
                    // The disturbed state is what must remain if the next call finds no data file
                    // to copy, because such a call leaves the backup alone.
                    expected_backup = fs::exists(bak) ? std::optional(read_bytes(bak)) : std::nullopt;
                }
                break;
            case 5:  // the program rewrites the file (the trim)
                if (fs::exists(file)) {
                    std::lock_guard lock(state.DataLock);
                    auto lines = read_lines(file);
                    if (!lines.empty()) lines.erase(lines.begin());
                    write_lines(file, lines);
                    // No wait for a later time stamp is needed here, since the store is told of
                    // the rewrite directly. The backup is not touched until the next call that
                    // stores something.
                    store.note_rewritten();
                }
                break;
            case 6:
                if (pick(4) == 0) fs::remove(file);
                break;
            default: {
                // One reading, or a few stored together: either must leave what one after the
                // other would.
                std::optional<std::string> expected_data =
                    fs::exists(file) ? std::optional(read_bytes(file)) : std::nullopt;
                now.second = pick(60);
                now.millisecond = pick(1000);
                std::vector<StoredTexts> readings(pick(4) == 0 ? 2 + pick(2) : 1);
                for (auto& r : readings) {
                    std::string rssi = "-";  // built apart: GCC 12 warns (-Wrestrict) on "-" + text()
                    rssi += text();
                    // Only the left text can be empty, in about one reading of six; the other two
                    // hold at least "4" and "-". It alone therefore decides whether a reading is
                    // skipped.
                    r = {pick(6) ? "812" : "", text() + "4", rssi};
                    // This comes before the skip below because a reading with an empty text still
                    // refreshes the backup. Within a group, the last reading's turn decides what
                    // the backup holds.
                    if (expected_data) expected_backup = expected_data;
                    if (r.left.empty()) continue;
                    std::string d = expected_data.value_or("");
                    // A last line left without its line end is ended before the new one.
                    if (!d.empty() && d.back() != '\n' && d.back() != '\r') d += "\r\n";
                    expected_data = d + format_stored_line(unix_stamp(now), r);
                }
                {
                    std::lock_guard lock(state.DataLock);
                    store.SaveHCData(readings);
                }
                const std::string got = fs::exists(bak) ? read_bytes(bak) : "<none>";
                ASSERT_EQ(got, expected_backup.value_or("<none>")) << "round " << round << " step " << step;
                ASSERT_EQ(fs::exists(file) ? read_bytes(file) : "<none>", expected_data.value_or("<none>"));
            }
            }
        }
    }
}

}  // namespace
}  // namespace aerolyn
