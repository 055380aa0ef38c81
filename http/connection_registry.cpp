// The connection registry's lists, its cap and whom it evicts.
#include "http/connection_registry.h"

#include "http/connection.h"

#include <algorithm>

#include <sys/ioctl.h>

namespace aerolyn {

namespace {

std::int64_t now_ticks() { return std::chrono::steady_clock::now().time_since_epoch().count(); }

// Owed an answer that is not held up by its client: never the idle one.
constexpr std::int64_t NotStalled = INT64_MAX;

// How far down the accept order a new connection looks for one that has sent nothing.
constexpr int IdleSearch = 16;

// Bytes the client sent that its thread has not read yet (it may be busy accepting a crowd).
bool request_waiting(int fd) {
    int n = 0;
    return fd >= 0 && ::ioctl(fd, FIONREAD, &n) == 0 && n > 0;
}

// The first connection in accept order that has sent nothing; the very first if all it looked at
// have (they are then no less idle than the rest).
ConnectionRegistry::List::iterator first_silent(ConnectionRegistry::List& waiting) {
    int looked = 0;
    for (auto it = waiting.begin(); it != waiting.end() && looked < IdleSearch; ++it, ++looked) {
        auto c = it->lock();
        if (!c || !request_waiting(c->slot.fd)) return it;
    }
    return waiting.begin();
}

}  // namespace

void ConnectionRegistry::note_progress(Connection& c) { c.slot.progress.store(now_ticks(), std::memory_order_relaxed); }

bool ConnectionRegistry::add(const std::shared_ptr<Connection>& c, std::shared_ptr<Connection>& evicted) {
    std::lock_guard lock(mutex_);
    if (open_ >= cap_) {
        // The connection idle for longest makes room: the one that has waited longest for a
        // request it has not begun to send, or the answer that has stood still for longest
        // waiting for its client, whichever is older. A connection that has just come in, and an
        // answer the server is still making, are never the one.
        List* stalest_list = nullptr;
        List::iterator stalest;
        std::int64_t oldest = INT64_MAX;
        auto consider = [&](List& list, List::iterator it) {
            auto other = it->lock();
            std::int64_t at = other ? other->slot.progress.load(std::memory_order_relaxed) : INT64_MIN;
            if (at != NotStalled && at < oldest) {
                oldest = at;
                stalest_list = &list;
                stalest = it;
            }
        };
        if (!waiting_.empty()) consider(waiting_, first_silent(waiting_));
        for (auto it = answering_.begin(); it != answering_.end(); ++it) consider(answering_, it);
        if (!stalest_list) return false;
        evicted = stalest->lock();
        if (evicted) evicted->slot.registered = false;
        stalest_list->erase(stalest);
        --open_;
    }
    c->slot.where = waiting_.insert(waiting_.end(), c);
    c->slot.registered = true;
    c->slot.waiting = true;
    note_progress(*c);
    ++open_;
    peak_ = std::max(peak_, open_);
    return true;
}

std::vector<std::shared_ptr<Connection>> ConnectionRegistry::make_room(Connection& c, std::size_t bytes) {
    std::vector<std::shared_ptr<Connection>> out;
    std::lock_guard lock(mutex_);
    if (!c.slot.registered || !c.slot.waiting) return out;
    std::vector<List::iterator> chosen;
    std::size_t freed = 0;
    for (auto it = waiting_.begin(); it != c.slot.where && freed < bytes; ++it) {
        auto other = it->lock();
        const std::size_t held = other ? other->slot.head_shared.load(std::memory_order_relaxed) : 0;
        if (held == 0) continue;
        freed += held;
        chosen.push_back(it);
    }
    if (freed < bytes) return out;
    for (auto it : chosen) {
        if (auto other = it->lock()) {
            other->slot.registered = false;
            out.push_back(std::move(other));
        }
        waiting_.erase(it);
        --open_;
    }
    return out;
}

void ConnectionRegistry::mark_answering(Connection& c) {
    std::lock_guard lock(mutex_);
    if (!c.slot.registered || !c.slot.waiting) return;
    answering_.splice(answering_.end(), waiting_, c.slot.where);
    c.slot.waiting = false;
    c.slot.progress.store(NotStalled, std::memory_order_relaxed);
}

bool ConnectionRegistry::remove(Connection& c) {
    std::lock_guard lock(mutex_);
    if (!c.slot.registered) return false;
    (c.slot.waiting ? waiting_ : answering_).erase(c.slot.where);
    c.slot.registered = false;
    --open_;
    if (peak_ >= 512 && open_ <= peak_ / 8) {
        trim_when_empty_ = open_ > 0;  // and once more for the last of the crowd
        peak_ = open_;
        return true;
    }
    if (open_ > 0 || !trim_when_empty_) return false;
    trim_when_empty_ = false;
    return true;
}

std::vector<std::shared_ptr<Connection>> ConnectionRegistry::all() const {
    std::vector<std::shared_ptr<Connection>> out;
    std::lock_guard lock(mutex_);
    for (const List* list : {&waiting_, &answering_})
        for (const auto& w : *list)
            if (auto c = w.lock()) out.push_back(std::move(c));
    return out;
}

std::size_t ConnectionRegistry::size() const {
    std::lock_guard lock(mutex_);
    return open_;
}

}  // namespace aerolyn
