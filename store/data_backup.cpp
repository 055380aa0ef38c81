// The data file's one-step ".bak" backup, kept up to date before each append at a cost that does
// not grow with the file: only the bytes added since our last write are copied, unless either file
// changed behind our back. A failing backup never stops a reading; its start and end are told once.
#include <string>

#include "base/error.h"
#include "base/file_io.h"
#include "store/data_store.h"

namespace aerolyn {

namespace {

// The bytes of the file from offset to its end, read through one descriptor whose identity must
// still be the expected one (so nothing changed between the check and the read).
// None when it cannot be read: the caller then copies the file whole.
std::optional<std::string> read_tail(const fs::path& path, const FileIdentity& expected, std::uintmax_t offset) {
    try {
        const ReadFile file(path);
        if (!(file.identity() == expected) || offset > expected.size) return std::nullopt;
        std::string bytes(expected.size - offset, '\0');
        if (file.read_at(offset, bytes.data(), bytes.size()) != bytes.size()) return std::nullopt;
        return bytes;
    } catch (const IoError&) {
        return std::nullopt;
    }
}

}  // namespace

fs::path DataStore::backup_path() const {
    fs::path p = site_.DataFile;
    p.replace_extension(".bak");
    return p;
}

void DataStore::forget_backup() {
    backup_known_size_ = -1;
    data_after_write_.reset();
    backup_after_write_.reset();
}

void DataStore::update_backup() {
    const fs::path& data = site_.DataFile;
    const fs::path bak = backup_path();
    auto data_now = file_identity(data);
    if (!data_now) {
        forget_backup();
        return;
    }
    try {
        // Cheap path: the file is exactly as our last write left it and so is the backup, which
        // then holds its first backup_known_size_ bytes; only the rest needs to be added.
        if (backup_known_size_ >= 0 && data_now == data_after_write_ && file_identity(bak) == backup_after_write_) {
            auto tail = read_tail(data, *data_now, static_cast<std::uintmax_t>(backup_known_size_));
            if (tail) {
                backup_after_write_ =
                    tail->empty() ? file_identity(bak) : std::optional(append_file(bak, *tail).after);
                if (backup_after_write_ && backup_after_write_->size == data_now->size) {
                    backup_known_size_ = static_cast<std::intmax_t>(data_now->size);
                    return;
                }
            }
        }
        copy_file_atomic(data, bak);
        // Taken after the copy: if the file changed meanwhile the next call sees it and copies again.
        auto bak_now = file_identity(bak);
        if (bak_now && bak_now->size == data_now->size && file_identity(data) == data_now) {
            backup_known_size_ = static_cast<std::intmax_t>(data_now->size);
            data_after_write_ = data_now;
            backup_after_write_ = bak_now;
        } else {
            forget_backup();
        }
    } catch (const std::exception& e) {
        // The append goes on; the failure is told once it is known to be one.
        backup_failed(e.what());
        forget_backup();
    }
}

void DataStore::extend_backup(bool data_existed, std::string_view bytes) {
    // Readings stored together: the backup ends as the file stood before the last of them.
    if (bytes.empty()) return;
    const fs::path bak = backup_path();
    try {
        if (!data_existed) {
            write_file_atomic(bak, bytes);
            backup_known_size_ = 0;
        } else if (backup_known_size_ < 0 || file_identity(bak) != backup_after_write_) {
            forget_backup();
            return;
        } else {
            append_file(bak, bytes);
        }
        backup_after_write_ = file_identity(bak);
        backup_known_size_ += static_cast<std::intmax_t>(bytes.size());
    } catch (const std::exception& e) {
        backup_failed(e.what());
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
