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

// How long a connection is left to begin its request before it may make room for a newer one.
constexpr std::chrono::milliseconds JustCame{25};

// Bytes the client sent that its thread has not read yet (it may be busy accepting a crowd).
bool request_waiting(int fd) {
    int n = 0;
    return fd >= 0 && ::ioctl(fd, FIONREAD, &n) == 0 && n > 0;
}

// The first connection in accept order that has sent nothing; else the first whose socket holds
// nothing unread (a head that stalled, or one being read right now, which mark_answering then
// catches); end() when every one looked at has bytes waiting, which closing would lose unanswered.
ConnectionRegistry::List::iterator first_silent(ConnectionRegistry::List& waiting) {
    int looked = 0;
    auto drained = waiting.end();
    for (auto it = waiting.begin(); it != waiting.end() && looked < IdleSearch; ++it, ++looked) {
        auto c = it->lock();
        if (!c) return it;
        if (request_waiting(c->slot.fd)) continue;
        if (!c->slot.heard.load(std::memory_order_acquire)) return it;
        if (drained == waiting.end()) drained = it;
    }
    return drained;
}

}  // namespace

void ConnectionRegistry::note_progress(Connection& c) { c.slot.progress.store(now_ticks(), std::memory_order_relaxed); }

bool ConnectionRegistry::pick(List*& list, List::iterator& which) {
    // The connection idle for longest makes room: the one that has waited longest for a request
    // it has not begun to send, or the answer that has stood still for longest waiting for its
    // client, whichever is older. A connection that has just come in (its request may be on its
    // way), and an answer the server is still making, are never the one.
    list = nullptr;
    std::int64_t oldest = INT64_MAX;
    auto consider = [&](List& l, List::iterator it, std::int64_t newest) {
        auto other = it->lock();
        std::int64_t at = other ? other->slot.progress.load(std::memory_order_relaxed) : INT64_MIN;
        if (at != NotStalled && at <= newest && at < oldest) {
            oldest = at;
            list = &l;
            which = it;
        }
    };
    const std::int64_t settled =
        now_ticks() - std::chrono::duration_cast<std::chrono::steady_clock::duration>(JustCame).count();
    if (auto silent = first_silent(waiting_); silent != waiting_.end()) consider(waiting_, silent, settled);
    for (auto it = answering_.begin(); it != answering_.end(); ++it) consider(answering_, it, INT64_MAX);
    return list != nullptr;
}

bool ConnectionRegistry::has_room() {
    std::lock_guard lock(mutex_);
    List* list;
    List::iterator which;
    return open_ < cap_ || pick(list, which);
}

bool ConnectionRegistry::add(const std::shared_ptr<Connection>& c, std::shared_ptr<Connection>& evicted,
                             Evicted& kind) {
    std::lock_guard lock(mutex_);
    kind = Evicted::none;
    if (open_ >= cap_) {
        List* stalest_list;
        List::iterator stalest;
        if (!pick(stalest_list, stalest)) return false;
        evicted = stalest->lock();
        if (evicted) evicted->slot.registered = false;
        if (stalest_list != &waiting_) kind = Evicted::stalled;
        else kind = evicted && evicted->slot.heard.load(std::memory_order_acquire) ? Evicted::head : Evicted::silent;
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

bool ConnectionRegistry::mark_answering(Connection& c) {
    std::lock_guard lock(mutex_);
    if (!c.slot.registered) return false;
    if (!c.slot.waiting) return true;
    answering_.splice(answering_.end(), waiting_, c.slot.where);
    c.slot.waiting = false;
    c.slot.progress.store(NotStalled, std::memory_order_relaxed);
    return true;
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
