// The file layer on real files in a temporary folder: the line-list rule, atomic replacement,
// appends, copies, and the failure messages with injected faults.
#include "base/file_io.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <functional>

#include <cerrno>
#include <cstring>

#include "base/error.h"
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
using Lines = std::vector<std::string>;

// Drives the file functions against real files in a temporary folder and compares the exception
// text, the bytes left on disk and the number of folder entries, which gives away a forgotten
// temporary file. Faults come from a hook that receives the operation's name and path and returns
// an error number, or 0 to let the call go on; a lowered file-size limit makes the kernel itself
// refuse writes. The hook and the limit are held in inner scopes, so the checks that follow run
// without them. Later tests cover stale temporary files, new folders, partial reads and symbolic
// links.
std::size_t entries_in(const fs::path& dir) {
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
}

TEST(line_list, reads_every_kind_of_line_end_from_a_real_file) {
    struct Case {
        std::string bytes;
        Lines lines;
    };
    // CR, LF and CR LF each end one line, so LF CR is two ends, and CR CR LF is a CR followed by a
    // CR LF. An end at the very end of the text opens no further line. The first NUL ends the
    // whole reading, not just its line: "ab", NUL, "cd" gives only "ab". Rows with a NUL pass
    // their length, since a plain literal would be cut there.
    const Case cases[] = {
        {"", {}},
        {"a", {"a"}},
        {"a\r\n", {"a"}},
        {"a\r\nb", {"a", "b"}},
        {"a\rb\nc\r\nd", {"a", "b", "c", "d"}},
        {"a\n\nb\n", {"a", "", "b"}},
        {"\n", {""}},
        {"\r\r", {"", ""}},
        {"\n\r", {"", ""}},
        {"\r\n\n", {"", ""}},
        {"a\r\r\nb", {"a", "", "b"}},
        {std::string("ab\0cd\r\nef", 9), {"ab"}},
        {std::string("\0abc", 4), {}},
        {std::string("x\r\n\0", 4), {"x"}},
        {"  spaced ; fields \t\r\n", {"  spaced ; fields \t"}},
    };
    TempDir dir;
    for (const auto& c : cases) {
        write_bytes(dir / "f.txt", c.bytes);
        EXPECT_EQ(read_lines(dir / "f.txt"), c.lines) << "bytes '" << c.bytes << "'";
        // The same bytes must give the same lines without a file, so both ways in follow one rule.
        EXPECT_EQ(split_lines(c.bytes), c.lines);
    }
}

TEST(line_list, writes_every_line_with_cr_lf_and_replaces_the_whole_file) {
    TempDir dir;
    const fs::path f = dir / "out.txt";
    write_lines(f, {"1;2;3", "", "x"});
    EXPECT_EQ(read_bytes(f), "1;2;3\r\n\r\nx\r\n");
    // The new text is shorter than the old, so any remainder of the earlier content would show.
    write_lines(f, {"short"});
    EXPECT_EQ(read_bytes(f), "short\r\n");
    // No lines still means a file: it is emptied, not removed.
    write_lines(f, {});
    EXPECT_TRUE(fs::exists(f));
    EXPECT_EQ(fs::file_size(f), 0u);
    EXPECT_EQ(entries_in(dir.path()), 1u) << "no temporary file is left behind";

    const Lines lines = {"a", "", "b;c"};
    write_lines(f, lines);
    EXPECT_EQ(read_lines(f), lines);
}

TEST(line_list, a_replaced_file_keeps_its_permissions) {
    TempDir dir;
    const fs::path f = dir / "private.txt";
    write_bytes(f, "old");
    // Set by chmod because a mode given at creation would be narrowed by the umask.
    ASSERT_EQ(::chmod(f.c_str(), 0640), 0);
    write_file_atomic(f, "new");
    struct stat st {};
    ASSERT_EQ(::stat(f.c_str(), &st), 0);
    // The mask drops the file-type bits and keeps the permission bits with set-id and sticky.
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(read_bytes(f), "new");
}

TEST(file_io, failures_name_the_full_path_and_the_reason) {
    TempDir dir;
    const fs::path missing = dir / "nothing.txt";
    EXPECT_EQ(thrown_text<IoError>([&] { read_lines(missing); }),
              "Cannot open file \"" + missing.string() + "\". " + std::strerror(ENOENT));

    const fs::path in_missing_folder = dir / "no-folder" / "x.txt";
    EXPECT_EQ(thrown_text<IoError>([&] { write_lines(in_missing_folder, {"a"}); }),
              "Cannot create file \"" + in_missing_folder.string() + "\". " + std::strerror(ENOENT));
    // An append speaks of opening where a replacement speaks of creating, though the cause is the
    // same missing folder.
    EXPECT_EQ(thrown_text<IoError>([&] { append_file(in_missing_folder, "a"); }),
              "Cannot open file \"" + in_missing_folder.string() + "\". " + std::strerror(ENOENT));

    const fs::path folder = dir / "a-folder";
    fs::create_directory(folder);
    // Linux lets a folder be opened for reading and refuses only the read, yet the caller must get
    // the usual open message with EISDIR.
    EXPECT_EQ(thrown_text<IoError>([&] { read_file(folder); }),
              "Cannot open file \"" + folder.string() + "\". " + std::strerror(EISDIR));
}

TEST(file_io, a_relative_path_is_reported_in_full) {
    const fs::path rel = "surely-missing-aerolyn-file.txt";
    // The message must hold the current folder too, since a bare relative name would not tell
    // where the file was looked for.
    EXPECT_EQ(thrown_text<IoError>([&] { read_file(rel); }),
              "Cannot open file \"" + (fs::current_path() / rel).string() + "\". " + std::strerror(ENOENT));
}

TEST(file_io, a_failed_replace_leaves_the_old_file_and_no_temporary) {
    struct Case {
        const char* op;
        int err;
    };
    // One fault for each stage of a replacement: opening, writing, flushing and renaming. The old
    // file gives way only at the rename, so a failure up to and including it must leave the old
    // bytes. The message names the target, not the temporary file.
    const Case cases[] = {{"open", EACCES}, {"write", ENOSPC}, {"fsync", EIO}, {"rename", ENOSPC}};
    for (const auto& c : cases) {
        // A fresh folder for each case, so that a file left by one cannot be counted in the next.
        TempDir dir;
        const fs::path f = dir / "HCData.txt";
        write_bytes(f, "old line\r\n");
        {
            FaultGuard guard(fail_at(c.op, c.err));
            EXPECT_EQ(thrown_text<IoError>([&] { write_lines(f, {"new line"}); }),
                      "Cannot create file \"" + f.string() + "\". " + std::strerror(c.err))
                << c.op;
        }
        EXPECT_EQ(read_bytes(f), "old line\r\n") << c.op;
        EXPECT_EQ(entries_in(dir.path()), 1u) << c.op;
    }
}

TEST(file_io, append_adds_to_the_end_and_creates_the_file) {
    TempDir dir;
    const fs::path f = dir / "HCData.txt";
    append_file(f, "1;2;3;4\r\n");
    append_file(f, "5;6;7;8\r\n");
    EXPECT_EQ(read_bytes(f), "1;2;3;4\r\n5;6;7;8\r\n");
}

TEST(file_io, a_failed_append_reports_the_reason_and_keeps_the_file) {
    TempDir dir;
    const fs::path f = dir / "HCData.txt";
    write_bytes(f, "1;2;3;4\r\n");
    {
        FaultGuard guard(fail_at("write", ENOSPC));
        // The message tells the stage: a failed write says "write to", a failed open below says
        // "open".
        EXPECT_EQ(thrown_text<IoError>([&] { append_file(f, "5;6;7;8\r\n"); }),
                  "Cannot write to file \"" + f.string() + "\". " + std::strerror(ENOSPC));
    }
    {
        FaultGuard guard(fail_at("open", EACCES));
        EXPECT_EQ(thrown_text<IoError>([&] { append_file(f, "5;6;7;8\r\n"); }),
                  "Cannot open file \"" + f.string() + "\". " + std::strerror(EACCES));
    }
    EXPECT_EQ(read_bytes(f), "1;2;3;4\r\n");
}

// A fault at each call of a reading's append, one after the other: the stored line is whole or
// absent, and what stays behind is said.
TEST(file_io, a_fault_at_each_call_of_an_append_is_reported_and_leaves_no_half_line) {
    TempDir dir;
    const fs::path f = dir / "HCData.txt";
    const std::string before = "1;2;3;4\r\n", line = "5;6;7;8\r\n";
    const std::string cannot_write = "Cannot write to file \"" + f.string() + "\". ";
    struct Case {
        // Two names in one row mean that the append fails and the cutting back of its line fails
        // as well.
        std::vector<std::string> ops;  // failed together
        bool new_file;
        std::string message;  // empty: the append goes through
        std::string after;
    };
    // The old file has 9 bytes. When fdatasync fails the new line is already written, so the file
    // has to be cut back to 9; if ftruncate or lseek fails too, the line stays and the message
    // adds that. A failing lseek alone does no harm, as nothing needs undoing. After a failing
    // close the line stays although an error is reported.
    const std::vector<Case> cases = {
        {{"open"}, false, "Cannot open file \"" + f.string() + "\". " + std::strerror(EIO), before},
        {{"stat"}, false, "", before + line},   // taken as a new file: the folder is flushed too
        {{"fstat"}, false, "", before + line},  // only the identity before is missing
        {{"write"}, false, cannot_write + std::strerror(EIO), before},
        {{"lseek"}, false, "", before + line},
        {{"fdatasync"}, false, cannot_write + std::strerror(EIO), before},
        {{"fdatasync", "ftruncate"}, false,
         cannot_write + std::strerror(EIO) + " Part of it stays in the file: " + std::strerror(EIO), before + line},
        {{"fdatasync", "lseek"}, false,
         cannot_write + std::strerror(EIO) + " Part of it stays in the file: " + std::strerror(EIO), before + line},
        {{"fsync"}, true, cannot_write + std::strerror(EIO), ""},  // the folder's entry of a new file
        {{"close"}, false, cannot_write + std::strerror(EIO), before + line},  // on disk already
    };
    for (const Case& c : cases) {
        // Removing the file makes the append create it, which brings in the flush of the folder.
        if (c.new_file) fs::remove(f);
        else write_bytes(f, before);
        {
            // Fails each operation named in the row with EIO, whatever its path, and lets the
            // others through.
            FaultGuard guard([&](std::string_view op, const fs::path&) {
                return std::find(c.ops.begin(), c.ops.end(), op) != c.ops.end() ? EIO : 0;
            });
            // Flushing is asked for, so the rows for fdatasync and fsync have a call to hit.
            const std::string text = thrown_text<IoError>([&] { append_file(f, line, Flush::yes); });
            EXPECT_EQ(text, c.message.empty() ? std::string(testing::NothingThrown) : c.message) << c.ops[0];
        }
        EXPECT_EQ(read_bytes(f), c.after) << c.ops[0];
    }
}

// The same faults on a file kept open between appends: a failed append is cut back, and the next
// one on the same descriptor lands at the file's end as if the failed one had never been.
TEST(file_io, a_kept_open_append_that_fails_leaves_no_half_line_and_the_next_one_goes_on) {
    TempDir dir;
    const fs::path f = dir / "HCData.txt";
    const std::string before = "1;2;3;4\r\n", line = "5;6;7;8\r\n", next = "9;9;9;9\r\n";
    const std::string cannot_write = "Cannot write to file \"" + f.string() + "\". ";
    const std::string stays = " Part of it stays in the file: " + std::string(std::strerror(EIO));
    struct Case {
        std::vector<std::string> ops;
        bool new_file;
        std::string message;
        std::string after;
    };
    const std::vector<Case> cases = {
        {{"write"}, false, cannot_write + std::strerror(EIO), before},
        {{"fdatasync"}, false, cannot_write + std::strerror(EIO), before},
        {{"fdatasync", "ftruncate"}, false, cannot_write + std::strerror(EIO) + stays, before + line},
        {{"fdatasync", "lseek"}, false, cannot_write + std::strerror(EIO) + stays, before + line},
        {{"fsync"}, true, cannot_write + std::strerror(EIO), ""},  // the folder's entry of a new file
    };
    for (const Case& c : cases) {
        if (c.new_file) fs::remove(f);
        else write_bytes(f, before);
        // Opened before the guard, so the faults strike only the write and the flush. For a new
        // file this also creates it, while the flush of its folder entry still falls under the
        // guard.
        AppendingFile file(f);
        {
            FaultGuard guard([&](std::string_view op, const fs::path&) {
                return std::find(c.ops.begin(), c.ops.end(), op) != c.ops.end() ? EIO : 0;
            });
            // Write and flush are one unit here: if the flush fails, the line that write has
            // already added must be taken back.
            const std::string text = thrown_text<IoError>([&] {
                file.write(line, file.identity());
                file.flush();
            });
            EXPECT_EQ(text, c.message) << c.ops[0];
        }
        EXPECT_EQ(read_bytes(f), c.after) << c.ops[0];
        // Uses the same object after its failure, with the faults gone, to show that its
        // descriptor and position are still usable.
        const Appended a = file.write(next, file.identity());
        file.flush();
        // Where the cut failed, the line left behind counts as content and the next one follows
        // it; otherwise the next line stands right after the old bytes.
        EXPECT_EQ(read_bytes(f), c.after + next) << c.ops[0];
        // The sizes reported around the append must differ by exactly its own 9 bytes, so a size
        // remembered from before the failure would show.
        EXPECT_EQ(a.after.size, a.before.size + next.size()) << c.ops[0];
    }
}

// Lowers the file-size limit so that the kernel itself cuts writes short (EFBIG).
struct FileSizeLimit {
    // The limit found at the start, put back by the destructor; it applies to the whole process,
    // so other tests depend on its return.
    rlimit old{};
    explicit FileSizeLimit(rlim_t bytes) {
        // A write beyond the limit raises SIGXFSZ, which ends the process by default. Once it is
        // ignored, the write returns EFBIG instead.
        std::signal(SIGXFSZ, SIG_IGN);
        ::getrlimit(RLIMIT_FSIZE, &old);
        rlimit lower = old;
        // Only the soft limit is lowered. An ordinary process may raise that again up to the hard
        // limit, but could not raise a lowered hard limit.
        lower.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &lower);
    }
    ~FileSizeLimit() { ::setrlimit(RLIMIT_FSIZE, &old); }
};

TEST(file_io, a_write_cut_short_by_the_system_leaves_no_part_of_it) {
    TempDir dir;
    const fs::path data = dir / "HCData.txt", chart = dir / "HighChart.htm";
    write_bytes(data, "1;2;3;4\r\n");
    write_bytes(chart, "old page");
    {
        // The data file has 9 bytes, so only 3 of the 9 new ones fit under 12; those 3 must be cut
        // off again. The page's 100 bytes stop at 12 in the temporary file, which then has to go.
        FileSizeLimit limit(12);
        EXPECT_EQ(thrown_text<IoError>([&] { append_file(data, "5;6;7;8\r\n"); }),
                  "Cannot write to file \"" + data.string() + "\". " + std::strerror(EFBIG));
        EXPECT_EQ(thrown_text<IoError>([&] { write_file_atomic(chart, std::string(100, 'p')); }),
                  "Cannot create file \"" + chart.string() + "\". " + std::strerror(EFBIG));
    }
    EXPECT_EQ(read_bytes(data), "1;2;3;4\r\n");
    EXPECT_EQ(read_bytes(chart), "old page");
    EXPECT_EQ(entries_in(dir.path()), 2u);
    // With the limit lifted, the same append succeeds and lands directly after the old line, so
    // nothing of the failed one was left in between.
    append_file(data, "5;6;7;8\r\n");
    EXPECT_EQ(read_bytes(data), "1;2;3;4\r\n5;6;7;8\r\n");
}

TEST(file_io, a_replace_from_pieces_writes_them_in_order_and_fails_as_a_whole) {
    TempDir dir;
    const fs::path page = dir / "HighChart.htm";
    write_bytes(page, "old page");
    // An uncommon mode, so that keeping it cannot be confused with a default for new files.
    ASSERT_EQ(::chmod(page.c_str(), 0604), 0);
    // More pieces than one call takes, empty ones among them, and one larger than the rest together.
    std::vector<std::string> texts;
    // Lengths run from 0 to 12 and every seventh piece is empty; the changing letters make a
    // swapped or skipped piece visible in the joined text.
    for (int i = 0; i < 300; ++i) texts.push_back(i % 7 == 0 ? "" : std::string(static_cast<std::size_t>(i % 13), 'a' + i % 26));
    texts.push_back(std::string(1 << 20, 'z'));
    texts.push_back("end");
    // The views point into the strings, so texts must not grow from here on: moving a short string
    // moves its characters too.
    const std::vector<std::string_view> pieces(texts.begin(), texts.end());
    std::string joined;
    for (const std::string& t : texts) joined += t;
    write_file_atomic(page, pieces, Flush::no);
    EXPECT_EQ(read_bytes(page), joined);
    EXPECT_EQ(fs::status(page).permissions(), fs::perms(0604)) << "a replaced file keeps its permissions";
    EXPECT_EQ(entries_in(dir.path()), 1u);

    write_bytes(page, "old page");
    {
        FaultGuard guard(fail_at("write", ENOSPC));
        EXPECT_EQ(thrown_text<IoError>([&] { write_file_atomic(page, pieces, Flush::no); }),
                  "Cannot create file \"" + page.string() + "\". " + std::strerror(ENOSPC));
    }
    {
        // The small pieces add up to less than 1794 bytes (23 rounds of lengths 0 to 12, 78 each,
        // less the emptied ones), so byte 4096 falls within the piece of 1048576 bytes.
        FileSizeLimit limit(4096);  // cut short by the system inside the large piece
        EXPECT_EQ(thrown_text<IoError>([&] { write_file_atomic(page, pieces, Flush::no); }),
                  "Cannot create file \"" + page.string() + "\". " + std::strerror(EFBIG));
    }
    EXPECT_EQ(read_bytes(page), "old page");
    EXPECT_EQ(entries_in(dir.path()), 1u) << "no temporary file is left behind";
}

TEST(file_io, copy_replaces_the_target_byte_for_byte) {
    TempDir dir;
    std::string bytes(200000, '\0');
    // 7 shares no factor with 256, so the pattern passes through all 256 byte values, NUL, CR and
    // LF among them, before it repeats; any treatment as text would change the copy.
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7 % 256);
    write_bytes(dir / "a.txt", bytes);
    write_bytes(dir / "a.bak", "stale");
    copy_file_atomic(dir / "a.txt", dir / "a.bak");
    EXPECT_EQ(read_bytes(dir / "a.bak"), bytes);

    write_bytes(dir / "empty.txt", "");
    // An empty source must empty the target, not leave the 200000 bytes copied before.
    copy_file_atomic(dir / "empty.txt", dir / "a.bak");
    EXPECT_EQ(fs::file_size(dir / "a.bak"), 0u);
}

TEST(file_io, a_failed_copy_keeps_the_old_target) {
    TempDir dir;
    write_bytes(dir / "a.txt", "new");
    write_bytes(dir / "a.bak", "old");
    // The source is opened first in effect: when it is missing, the message names it and the
    // target keeps its content.
    EXPECT_EQ(thrown_text<IoError>([&] { copy_file_atomic(dir / "missing.txt", dir / "a.bak"); }),
              "Cannot open file \"" + (dir / "missing.txt").string() + "\". " + std::strerror(ENOENT));
    {
        // The rename is matched by the target's path, so the hook is told the final name and not
        // the temporary one.
        FaultGuard guard([&](std::string_view op, const fs::path& p) {
            return op == "rename" && p == dir / "a.bak" ? ENOSPC : 0;
        });
        EXPECT_EQ(thrown_text<IoError>([&] { copy_file_atomic(dir / "a.txt", dir / "a.bak"); }),
                  "Cannot create file \"" + (dir / "a.bak").string() + "\". " + std::strerror(ENOSPC));
    }
    {
        FaultGuard guard(fail_at("read", dir / "a.txt", EIO));
        // A failed read of the source carries the open message with the source's name, which tells
        // it apart from trouble with the target.
        EXPECT_EQ(thrown_text<IoError>([&] { copy_file_atomic(dir / "a.txt", dir / "a.bak"); }),
                  "Cannot open file \"" + (dir / "a.txt").string() + "\". " + std::strerror(EIO));
    }
    EXPECT_EQ(read_bytes(dir / "a.bak"), "old");
    EXPECT_EQ(read_bytes(dir / "a.txt"), "new");
    EXPECT_EQ(entries_in(dir.path()), 2u);
}

TEST(file_io, temporary_files_left_by_a_dead_process_are_removed_and_no_others) {
    TempDir tmp;
    // A pid that surely ran and is gone: a child already reaped.
    pid_t child = ::fork();
    // Leaves at once by _exit, so the child runs none of the exit handlers and flushes none of the
    // buffers it shares a copy of with the test.
    if (child == 0) ::_exit(0);
    ASSERT_GT(child, 0);
    ::waitpid(child, nullptr, 0);
    // The parent of the test process serves as a pid that is still running and is not the test's
    // own.
    const std::string dead = std::to_string(child), alive = std::to_string(::getppid());
    // The first flag is whether the name has the form of a temporary file, the second whether the
    // file is to be removed; a living writer makes them differ.
    struct Case {
        std::string name;
        bool ours, removed;
    };
    // The form is a dot, the target's name, ".tmp-", then three numbers joined by "-", the first
    // being the writer's pid. The rows that are refused lack the leading dot, the last number or
    // the target's name, or have a letter after the last number.
    const Case cases[] = {
        {".HighChart.htm.tmp-" + dead + "-0-123456", true, true},
        {".Log.txt.tmp-" + dead + "-12-7", true, true},
        {".HighChart.htm.tmp-" + alive + "-0-123456", true, false},  // its writer may still rename it
        {"HighChart.htm.tmp-" + dead + "-0-1", false, false},
        {".HighChart.htm.tmp-" + dead + "-0", false, false},
        {".HighChart.htm.tmp-" + dead + "-0-1x", false, false},
        {".tmp-" + dead + "-0-1", false, false},
        {"HighChart.htm", false, false},
    };
    for (const Case& c : cases) write_bytes(tmp.path() / c.name, "x");
    remove_stale_temp_files(tmp.path());
    for (const Case& c : cases) {
        EXPECT_EQ(is_temp_name(c.name), c.ours) << c.name;
        EXPECT_EQ(fs::exists(tmp.path() / c.name), !c.removed) << c.name;
    }
    remove_stale_temp_files(tmp.path() / "missing");  // a missing folder is no failure
}

TEST(file_io, a_new_folder_is_flushed_into_its_own_and_one_that_cannot_be_is_not_kept) {
    TempDir tmp;
    const fs::path made = tmp / "Data";
    std::vector<std::string> calls;
    {
        // Returns 0 for every call, so this hook only records their order.
        FaultGuard guard([&](std::string_view op, const fs::path& p) {
            calls.push_back(std::string(op) + " " + p.string());
            return 0;
        });
        EXPECT_TRUE(make_durable_folder(made));
        EXPECT_TRUE(make_durable_folder(made));  // there already: nothing to flush
    }
    // The folder's entry lives in its parent, so the parent is flushed, and only after mkdir. The
    // second call tries mkdir again, finds the folder there and stops.
    EXPECT_EQ(calls, (Lines{"mkdir " + made.string(), "fsync " + tmp.path().string(), "mkdir " + made.string()}));
    EXPECT_TRUE(fs::is_directory(made));

    // Its entry would not last a power cut, and neither would what went into it.
    const fs::path lost = tmp / "rooms";
    {
        // Only the flush of the parent fails; mkdir has already worked by then, so the folder has
        // to be taken away again.
        FaultGuard guard(fail_at("fsync", tmp.path(), EIO));
        EXPECT_FALSE(make_durable_folder(lost));
    }
    EXPECT_FALSE(fs::exists(lost));
    // The failure leaves nothing in the way of a later attempt.
    EXPECT_TRUE(make_durable_folder(lost));
}

TEST(read_file_part, reads_where_asked_and_stops_at_the_end) {
    TempDir dir;
    write_bytes(dir / "d.txt", "0123456789");
    const ReadFile file(dir / "d.txt");
    // The identity taken from the open descriptor must equal the one looked up by path, or an
    // unchanged file would seem to be another.
    EXPECT_EQ(file.identity(), file_identity(dir / "d.txt"));
    struct Case {
        std::uint64_t offset;
        std::size_t size;
        std::string read;
    };
    // The file has 10 bytes, so 4 asked for at offset 8 give 2. Starting at the end or beyond it
    // gives 0 bytes and no exception.
    const Case cases[] = {{0, 4, "0123"}, {6, 4, "6789"}, {8, 4, "89"}, {10, 4, ""}, {20, 4, ""}, {3, 0, ""}};
    for (const auto& c : cases) {
        std::string out(c.size, '?');
        // Cutting the buffer to the returned count makes that count part of the check: one too
        // large would leave "?" in the text.
        out.resize(file.read_at(c.offset, out.data(), out.size()));
        EXPECT_EQ(out, c.read) << c.offset << "+" << c.size;
    }
}

TEST(read_file_part, failures_pass_the_fault_hook_and_carry_the_read_text) {
    TempDir dir;
    const fs::path f = dir / "d.txt";
    // The braces create a temporary from f; with parentheses the statement would declare a new
    // variable called f.
    EXPECT_EQ(thrown_text<IoError>([&] { ReadFile{f}; }),
              "Cannot open file \"" + f.string() + "\". " + std::strerror(ENOENT));
    write_bytes(f, "1;2;3;4\r\n");
    {
        FaultGuard guard(fail_at("open", f, EACCES));
        EXPECT_EQ(thrown_text<IoError>([&] { ReadFile{f}; }),
                  "Cannot open file \"" + f.string() + "\". " + std::strerror(EACCES));
    }
    // Opened before the read fault is set, so the fault meets a descriptor that is already open.
    const ReadFile file(f);
    char buf[4];
    {
        FaultGuard guard(fail_at("read", f, EIO));
        EXPECT_EQ(thrown_text<IoError>([&] { file.read_at(0, buf, sizeof buf); }),
                  "Cannot open file \"" + f.string() + "\". " + std::strerror(EIO));
        EXPECT_EQ(thrown_text<IoError>([&] { read_file(f); }),
                  "Cannot open file \"" + f.string() + "\". " + std::strerror(EIO));
    }
    // A failed read does not spoil the object: the same one then fills the whole buffer from the
    // 9-byte file.
    EXPECT_EQ(file.read_at(0, buf, sizeof buf), sizeof buf);
    EXPECT_EQ(read_bytes(f), "1;2;3;4\r\n");
}

}  // namespace
}  // namespace aerolyn

namespace aerolyn {
namespace {

TEST(file_io_links, every_write_and_read_of_the_programs_files_refuses_a_link_and_leaves_its_target) {
    TempDir dir;
    write_bytes(dir / "target", "kept\n");
    write_bytes(dir / "plain", "plain\n");
    fs::create_symlink(dir / "target", dir / "link");
    const fs::path link = dir / "link";
    // Each call gets the link as the file to write or to read, and the name in front tells which
    // call a failed check belongs to.
    const std::pair<const char*, std::function<void()>> calls[] = {
        {"append_file", [&] { append_file(link, "x\r\n"); }},
        {"write_file_atomic", [&] { write_file_atomic(link, "x"); }},
        {"write_lines", [&] { write_lines(link, {"x"}); }},
        {"ReplacingFile", [&] { ReplacingFile f(link); f.write("x"); f.commit(); }},
        {"copy_file_atomic to", [&] { copy_file_atomic(dir / "plain", link); }},
        {"copy_file_atomic from", [&] { copy_file_atomic(link, dir / "copy"); }},
        {"ReadFile", [&] { ReadFile f(link); }},
        {"read_file", [&] { read_file(link, Links::refuse); }},
    };
    for (const auto& [name, call] : calls) {
        // The calls begin their messages differently, so only the common part from the quoted path
        // onwards is looked for.
        EXPECT_NE(thrown_text<IoError>(call).find("\"" + link.string() + "\". It is a symbolic link, which the program does not follow"),
                  std::string::npos)
            << name;
        // A rename over the link would leave the target alone but turn the link into a plain file,
        // so both are checked.
        EXPECT_TRUE(fs::is_symlink(link)) << name;
        EXPECT_EQ(read_bytes(dir / "target"), "kept\n") << name;
    }
    // Refusing the source must happen before the copy's target comes into being.
    EXPECT_FALSE(fs::exists(dir / "copy"));
    // The settings file's own writes still replace a linked file's target.
    EXPECT_EQ(read_file(link), "kept\n");
    // With following asked for, the new text goes to the file behind the link, and the link itself
    // stays.
    write_file_atomic(link, "new\n", Flush::yes, NewFile::by_umask, Links::follow);
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(read_bytes(dir / "target"), "new\n");
}

TEST(file_io_links, a_link_put_in_place_during_a_replacement_is_replaced_not_followed) {
    TempDir dir;
    write_bytes(dir / "target", "kept\n");
    write_bytes(dir / "page", "old\n");
    // The page is still a plain file when the replacement begins, so a check for links made here
    // finds nothing; the link takes its place only before the commit.
    ReplacingFile page(dir / "page");
    page.write("new\n");
    fs::remove(dir / "page");
    fs::create_symlink(dir / "target", dir / "page");
    // The rename at the commit acts on the name itself and does not follow a link there, so the
    // link gives way to the new page and the file it pointed to keeps its bytes.
    page.commit();
    EXPECT_FALSE(fs::is_symlink(dir / "page"));
    EXPECT_EQ(read_bytes(dir / "page"), "new\n");
    EXPECT_EQ(read_bytes(dir / "target"), "kept\n");
}

}  // namespace
}  // namespace aerolyn
