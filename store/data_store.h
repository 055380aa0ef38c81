// The data file and its append (SaveHCData): one reading per line, "stamp;left;right;rssi" CR LF,
// with the one-step ".bak" backup brought up to date before each append, both on disk before a
// reading counts as stored. Readings from connection threads take their turn in arrival order,
// and those that wait together share one write and one flush. Keeps the listeners of the file
// (the chart index) told of every change it makes.
#pragma once
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/file_io.h"
#include "app/shared_state.h"
#include "store/stored_line.h"

namespace aerolyn {

// Told of the changes the program makes to the data file, so caches can follow them cheaply and
// the chart page is rebuilt. Called with DataLock held; must not throw (the lines are stored by
// then, whatever a listener makes of them).
class DataFileListener {
public:
    virtual ~DataFileListener() = default;
    // bytes (whole lines with their CR LF) were appended; the file had the identity before just
    // before the write and has after now. A before that differs from what the listener last saw
    // means someone else changed the file meanwhile.
    virtual void data_appended(const FileIdentity& before, const FileIdentity& after, std::string_view bytes) = 0;
    // The file was rewritten whole by the program (the trim).
    virtual void data_rewritten() = 0;
};

class DataStore {
public:
    // The first sensor's data file, or a room's.
    explicit DataStore(SharedState& state);
    DataStore(SharedState& state, SensorSite site);
    DataStore(const DataStore&) = delete;
    DataStore& operator=(const DataStore&) = delete;

    // A reading from a connection thread: waits behind the readings that came before it, takes
    // DataLock, and returns once its line is on disk, with the moment its line was stamped.
    // Throws the IoError of a failed append.
    Instant store(const StoredTexts& texts);

    // Appends one line of these texts, stamped now, and flushes it and the backup. The caller
    // holds DataLock. Throws IoError when the data file cannot be opened, created, written or
    // flushed; the file then holds nothing of the line. A reading with an empty text appends
    // nothing (the backup is still brought up to date). Tells the listeners of a successful
    // append: that is how the chart hears of it.
    void SaveHCData(const StoredTexts& texts);
    // Several readings as SaveHCData would store them one after the other, with one write and
    // one flush: all are stored, or (IoError) none. Returns the moment their lines were stamped.
    Instant SaveHCData(std::span<const StoredTexts> readings);

    void add_listener(DataFileListener* l) { listeners_.push_back(l); }

    // The program rewrote the data file whole (caller holds DataLock).
    void note_rewritten();

    // Readings inside store() now: written or waiting their turn.
    std::size_t readings_in_store() const;

    // DataFile with its extension replaced by ".bak".
    fs::path backup_path() const;

private:
    struct Waiting {
        const StoredTexts* texts;
        Instant at;
        bool done = false;
        std::exception_ptr error;
    };

    void update_backup();
    void extend_backup(bool data_existed, std::string_view bytes);
    void flush_backup();
    void forget_backup();
    // A backup step failed in this SaveHCData; the first failure's message is kept.
    void backup_failed(const std::string& message);
    // Tells the user when backups start failing and when they work again, once each.
    void tell_backup();

    SharedState& state_;
    SensorSite site_;
    std::vector<DataFileListener*> listeners_;
    // What the backup is known to hold: a prefix of the data file of this size (-1: unknown).
    std::intmax_t backup_known_size_ = -1;
    // The data file and the backup as our last writes left them.
    std::optional<FileIdentity> data_after_write_, backup_after_write_;
    // The data file as our last append left it: its last line ended.
    std::optional<FileIdentity> data_ended_;
    // Lines were added to the backup that are not yet flushed; one flush serves the whole batch.
    bool backup_unflushed_ = false;
    std::string backup_failure_;  // of the SaveHCData under way
    bool backup_failing_ = false;

    // Readings waiting for their turn; one of their threads writes them all while writing_.
    mutable std::mutex queue_mutex_;
    std::condition_variable queue_done_;
    std::vector<Waiting*> queue_;
    bool writing_ = false;
    std::size_t inside_ = 0;
};

}  // namespace aerolyn
