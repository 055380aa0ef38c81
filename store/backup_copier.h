// The start's whole copies of the sensors' backups, made one after another on one thread of their
// own: the first readings need not wait for them, and fifty rooms start no fifty threads (the
// service's task limit counts every one) nor read fifty large files from the disk at once.
#pragma once
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace aerolyn {

class DataStore;

class BackupCopier {
public:
    BackupCopier() = default;
    BackupCopier(const BackupCopier&) = delete;
    BackupCopier& operator=(const BackupCopier&) = delete;
    ~BackupCopier() { stop(); }

    // Copies the store's backup after those queued before it. The store must outlive the copier's
    // stop. Call once the store's folder holds no stale temporary files.
    void copy(DataStore& store);
    // Gives up the copy under way and those not begun (the next start makes them), and waits for
    // the thread.
    void stop();
    // Waits until the copies handed over so far are made or given up.
    void wait();

private:
    void run();

    std::mutex mutex_;
    std::condition_variable ready_, idle_;
    std::deque<DataStore*> waiting_;
    DataStore* copying_ = nullptr;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace aerolyn
