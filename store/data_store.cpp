// SaveHCData: the one-step ".bak" backup kept up to date at a cost that does not grow with the file,
// then the reading appended as one line, then the listeners and the chart rebuild.
#include "store/data_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "app/error.h"
#include "app/file_io.h"

namespace aerolyn {

namespace {

// The bytes of the file from offset to its end, read through one descriptor whose identity must
// still be the expected one (so nothing changed between the check and the read).
std::optional<std::string> read_tail(const fs::path& path, const FileIdentity& expected, std::uintmax_t offset) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    std::optional<std::string> out;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && file_identity(st) == expected && offset <= expected.size) {
        std::string bytes(expected.size - offset, '\0');
        std::size_t done = 0;
        while (done < bytes.size()) {
            ssize_t n = ::pread(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(offset + done));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            done += static_cast<std::size_t>(n);
        }
        if (done == bytes.size()) out = std::move(bytes);
    }
    ::close(fd);
    return out;
}

}  // namespace

DataStore::DataStore(SharedState& state) : state_(state) {}

fs::path DataStore::backup_path() const {
    fs::path p = state_.paths.DataFile;
    p.replace_extension(".bak");
    return p;
}

void DataStore::forget_backup() {
    backup_known_size_ = -1;
    data_after_write_.reset();
    backup_after_write_.reset();
}

void DataStore::update_backup() {
    const fs::path& data = state_.paths.DataFile;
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
                if (!tail->empty()) append_file(bak, *tail);
                backup_after_write_ = file_identity(bak);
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
    } catch (...) {
        // A failed backup is not reported; the append goes on.
        forget_backup();
    }
}

void DataStore::SaveHCData(const StoredTexts& texts) {
    update_backup();

    if (texts.left.empty() || texts.right.empty() || texts.rssi.empty()) return;
    const std::string line = format_stored_line(unix_stamp(state_.clock()), texts);

    const fs::path& data = state_.paths.DataFile;
    try {
        append_file(data, line);
    } catch (...) {
        // The file may be gone or cut back; the next backup must not trust what we knew.
        forget_backup();
        throw;
    }

    data_after_write_ = file_identity(data);
    std::uintmax_t old_size = 0;
    if (data_after_write_ && data_after_write_->size >= line.size()) old_size = data_after_write_->size - line.size();
    if (!data_after_write_ || static_cast<std::intmax_t>(old_size) != backup_known_size_) forget_backup();

    for (DataFileListener* l : listeners_) l->data_appended(old_size, line);

    if (rebuild_) {
        try {
            rebuild_();
        } catch (...) {
            // The line is stored; the next successful rebuild shows it.
        }
    }
}

void DataStore::note_rewritten() {
    forget_backup();
    for (DataFileListener* l : listeners_) l->data_rewritten();
}

}  // namespace aerolyn
