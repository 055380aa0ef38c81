// The data file's one-step ".bak" backup, kept up to date before each append at a cost that does
// not grow with the file: only the bytes our last append added are written, from memory, unless
// either file changed behind our back; the whole copy a start needs is made in the background. A
// failing backup never stops a reading; its start and end are told once.
#include <algorithm>
#include <string>

#include "base/error.h"
#include "base/file_io.h"
#include "store/data_store.h"

namespace aerolyn {

fs::path DataStore::backup_path() const {
    fs::path p = site_.DataFile;
    p.replace_extension(".bak");
    return p;
}

void DataStore::forget_backup() {
    backup_known_size_ = -1;
    data_after_write_.reset();
    backup_after_write_.reset();
    backup_owed_.clear();
    owed_last_ = 0;
    copying_ = false;  // the start's copy no longer fits the file: it is dropped
}

bool DataStore::pay_backup(std::size_t n, bool look) {
    if (n == 0 && !look) return true;
    const auto bak_now = file_identity(backup_path());
    if (!backup_file_ || !bak_now || !(bak_now == backup_after_write_)) return false;
    if (n == 0) return true;
    backup_after_write_ = backup_file_->write(std::string_view(backup_owed_).substr(0, n), *bak_now).after;
    backup_owed_.erase(0, n);
    backup_known_size_ += static_cast<std::intmax_t>(n);
    return true;
}

void DataStore::update_backup(const std::optional<FileIdentity>& data_now) {
    if (!data_now) {
        forget_backup();
        return;
    }
    // While the start's copy runs, our own appends leave the backup to it; anything else drops it.
    if (copying_ && data_now == data_after_write_) return;
    try {
        // Cheap path: the file is exactly as our last write left it and so is the backup, which
        // then holds its first backup_known_size_ bytes; the rest is in memory.
        if (backup_known_size_ >= 0 && !copying_ && data_now == data_after_write_ &&
            static_cast<std::uintmax_t>(backup_known_size_) + backup_owed_.size() == data_now->size &&
            pay_backup(backup_owed_.size(), true) && backup_after_write_ && backup_after_write_->size == data_now->size) {
            owed_last_ = 0;
            return;
        }
        whole_backup_copy(*data_now);
    } catch (const std::exception& e) {
        // The append goes on; the failure is told once it is known to be one.
        backup_failed(e.what());
        forget_backup();
    }
}

void DataStore::whole_backup_copy(const FileIdentity& data_now) {
    forget_backup();
    backup_file_.reset();
    const fs::path bak = backup_path();
    copy_file_atomic(site_.DataFile, bak);
    backup_file_.emplace(bak);
    // Taken after the copy: if the file changed meanwhile the next call sees it and copies again.
    const FileIdentity bak_now = backup_file_->identity();
    if (bak_now.size == data_now.size && file_identity(site_.DataFile) == data_now) {
        backup_known_size_ = static_cast<std::intmax_t>(data_now.size);
        data_after_write_ = data_now;
        backup_after_write_ = bak_now;
    }
}

void DataStore::extend_backup(bool data_existed, std::string_view bytes, std::size_t last) {
    // Readings stored together: the backup ends as the file stood before the last of them.
    const std::size_t before_last = bytes.size() - last;
    try {
        if (!data_existed) {
            // A new file: its backup holds what came before its last line, when anything did.
            backup_known_size_ = -1;
            backup_after_write_.reset();
            backup_owed_.clear();
            owed_last_ = 0;
            copying_ = false;
            if (before_last == 0) return;
            backup_file_.reset();
            write_file_atomic(backup_path(), bytes.substr(0, before_last));
            backup_file_.emplace(backup_path());
            backup_after_write_ = backup_file_->identity();
            backup_known_size_ = static_cast<std::intmax_t>(before_last);
            backup_owed_ = bytes.substr(before_last);
            owed_last_ = last;
            return;
        }
        if (backup_known_size_ < 0) return;
        backup_owed_ += bytes;
        owed_last_ = last;
        if (copying_) return;
        if (!pay_backup(backup_owed_.size() - owed_last_, false)) forget_backup();
    } catch (const std::exception& e) {
        backup_failed(e.what());
        forget_backup();
    }
}

void DataStore::copy_backup_in_background() {
    if (background_copy_.thread.joinable()) return;
    background_copy_.thread = std::thread([this] { copy_backup(); });
}

void DataStore::wait_for_backup_copy() {
    if (background_copy_.thread.joinable()) background_copy_.thread.join();
}

void DataStore::copy_backup() {
    const fs::path& data = site_.DataFile;
    const fs::path bak = backup_path();
    std::optional<ReadFile> from;
    FileIdentity base;
    {
        std::lock_guard lock(*site_.DataLock);
        if (backup_known_size_ >= 0 || copying_) return;
        try {
            if (!file_identity(data)) return;
            from.emplace(data);
            base = from->identity();
        } catch (const IoError&) {
            return;  // the first append copies it, and tells what fails
        }
        // From here on the appends keep what they add in memory for the copy.
        backup_known_size_ = static_cast<std::intmax_t>(base.size);
        data_after_write_ = base;
        backup_owed_.clear();
        owed_last_ = 0;
        copying_ = true;
    }
    // The copy is made without DataLock, from the descriptor opened under it: appends only add
    // bytes past base.size, so what is copied is the file as it stood then.
    std::optional<ReplacingFile> copy;
    bool copied = false;
    try {
        copy.emplace(bak);
        std::string piece(std::size_t{1} << 20, '\0');
        for (std::uint64_t at = 0; at < base.size && !background_copy_.stop;) {
            const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(piece.size(), base.size - at));
            if (from->read_at(at, piece.data(), want) != want) break;  // cut back meanwhile
            copy->write(std::string_view(piece.data(), want));
            at += want;
            copied = at == base.size;
        }
        copied = (copied || base.size == 0) && !background_copy_.stop;
        // The flush of the copy's bulk, outside DataLock; what the appends add is little. A stop
        // does not wait for it: the next start copies again.
        if (copied) copy->flush();
    } catch (const std::exception&) {
        copied = false;  // the next append copies it again and tells what fails
    }
    from.reset();

    std::lock_guard lock(*site_.DataLock);
    // Something the appends did not make (a file put in its place, an edit) drops the copy too.
    if (copying_ && !(file_identity(data) == data_after_write_)) copied = false;
    if (!copying_ || !copied || background_copy_.stop) {
        if (copying_) forget_backup();
        return;  // the temporary copy goes with `copy`
    }
    copying_ = false;
    try {
        const std::size_t n = backup_owed_.size() - owed_last_;
        copy->write(std::string_view(backup_owed_).substr(0, n));
        copy->commit();
        backup_file_.reset();
        backup_file_.emplace(bak);
        backup_after_write_ = backup_file_->identity();
        backup_known_size_ += static_cast<std::intmax_t>(n);
        backup_owed_.erase(0, n);
        if (backup_after_write_->size != static_cast<std::uintmax_t>(backup_known_size_)) forget_backup();
    } catch (const std::exception&) {
        forget_backup();
    }
}

void DataStore::backup_failed(const std::string& message) {
    if (backup_failure_.empty()) backup_failure_ = message;
}

void DataStore::tell_backup() {
    const bool failed = !backup_failure_.empty();
    if (failed == backup_failing_) return;
    backup_failing_ = failed;
    // A room's line says whose backup it is.
    const std::string whose = site_.is_room() ? site_.room + ": " : "";
    state_.events->notice(failed ? whose + "the data file's backup cannot be written (readings are still stored): " + backup_failure_
                                 : whose + "the data file's backup is written again",
                          failed);
}

}  // namespace aerolyn
