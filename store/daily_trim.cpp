// The daily trim: the check on each timer tick, the cut of the data file to the retention (with its
// trim backup), and the trim log with its one-step backup.
#include "store/daily_trim.h"

#include <algorithm>
#include <exception>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/convert.h"
#include "base/error.h"
#include "base/file_io.h"
#include "base/line_list.h"
#include "settings/regional.h"
#include "store/stored_line.h"

namespace aerolyn {

namespace {

fs::path with_suffix(const fs::path& p, const char* suffix) { return fs::path(p.string() + suffix); }

constexpr std::size_t Piece = std::size_t{1} << 16;

// The trim's pass over the data file: every line to the trim backup, the lines it keeps to the
// trimmed file, each followed by CR LF, a buffer at a time. A failure of the trimmed file is held
// until the backup is in place, so the backup holds the file's lines whatever became of the rest.
class TrimCopy {
public:
    TrimCopy(std::int64_t limit, ReplacingFile& backup, ReplacingFile* trimmed)
        : limit_(limit), backup_(backup), trimmed_(trimmed) {}

    // The file's bytes [from, to), read through file.
    void copy(const ReadFile& file, std::uint64_t from, std::uint64_t to) {
        std::string buf(Piece, '\0');
        while (from < to) {
            const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(Piece, to - from));
            const std::size_t got = file.read_at(from, buf.data(), want);
            if (got == 0) fail_to_read(file.path(), "It changed while it was being read.");
            splitter_.feed(std::string_view(buf.data(), got), [this](std::string_view line) { take(line); });
            from += got;
        }
    }
    void finish() {
        splitter_.finish([this](std::string_view line) { take(line); });
        drain(true);
    }
    void flush() {
        drain(true);
        backup_.flush();
        if (trimmed_) guard([&] { trimmed_->flush(); });
    }
    void commit() {
        backup_.commit(ReplacingFile::FolderFlush::no);
        if (trimmed_error_) std::rethrow_exception(trimmed_error_);
        trimmed_->commit();
    }

private:
    void take(std::string_view line) {
        backup_out_ += line;
        backup_out_ += "\r\n";
        const LineStamp stamp = read_stamp(line);
        // Only a readable line whose leading stamp is a number older than the limit goes; an
        // unreadable line or a stamp that is no number stays.
        if (!(stamp.is_number() && stamp.leading && stamp.value < limit_) && trimmed_) {
            kept_out_ += line;
            kept_out_ += "\r\n";
        }
        drain(false);
    }
    void drain(bool all) {
        if (backup_out_.size() >= Piece || (all && !backup_out_.empty())) {
            backup_.write(backup_out_);
            backup_out_.clear();
        }
        if (kept_out_.size() >= Piece || (all && !kept_out_.empty())) {
            guard([&] { trimmed_->write(kept_out_); });
            kept_out_.clear();
        }
    }
    template <typename Fn>
    void guard(Fn fn) {
        try {
            fn();
        } catch (...) {
            trimmed_error_ = std::current_exception();
            trimmed_ = nullptr;
        }
    }

    const std::int64_t limit_;
    ReplacingFile& backup_;
    ReplacingFile* trimmed_;
    std::exception_ptr trimmed_error_;
    LineSplitter splitter_;
    std::string backup_out_, kept_out_;
};

// The same file by the path as by the descriptor, and no shorter than before: whatever was added
// since can be copied after what was copied already.
bool only_grew(const FileIdentity& before, const FileIdentity& now, const std::optional<FileIdentity>& by_path) {
    return by_path && by_path->dev == now.dev && by_path->ino == now.ino && now.dev == before.dev &&
           now.ino == before.ino && now.size >= before.size && by_path->size == now.size;
}

}  // namespace

DailyTrim::DailyTrim(SharedState& state, DataStore& store) : DailyTrim(state, store, state.first_sensor()) {}

DailyTrim::DailyTrim(SharedState& state, DataStore& store, SensorSite site)
    : state_(state), store_(store), site_(std::move(site)) {}

void DailyTrim::trim_if_due() {
    note_if_due();
    finish_noted();
}

namespace {

// Minutes since 1970 of the local wall time, its seconds dropped.
std::int64_t wall_minute(LocalDateTime t) {
    t.second = t.millisecond = 0;
    return unix_stamp(t) / 60;
}

}  // namespace

bool DailyTrim::note_if_due() {
    const LocalDateTime now = state_.clock();
    const std::int64_t minute = wall_minute(now);
    const std::optional<std::int64_t> last = std::exchange(last_tick_minute_, minute);
    if (!state_.settings.trim_data()) return false;
    // The trim minute of today, or of yesterday while today's is still ahead.
    const TimeOfDay at = state_.settings.trim_time();
    std::int64_t due = minute - (now.hour * 60 + now.minute) + (at.hour * 60 + at.minute);
    if (due > minute) due -= 24 * 60;
    const bool reached = due == minute || (last && *last < due && due < minute);
    // Noted before the trim, so a failed trim is not retried that day either.
    if (!reached || last_trim_minute_ == due) return false;
    last_trim_minute_ = due;
    try {
        write_file_atomic(note_file(), log_size_text());
    } catch (const IoError&) {
        // The trim itself will most likely say why; it still runs.
        due_unnoted_ = true;
    }
    return true;
}

void DailyTrim::finish_noted() {
    const fs::path note = note_file();
    const bool noted = file_exists(note);
    if (!noted && !std::exchange(due_unnoted_, false)) return;
    struct Unnote {
        const fs::path& note;
        ~Unnote() { remove_file(note); }
    } unnote{note};
    if (!state_.settings.trim_data()) return;
    std::string before;
    if (noted) {
        try {
            before = read_file(note);
        } catch (const IoError&) {
            before = log_size_text();
        }
    }
    // The log grew since the note: the trim ended but for removing it.
    if (noted && before != log_size_text()) return;
    TrimDataFile();
}

fs::path DailyTrim::note_file() const { return with_suffix(site_.DataFile, "TRIM"); }

std::string DailyTrim::log_size_text() const {
    const std::optional<FileIdentity> log = file_identity(site_.LogFile);
    return log ? std::to_string(log->size) : std::string("none");
}

void DailyTrim::TrimDataFile() {
    const fs::path& data = site_.DataFile;
    {
        std::unique_lock lock(*site_.DataLock);
        if (!file_exists(data)) return;

        const std::int64_t now = unix_stamp(state_.clock());
        // A retention typed but not yet brought into range counts as its nearest bound.
        const std::int64_t days = TrimDaysRange.clamp(state_.settings.trim_days());
        const std::int64_t limit = now - (days * SecondsPerDay + SecondsPerDay);

        const ReadFile file(data);
        const FileIdentity at_start = file.identity();
        ReplacingFile backup(with_suffix(data, "BAK"));
        std::optional<ReplacingFile> trimmed;
        std::exception_ptr trimmed_error;
        try {
            trimmed.emplace(data);
        } catch (...) {
            trimmed_error = std::current_exception();
        }
        TrimCopy copy(limit, backup, trimmed ? &*trimmed : nullptr);
        if (trimmed_error) {
            // Only the backup is made, as the trim would have made it.
            copy.copy(file, 0, at_start.size);
            copy.finish();
            backup.commit();
            std::rethrow_exception(trimmed_error);
        }

        // The file as it stood is copied without DataLock, so readings go on being stored; only
        // what they appended meanwhile is copied under it, just before the new file takes the
        // old one's place.
        lock.unlock();
        copy.copy(file, 0, at_start.size);
        copy.flush();
        lock.lock();
        const FileIdentity at_end = file.identity();
        // Replaced or cut back by another program meanwhile: nothing is changed.
        if (!only_grew(at_start, at_end, file_identity(data)))
            fail_to_read(data, "It changed while it was being read.");
        copy.copy(file, at_start.size, at_end.size);
        copy.finish();
        copy.commit();
        store_.note_rewritten();
    }
    WriteLogFile();
}

void DailyTrim::WriteLogFile() {
    const fs::path& log = site_.LogFile;
    if (file_exists(log)) {
        fs::path bak = log;
        bak.replace_extension(".bak");
        try {
            copy_file_atomic(log, bak);
        } catch (const std::exception& e) {
            // The entry still goes into the log; the user hears why its backup did not.
            state_.events->notice(std::string("the log's backup cannot be written (the log entry is still added): ") + e.what(), true);
        }
    }
    append_file(log, regional_date_time_text(state_.regional(), state_.clock()) + "  DataFile trimmed.\r\n");
}

}  // namespace aerolyn
