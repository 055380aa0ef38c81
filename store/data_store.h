// The data file and its append (SaveHCData): one reading per line, "stamp;left;right;rssi" CR LF,
// with the one-step ".bak" backup brought up to date before each append. Keeps the listeners of the
// file (the chart index) told of every change it makes.
#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/file_io.h"
#include "app/shared_state.h"
#include "store/stored_line.h"

namespace aerolyn {

// Told of the changes the program makes to the data file, so caches can follow them cheaply.
// Called with DataLock held.
class DataFileListener {
public:
    virtual ~DataFileListener() = default;
    // bytes (a whole line with its CR LF) were appended at offset old_size.
    virtual void data_appended(std::uintmax_t old_size, std::string_view bytes) = 0;
    // The file was rewritten whole by the program (the trim).
    virtual void data_rewritten() = 0;
};

class DataStore {
public:
    explicit DataStore(SharedState& state);
    DataStore(const DataStore&) = delete;
    DataStore& operator=(const DataStore&) = delete;

    // Appends one line of these texts, stamped now. The caller holds DataLock. Throws IoError when
    // the data file cannot be opened, created or written. An empty text appends nothing (the
    // backup is still brought up to date). Runs the rebuild after a successful append; its
    // failures are swallowed.
    void SaveHCData(const StoredTexts& texts);

    // CreateHighChart, run after each append (under DataLock).
    void set_rebuild(std::function<void()> rebuild) { rebuild_ = std::move(rebuild); }
    void add_listener(DataFileListener* l) { listeners_.push_back(l); }

    // The program rewrote the data file whole (caller holds DataLock).
    void note_rewritten();

    // DataFile with its extension replaced by ".bak".
    fs::path backup_path() const;

private:
    void update_backup();
    void forget_backup();

    SharedState& state_;
    std::function<void()> rebuild_;
    std::vector<DataFileListener*> listeners_;
    // What the backup is known to hold: a prefix of the data file of this size (-1: unknown).
    std::intmax_t backup_known_size_ = -1;
    // The data file and the backup as our last writes left them.
    std::optional<FileIdentity> data_after_write_, backup_after_write_;
};

}  // namespace aerolyn
