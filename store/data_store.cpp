// SaveHCData: the backup brought up to date, then the readings appended and flushed through the
// data file kept open, then the listeners told; a last line left without its line end is ended first.
#include "store/data_store.h"

#include <string>

#include "base/error.h"
#include "base/file_io.h"
#include "settings/paths.h"

namespace aerolyn {

namespace {

// Whether the file's last byte ends a line (CR or LF). Unsure (it cannot be read) counts as no:
// a line end too many gives an empty line, one too few glues two readings together.
bool ends_with_line_end(const fs::path& path, const FileIdentity& expected) {
    try {
        const ReadFile file(path);
        char last = 0;
        return file.read_at(expected.size - 1, &last, 1) == 1 && (last == '\n' || last == '\r');
    } catch (const IoError&) {
        return false;
    }
}

}  // namespace

DataStore::DataStore(SharedState& state, std::vector<DataFileListener*> listeners)
    : DataStore(state, state.first_sensor(), std::move(listeners)) {}

DataStore::DataStore(SharedState& state, SensorSite site, std::vector<DataFileListener*> listeners)
    : state_(state), site_(std::move(site)), listeners_(std::move(listeners)) {}

void DataStore::SaveHCData(const StoredTexts& texts) { SaveHCData(std::span(&texts, 1)); }

Instant DataStore::SaveHCData(std::span<const StoredTexts> readings) {
    const Instant at = append_readings(readings, nullptr);
    for (DataFileListener* l : listeners_) l->data_stored();
    return at;
}

FileIdentity DataStore::open_data_file(const std::optional<FileIdentity>& data_id) {
    if (data_file_ && data_id && data_open_ == std::pair(data_id->dev, data_id->ino)) return *data_id;
    data_file_.reset();
    data_open_.reset();
    const fs::path& data = site_.DataFile;
    // A Data folder removed while we run is made again rather than failing every reading.
    if (!data_id && !data.parent_path().empty()) make_folder(data.parent_path());
    data_file_.emplace(data);
    try {
        const FileIdentity id = data_file_->identity();
        data_open_ = std::pair(id.dev, id.ino);
        return id;
    } catch (const IoError&) {
        return {};  // opened anew at the next append
    }
}

Instant DataStore::append_readings(std::span<const StoredTexts> readings, const std::function<void()>& written) {
    const Instant at = state_.clock.now();
    if (readings.empty()) return at;
    // Whatever way this ends, a change in the backup's fate is told once.
    backup_failure_.clear();
    struct Tell {
        DataStore& store;
        ~Tell() { store.tell_backup(); }
    } tell{*this};
    const fs::path& data = site_.DataFile;
    const auto data_id = file_identity(data);
    const bool data_existed = data_id.has_value();
    update_backup(data_id);

    const std::int64_t stamp = unix_stamp(at.local);
    std::string bytes;
    // A last line without its line end (a write cut short, an editor) is ended first, so that a
    // new line is never glued onto it; the damaged line itself stays as it is. Our own appends
    // always end their lines, so only a file that is not as we left it needs the look.
    if (data_id && data_id->size > 0 && data_id != data_ended_ && !ends_with_line_end(data, *data_id)) bytes = "\r\n";
    const std::size_t prefix = bytes.size();
    std::size_t before_last = 0;
    for (const StoredTexts& t : readings) {
        before_last = bytes.size() > prefix ? bytes.size() : 0;
        if (!t.left.empty() && !t.right.empty() && !t.rssi.empty()) append_stored_line(bytes, stamp, t);
    }
    if (bytes.size() == prefix) return at;

    Appended appended;
    try {
        {
            // Between the write and data_written the file is longer than the listeners know.
            struct Underway {
                const std::vector<DataFileListener*>& listeners;
                explicit Underway(const std::vector<DataFileListener*>& l) : listeners(l) {
                    for (DataFileListener* x : listeners) x->data_appending(true);
                }
                ~Underway() {
                    for (DataFileListener* x : listeners) x->data_appending(false);
                }
            } underway{listeners_};
            const FileIdentity before = open_data_file(data_id);
            appended = data_file_->write(bytes, before);
            for (DataFileListener* l : listeners_) l->data_written(appended.before, appended.after, bytes);
        }
        if (written) written();
        try {
            data_file_->flush();
        } catch (...) {
            for (DataFileListener* l : listeners_) l->data_unwritten();
            throw;
        }
    } catch (...) {
        // The backup holds the file as it was. The file may be gone or cut back, so the next
        // backup must not trust what we knew, and the file is opened anew.
        forget_backup();
        data_ended_.reset();
        data_file_.reset();
        data_open_.reset();
        throw;
    }

    data_after_write_ = appended.after;
    data_ended_ = appended.after;
    const std::uintmax_t old_size = appended.before.size;
    // The backup and what it is owed must add up to the file as it was just before the write.
    if (data_existed && (backup_known_size_ < 0 || static_cast<std::uintmax_t>(backup_known_size_) + backup_owed_.size() != old_size))
        forget_backup();
    if (appended.after.size != old_size + bytes.size()) {  // someone else appended too
        forget_backup();
        data_ended_.reset();
    }
    if (data_after_write_) extend_backup(data_existed, bytes, bytes.size() - before_last);

    for (DataFileListener* l : listeners_) l->data_appended(appended.before, appended.after, bytes);

    return at;
}
void DataStore::note_rewritten() {
    forget_backup();
    data_ended_.reset();
    // Put in place under another inode: the next append opens it.
    data_file_.reset();
    data_open_.reset();
    for (DataFileListener* l : listeners_) l->data_rewritten();
}

}  // namespace aerolyn
