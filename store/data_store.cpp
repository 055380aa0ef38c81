// SaveHCData: the one-step ".bak" backup kept up to date at a cost that does not grow with the file,
// then the readings appended and flushed, then the listeners and the chart rebuild; and the queue
// in which readings from connections wait for the writer to store them together, and for the
// answering thread to have the page made and tell them.
#include "store/data_store.h"

#include <algorithm>
#include <future>
#include <string>

#include "base/error.h"
#include "base/file_io.h"
#include "settings/paths.h"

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

DataStore::DataStore(SharedState& state) : DataStore(state, state.first_sensor()) {}

DataStore::DataStore(SharedState& state, SensorSite site) : state_(state), site_(std::move(site)) {}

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

void DataStore::SaveHCData(const StoredTexts& texts) { SaveHCData(std::span(&texts, 1)); }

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

Instant DataStore::SaveHCData(std::span<const StoredTexts> readings) {
    const Instant at = append_readings(readings, nullptr);
    for (DataFileListener* l : listeners_) l->data_stored();
    return at;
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
    update_backup();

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

    // A Data folder removed while we run is made again rather than failing every reading.
    if (!data.parent_path().empty()) make_folder(data.parent_path());
    std::optional<UnflushedAppend> append;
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
            append.emplace(data, bytes);
            for (DataFileListener* l : listeners_)
                l->data_written(append->appended().before, append->appended().after, bytes);
        }
        if (written) written();
        try {
            append->flush();
            append->close();
        } catch (...) {
            for (DataFileListener* l : listeners_) l->data_unwritten();
            throw;
        }
    } catch (...) {
        // The backup holds the file as it was. The file may be gone or cut back, so the next
        // backup must not trust what we knew.
        forget_backup();
        data_ended_.reset();
        throw;
    }
    const Appended appended = append->appended();

    data_after_write_ = appended.after;
    data_ended_ = appended.after;
    const std::uintmax_t old_size = appended.before.size;
    if (static_cast<std::intmax_t>(old_size) != backup_known_size_ && data_existed) forget_backup();
    if (appended.after.size != old_size + bytes.size()) {  // someone else appended too
        forget_backup();
        data_ended_.reset();
    }
    extend_backup(data_existed, std::string_view(bytes).substr(0, before_last));

    for (DataFileListener* l : listeners_) l->data_appended(appended.before, appended.after, bytes);

    return at;
}

void DataStore::store_async(StoredTexts texts, Done done) {
    std::lock_guard lock(queue_mutex_);
    queue_.push_back({std::move(texts), std::move(done)});
    ++inside_;
    if (!writer_.joinable()) {
        writer_ = std::thread([this] { write_queued(); });
        answerer_ = std::thread([this] { answer_written(); });
    }
    queue_ready_.notify_one();
}

Instant DataStore::store(const StoredTexts& texts) {
    std::promise<Instant> stored;
    std::future<Instant> result = stored.get_future();
    store_async(texts, [&stored](Stored result, std::size_t) {
        if (result.failure) stored.set_exception(std::make_exception_ptr(IoError(result.failure->code, result.failure->text)));
        else stored.set_value(result.at);
    });
    return result.get();
}

// The writer: every reading that waits, in the order they came, with one write and one flush;
// while it writes, the next batch gathers. A batch goes to the answering thread once written, so
// its page is made while its flush runs.
void DataStore::write_queued() {
    std::unique_lock lock(queue_mutex_);
    for (;;) {
        queue_ready_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
        if (queue_.empty()) {
            writer_done_ = true;
            written_ready_.notify_one();
            return;
        }
        auto w = std::make_shared<Written>();
        w->batch.swap(queue_);
        lock.unlock();
        std::vector<StoredTexts> readings;
        readings.reserve(w->batch.size());
        for (Waiting& r : w->batch) readings.push_back(std::move(r.texts));
        bool handed = false;
        const auto hand_over = [&] {
            std::lock_guard l(queue_mutex_);
            written_.push_back(w);
            handed = true;
            written_ready_.notify_one();
        };
        std::optional<Failure> failure;
        Instant at;
        try {
            std::lock_guard data_lock(*site_.DataLock);
            at = append_readings(readings, hand_over);
        } catch (...) {
            failure = current_failure();
        }
        lock.lock();
        // The answering thread alone reads the failure from now on.
        w->failure = std::move(failure);
        w->at = at;
        w->settled = true;
        if (!handed) written_.push_back(w);
        batches_.readings += w->batch.size();
        ++batches_.batches;
        written_ready_.notify_one();
    }
}

// The answers: one page for all the batches written since the last, then, once they are flushed,
// their answers in order. A flush that failed took its lines out again, so the page is made anew.
void DataStore::answer_written() {
    std::unique_lock lock(queue_mutex_);
    for (;;) {
        written_ready_.wait(lock, [this] { return writer_done_ || !written_.empty(); });
        if (written_.empty()) return;
        std::vector<std::shared_ptr<Written>> ready;
        ready.swap(written_);
        const bool fresh = std::any_of(ready.begin(), ready.end(), [](const auto& w) { return !w->failure; });
        lock.unlock();
        if (fresh)
            for (DataFileListener* l : listeners_) l->data_stored();
        lock.lock();
        written_ready_.wait(lock, [&] { return std::all_of(ready.begin(), ready.end(), [](const auto& w) { return w->settled; }); });
        const bool failed_late = fresh && std::any_of(ready.begin(), ready.end(), [](const auto& w) { return w->failure.has_value(); });
        lock.unlock();
        if (failed_late)
            for (DataFileListener* l : listeners_) l->data_stored();
        std::size_t told = 0;
        for (const auto& w : ready) told += w->batch.size();
        for (const auto& w : ready)
            for (Waiting& r : w->batch) r.done({w->failure, w->at}, told);
        lock.lock();
        inside_ -= told;
    }
}

DataStore::~DataStore() {
    {
        std::lock_guard lock(queue_mutex_);
        stopping_ = true;
    }
    queue_ready_.notify_one();
    if (writer_.joinable()) writer_.join();
    if (answerer_.joinable()) answerer_.join();
}

DataStore::Batches DataStore::batches() const {
    std::lock_guard lock(queue_mutex_);
    return batches_;
}

std::size_t DataStore::readings_in_store() const {
    std::lock_guard lock(queue_mutex_);
    return inside_;
}

void DataStore::note_rewritten() {
    forget_backup();
    data_ended_.reset();
    for (DataFileListener* l : listeners_) l->data_rewritten();
}

}  // namespace aerolyn
