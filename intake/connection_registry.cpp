// The connection registry's lists, its cap and whom it evicts.
#include "intake/connection_registry.h"

#include "intake/connection.h"

namespace aerolyn {

// Keeps each registered connection in one of two lists, with its iterator in the connection's
// slot, so a move or removal needs no search. Once mark_answering() has moved it, eviction cannot
// reach it. open_ stays equal to the lengths of both lists together. Eviction only unregisters, so
// the caller must still close the connection.
bool ConnectionRegistry::add(const std::shared_ptr<Connection>& c, std::shared_ptr<Connection>& evicted) {
    std::lock_guard lock(mutex_);
    if (open_ >= cap_) {
        // The connection that has waited longest without a whole request makes room.
        while (!waiting_.empty() && !evicted) {
            evicted = waiting_.front().lock();
            // Its close() still calls remove(), which must then leave the erased iterator alone.
            if (evicted) evicted->slot.registered = false;
            waiting_.pop_front();
            --open_;
        }
        if (!evicted) return false;
    }
    c->slot.where = waiting_.insert(waiting_.end(), c);
    c->slot.registered = true;
    c->slot.waiting = true;
    ++open_;
    return true;
}

void ConnectionRegistry::mark_answering(Connection& c) {
    std::lock_guard lock(mutex_);
    if (!c.slot.registered || !c.slot.waiting) return;
    // Splicing keeps slot.where valid for the later erase.
    answering_.splice(answering_.end(), waiting_, c.slot.where);
    c.slot.waiting = false;
}

void ConnectionRegistry::remove(Connection& c) {
    std::lock_guard lock(mutex_);
    if (!c.slot.registered) return;
    (c.slot.waiting ? waiting_ : answering_).erase(c.slot.where);
    c.slot.registered = false;
    --open_;
}

std::vector<std::shared_ptr<Connection>> ConnectionRegistry::all() const {
    std::vector<std::shared_ptr<Connection>> out;
    std::lock_guard lock(mutex_);
    // Connections already destroyed are skipped, so the result can be shorter than size().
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
