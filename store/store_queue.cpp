// The queue in which readings from connections wait for the store's writer, which stores all that
// wait with one write and one flush, and the answering thread, which has the page made once for
// the batches written meanwhile and tells each reading once its line is on disk.
#include <algorithm>
#include <future>

#include "base/error.h"
#include "store/data_store.h"

namespace aerolyn {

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

}  // namespace aerolyn
