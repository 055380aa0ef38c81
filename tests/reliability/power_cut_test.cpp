// A power cut simulated at every moment of a run of readings and a trim, on a folder in use and on
// a fresh install: the file layer's fault hook follows what each file holds on disk (the size at
// its last flush; a replaced file is on disk whole once renamed) and which names in a folder last
// (a new file, a new folder or a rename only once its folder is flushed), and at the chosen call
// the machine stops: that call and every one after it fail. On "restart" every write not yet
// flushed is dropped, cut off or left as zeros of the same length (as ext4 and FAT can leave it),
// and every name not yet flushed is undone. Then every acknowledged reading must be in the data
// file, the page must build and show the last of them, a new reading must get a line of its own,
// and a trim must keep them all.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <string>

#include "base/error.h"
#include "chart/chart_builder.h"
#include "reliability/reliability_support.h"
#include "settings/paths.h"
#include "store/daily_trim.h"
#include "store/data_store.h"
#include "store/stored_line.h"
#include "support/fault_guard.h"
#include "support/temp_dir.h"

namespace {

using namespace aerolyn;
using namespace aerolyn::testing;

enum class Lost { cut_off, zeros };

std::uintmax_t size_of(const fs::path& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 ? static_cast<std::uintmax_t>(st.st_size) : 0;
}

// What the disk holds of each file the run writes: its size at the last flush. A file renamed into
// place was flushed whole before the rename. A name made or replaced in a folder (a new file or
// folder, a rename) lasts only once that folder is flushed; until then the folder holds what it
// held before.
class Disk {
public:
    // root: the folder the run writes in; the folders in it now are on disk.
    Disk(int cut_at, const fs::path& root) : cut_at_(cut_at), root_(root) {
        durable_folders_.insert(root);
        for (const auto& e : fs::recursive_directory_iterator(root))
            if (e.is_directory()) durable_folders_.insert(e.path());
    }

    int call(std::string_view op, const fs::path& path) {
        std::lock_guard lock(mutex_);
        if (++calls_ >= cut_at_ && cut_at_ > 0) return EIO;  // the machine has stopped
        std::error_code ec;
        // Until a file is written, all of it is on disk; a file renamed into place is again.
        if (op == "write" && !durable_.count(path)) durable_[path] = size_of(path);
        if (op == "fdatasync" || op == "fsync") durable_[path] = size_of(path);
        if (op == "rename") durable_.erase(path);
        // The folder as it was before its first unflushed change of this name.
        if ((op == "open" || op == "rename") && !names_.count(path)) {
            Name before;
            before.existed = fs::exists(path, ec);
            if (before.existed && fs::is_regular_file(path, ec)) before.bytes = read_bytes(path);
            if (op == "open" && before.existed) return 0;  // an open that makes no name
            names_[path] = before;
        }
        if (op == "fsync" && fs::is_directory(path, ec)) {
            std::erase_if(names_, [&](const auto& n) { return n.first.parent_path() == path; });
            for (const auto& e : fs::directory_iterator(path, ec))
                if (e.is_directory()) durable_folders_.insert(e.path());
        }
        return 0;
    }
    int calls() const { return calls_; }

    // Drops what never reached the disk.
    void restart(Lost lost) {
        std::lock_guard lock(mutex_);
        std::error_code ec;
        // A folder made since the start whose own folder was not flushed after it is gone, and
        // what was written in it.
        std::vector<fs::path> gone;
        for (const auto& e : fs::recursive_directory_iterator(root_))
            if (e.is_directory() && !durable_folders_.count(e.path())) gone.push_back(e.path());
        for (const fs::path& f : gone) fs::remove_all(f, ec);
        // Deepest names first, so a folder undone takes what was made in it.
        for (auto it = names_.rbegin(); it != names_.rend(); ++it) {
            const auto& [path, before] = *it;
            if (!before.existed) {
                fs::remove_all(path, ec);
                durable_.erase(path);
            } else if (before.bytes && fs::is_directory(path.parent_path(), ec)) {
                write_bytes(path, *before.bytes);
                durable_.erase(path);
            }
        }
        for (const auto& [path, size] : durable_) {
            if (!fs::is_regular_file(path)) continue;
            const std::uintmax_t now = size_of(path);
            if (now <= size) continue;
            if (lost == Lost::cut_off) {
                fs::resize_file(path, size);
            } else {
                std::string bytes = read_bytes(path);
                std::fill(bytes.begin() + static_cast<std::ptrdiff_t>(size), bytes.end(), '\0');
                write_bytes(path, bytes);
            }
        }
    }

private:
    struct Name {
        bool existed = false;
        std::optional<std::string> bytes;  // a file's content then
    };
    std::mutex mutex_;
    const int cut_at_;
    const fs::path root_;
    int calls_ = 0;
    std::map<fs::path, std::uintmax_t> durable_;
    std::set<fs::path> durable_folders_;
    std::map<fs::path, Name> names_;
};

enum class Install { in_use, fresh };

// The program's parts on one folder, as a start makes them.
struct Program {
    explicit Program(const fs::path& dir, bool make_data = true)
        : state(Paths::for_program(dir / "aerolyn")), chart(state), store(state, {&chart}), trim(state, store) {
        if (make_data) fs::create_directories(state.paths.DataFile.parent_path());
        state.settings.set_trim_days(7);
        state.settings.set_days(7);
    }
    SharedState state;
    ChartBuilder chart;
    DataStore store;
    DailyTrim trim;
};

// The left texts of the readable lines of the data file.
std::set<std::string> stored_lefts(const fs::path& data) {
    std::set<std::string> lefts;
    for (const std::string& line : split_lines(read_bytes(data), Nul::in_line)) {
        if (!read_stamp(line).readable()) continue;
        lefts.insert(std::string(split_fields(line)[1]));
    }
    return lefts;
}

struct Outcome {
    int calls = 0;
    std::string problem;
};

// Readings, a trim, more readings; the machine stops at call cut_at (0: never). A fresh install
// has only the template: the start makes the data folder and the first reading the data file.
Outcome run(int cut_at, Lost lost, unsigned seed, Install install = Install::in_use) {
    TempDir dir;
    std::mt19937 rng(seed);
    std::set<std::string> acknowledged;
    std::string last_acknowledged;
    std::optional<Disk> disk;
    {
        Program p(dir.path(), install == Install::in_use);
        write_bytes(p.state.paths.TemplateFile, chart_template);
        if (install == Install::in_use) {
            // Lines from before, some old enough for the trim.
            std::string before;
            const std::int64_t now = unix_stamp(p.state.clock());
            for (int i = 0; i < 20; ++i)
                before += format_stored_line(now - (i < 5 ? 30 : 1) * std::int64_t{SecondsPerDay} + i, {"700", "40", "-70"});
            write_bytes(p.state.paths.DataFile, before);
        }
        disk.emplace(cut_at, dir.path());
        FaultGuard guard([&](std::string_view op, const fs::path& path) { return disk->call(op, path); });
        if (install == Install::fresh) make_folder(p.state.paths.DataFile.parent_path(), Parents::keep);
        auto send = [&](int n) {
            for (int i = 0; i < n; ++i) {
                const std::string left = std::to_string(1000 + static_cast<int>(rng() % 9000));
                try {
                    p.store.store({left, "45.3", "-67"});
                    acknowledged.insert(left);
                    last_acknowledged = left;
                } catch (const IoError&) {
                    // Not acknowledged: the sensor sends it again.
                }
            }
        };
        send(4);
        try {
            p.trim.TrimDataFile();
        } catch (const IoError&) {
        }
        send(3);
    }
    Outcome out;
    out.calls = disk->calls();
    disk->restart(lost);

    // The restart.
    Program p(dir.path());
    const std::set<std::string> lefts =
        fs::exists(p.state.paths.DataFile) ? stored_lefts(p.state.paths.DataFile) : std::set<std::string>{};
    for (const std::string& left : acknowledged)
        if (!lefts.count(left)) return {out.calls, "acknowledged reading " + left + " is not in the data file"};
    try {
        p.chart.lock_and_build();
    } catch (const std::exception& e) {
        if (!acknowledged.empty()) return {out.calls, std::string("the page does not build: ") + e.what()};
    }
    // The page never plots the file's first line, which on a fresh install may hold the reading.
    const auto lines = split_lines(file_bytes(p.state.paths.DataFile), Nul::in_line);
    const bool on_first_line = !lines.empty() && read_stamp(lines[0]).readable() &&
                               split_fields(lines[0])[1] == last_acknowledged;
    if (!last_acknowledged.empty() && !on_first_line &&
        file_bytes(p.state.paths.ChartFile).find("," + last_acknowledged + "],") == std::string::npos)
        return {out.calls, "the page does not show reading " + last_acknowledged};
    const std::string data = file_bytes(p.state.paths.DataFile);
    p.store.store({"4242", "45.3", "-67"});
    const std::string later = file_bytes(p.state.paths.DataFile);
    if (later.substr(0, data.size()) != data || !stored_lefts(p.state.paths.DataFile).count("4242"))
        return {out.calls, "a reading after the restart did not get a line of its own"};
    p.trim.TrimDataFile();
    const std::set<std::string> after_trim = stored_lefts(p.state.paths.DataFile);
    for (const std::string& left : acknowledged)
        if (!after_trim.count(left)) return {out.calls, "the trim lost reading " + left};
    if (!after_trim.count("4242")) return {out.calls, "the trim lost the reading after the restart"};
    return out;
}

TEST(power_cut, every_acknowledged_reading_survives_a_cut_at_any_moment) {
    for (const Install install : {Install::in_use, Install::fresh}) {
        const char* name = install == Install::fresh ? "fresh install" : "folder in use";
        const int calls = run(0, Lost::cut_off, 1, install).calls;
        ASSERT_GT(calls, 40) << name << ": the run makes too few calls to cut it anywhere interesting";
        for (const Lost lost : {Lost::cut_off, Lost::zeros}) {
            for (int cut = 1; cut <= calls; ++cut) {
                const Outcome o = run(cut, lost, static_cast<unsigned>(cut), install);
                ASSERT_EQ(o.problem, "") << name << ", cut at call " << cut << " of " << calls
                                         << (lost == Lost::zeros ? ", lost writes left as zeros" : ", lost writes cut off");
            }
        }
    }
}

}  // namespace
