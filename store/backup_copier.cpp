// One thread for the backups' copies at start, in the order the stores were handed over.
#include "store/backup_copier.h"

#include "store/data_store.h"

namespace aerolyn {

// Queues stores under mutex_ for one thread, started by the first copy, which copies with the
// mutex released; once stopping_ is set, later stores are ignored.
void BackupCopier::copy(DataStore& store) {
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    waiting_.push_back(&store);
    if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
    ready_.notify_one();
}

void BackupCopier::stop() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        waiting_.clear();
        if (copying_) copying_->stop_backup_copy();
    }
    ready_.notify_one();
    // Joined with mutex_ free, since run must lock it again after its copy before it can end.
    if (thread_.joinable()) thread_.join();
}

void BackupCopier::wait() {
    std::unique_lock lock(mutex_);
    // An empty queue is not enough: run takes a store off it before copying.
    idle_.wait(lock, [this] { return stopping_ || (waiting_.empty() && !copying_); });
}

void BackupCopier::run() {
    std::unique_lock lock(mutex_);
    for (;;) {
        ready_.wait(lock, [this] { return stopping_ || !waiting_.empty(); });
        if (stopping_) break;
        copying_ = waiting_.front();
        waiting_.pop_front();
        lock.unlock();
        copying_->copy_backup();
        lock.lock();
        copying_ = nullptr;
        if (waiting_.empty()) idle_.notify_all();
    }
    // stop signals only ready_, so waiters on idle_ are woken here.
    idle_.notify_all();
}

}  // namespace aerolyn
