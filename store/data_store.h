// The data file and its append (SaveHCData): one reading per line, "stamp;left;right;rssi" CR LF,
// with the one-step ".bak" backup brought up to date before each append; the line is on disk
// before a reading counts as stored. Both files stay open between appends and are opened anew
// when a stat of their name shows another file; the backup gets the bytes of the last append from
// memory. The backup is not flushed: a store copies it whole from the data file before its first
// append (at start, in the background), so a start mends what a power cut left of it. Readings from
// connections queue in arrival order and the store's writer thread stores all that wait with one
// write and one flush, so a reading that waits holds no thread and more senders make bigger
// batches. A second thread makes the page once for all the batches written meanwhile, while their
// flush runs, and answers them once they are on disk. Keeps the listeners of the file (the chart
// index) told of every change it makes.
#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/file_io.h"
#include "state/shared_state.h"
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
    // An append of ours is being written (true) or no longer (false): meanwhile the file may be
    // longer than the listener was told.
    virtual void data_appending(bool underway) { (void)underway; }
    // Our append's bytes are written but not yet flushed; data_appended follows once they are on
    // disk, or data_unwritten when the flush failed and they were cut off again.
    virtual void data_written(const FileIdentity& before, const FileIdentity& after, std::string_view bytes) {
        (void)before, (void)after, (void)bytes;
    }
    virtual void data_unwritten() {}
    // Bring what is made of the appends written so far (the page) up to date. Once for any number
    // of appends, before their readings are answered; from the store's answering thread without
    // DataLock, so the next append may be written or flushed meanwhile.
    virtual void data_stored() {}
};

class DataStore {
public:
    // The first sensor's data file, or a room's, with the listeners told of its changes; they
    // must outlive the store, which tells them until its last queued reading is stored.
    explicit DataStore(SharedState& state, std::vector<DataFileListener*> listeners = {});
    DataStore(SharedState& state, SensorSite site, std::vector<DataFileListener*> listeners = {});
    DataStore(const DataStore&) = delete;
    DataStore& operator=(const DataStore&) = delete;
    ~DataStore();  // stores what still waits, then ends the writer

    // What a reading's store came to: the moment its line was stamped, or the failure of the
    // append (its errno and message).
    struct Stored {
        std::optional<Failure> failure;
        Instant at{};
    };
    // Called once the reading's line is on disk and the page rebuilt, with what it came to and
    // how many readings are told together with it (1: it alone); on the store's thread that
    // answers, outside DataLock, in the order the readings came. Must not block.
    using Done = std::function<void(Stored, std::size_t together)>;
    // A reading from a connection: queued behind the readings that came before it; the writer
    // stores it with all that wait with it, under DataLock, and then calls done.
    void store_async(StoredTexts texts, Done done);
    // The same, waiting: returns once its line is on disk, with the moment its line was stamped.
    // Throws the IoError of a failed append.
    Instant store(const StoredTexts& texts);

    // Appends one line of these texts, stamped now, and flushes it. The caller
    // holds DataLock. Throws IoError when the data file cannot be opened, created, written or
    // flushed; the file then holds nothing of the line. A reading with an empty text appends
    // nothing (the backup is still brought up to date). Tells the listeners of a successful
    // append: that is how the chart hears of it.
    void SaveHCData(const StoredTexts& texts);
    // Several readings as SaveHCData would store them one after the other, with one write and
    // one flush: all are stored, or (IoError) none. Returns the moment their lines were stamped.
    // The listeners are told data_stored before it returns.
    Instant SaveHCData(std::span<const StoredTexts> readings);

    // The program rewrote the data file whole (caller holds DataLock).
    void note_rewritten();

    // Readings queued or being written now, not yet told.
    std::size_t readings_in_store() const;
    // Readings the writer has stored (or failed to) and the batches they came in, since the start.
    struct Batches {
        std::uint64_t readings = 0, batches = 0;
    };
    Batches batches() const;

    // DataFile with its extension replaced by ".bak".
    fs::path backup_path() const;

    // Starts the backup's whole copy from the data file on a thread of its own, so that the first
    // append after a start need not wait for it; appends meanwhile leave the backup to it, which
    // takes in their bytes before it puts the copy in place. Nothing when the backup is already
    // known or there is no data file. Call once the folder's stale temporary files are gone.
    void copy_backup_in_background();
    // Waits until such a copy is in place or given up.
    void wait_for_backup_copy();
    // The same copy made on the caller's thread (the program's one copier, so that many sensors
    // make no crowd of threads at start); it gives up early once stop_backup_copy is called.
    void copy_backup();
    void stop_backup_copy() { background_copy_.stop = true; }

private:
    struct Waiting {
        StoredTexts texts;
        Done done;
    };
    // A batch the writer is done with, waiting for the page and its answers.
    struct Written {
        std::vector<Waiting> batch;
        std::optional<Failure> failure;
        Instant at;
        bool settled = false;  // flushed or failed
    };
    void write_queued();
    void answer_written();
    // SaveHCData up to the listeners' data_appended, calling written between the write and the
    // flush; data_stored is the caller's.
    Instant append_readings(std::span<const StoredTexts> readings, const std::function<void()>& written);

    // The data file kept open for this append, opened anew unless data_id (a stat of its name)
    // shows the open file; returns the file's identity just before the write.
    FileIdentity open_data_file(const std::optional<FileIdentity>& data_id);
    void update_backup(const std::optional<FileIdentity>& data_now);
    // After an append of bytes, of which the last reading's line is the last `last` bytes.
    void extend_backup(bool data_existed, std::string_view bytes, std::size_t last);
    // Writes the first n bytes the backup is owed to it; false when it is not as we left it, which
    // is looked at for n = 0 too when look is set.
    bool pay_backup(std::size_t n, bool look);
    void whole_backup_copy(const FileIdentity& data_now);
    void forget_backup();
    // A backup step failed in this SaveHCData; the first failure's message is kept.
    void backup_failed(const std::string& message);
    // Tells the user when backups start failing and when they work again, once each.
    void tell_backup();

    SharedState& state_;
    SensorSite site_;
    const std::vector<DataFileListener*> listeners_;
    // What the backup is known to hold: a prefix of the data file of this size (-1: unknown).
    std::intmax_t backup_known_size_ = -1;
    // The data file and the backup as our last writes left them.
    std::optional<FileIdentity> data_after_write_, backup_after_write_;
    // The data file as our last append left it: its last line ended.
    std::optional<FileIdentity> data_ended_;
    // Kept open between appends; data_open_ is the open data file's device and inode.
    std::optional<AppendingFile> data_file_, backup_file_;
    std::optional<std::pair<std::uintmax_t, std::uintmax_t>> data_open_;
    // The data file's bytes past the first backup_known_size_, which the backup lacks: the last
    // reading's line (owed_last_ bytes at the end), and while the start's copy runs every append's.
    std::string backup_owed_;
    std::size_t owed_last_ = 0;
    // The start's copy is under way and the appends since were all ours (cleared when one was not).
    bool copying_ = false;
    std::string backup_failure_;  // of the SaveHCData under way
    bool backup_failing_ = false;

    // Readings waiting for the writer, which is started with the first of them.
    mutable std::mutex queue_mutex_;
    std::condition_variable queue_ready_;
    std::vector<Waiting> queue_;
    std::condition_variable written_ready_;
    std::vector<std::shared_ptr<Written>> written_;
    bool stopping_ = false, writer_done_ = false;
    std::size_t inside_ = 0;
    Batches batches_;
    std::thread writer_, answerer_;

    // The start's backup copy; last, so that it is stopped and joined before the rest goes.
    struct BackgroundCopy {
        std::atomic<bool> stop{false};
        std::thread thread;
        ~BackgroundCopy() {
            stop = true;
            if (thread.joinable()) thread.join();
        }
    };
    BackgroundCopy background_copy_;
};

}  // namespace aerolyn
