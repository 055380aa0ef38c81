// The open connections of the server and their cap: a list of those still waiting for a whole
// request, in accept order, and a list of those being answered. Past the cap a new connection
// closes the one idle for longest: waiting for its request since it connected (none of it read,
// none of it unread in its socket), or its answer making no progress because the client does not
// read, so that neither idle clients nor slow readers of a large file can keep a reading out. One
// with request bytes unread in its socket is never the one, one that has just come in is left the
// time to send its request, and one whose request was read meanwhile is answered all the same
// (mark_answering tells it); when none may go, the new connection waits in the listener's queue
// (has_room tells the server). When the request buffer budget runs short, the heads that have
// waited longest make room for a newer one.
#pragma once
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <vector>

namespace aerolyn {

class Connection;

class ConnectionRegistry {
public:
    using List = std::list<std::weak_ptr<Connection>>;
    // A connection's place in the lists, guarded by the registry's mutex, and when it last moved:
    // connected, or a write of its answer that had to wait for the client (written by its own
    // thread). An answer the server still owes has not stood still, whatever it waits for.
    struct Slot {
        List::iterator where;
        bool registered = false;
        bool waiting = true;
        int fd = -1;  // the socket, open for as long as the connection is registered
        // Some of its request has been read (written by its own thread before it reads).
        std::atomic<bool> heard{false};
        std::atomic<std::int64_t> progress{0};
        // Of the budget's shared part, what its unfinished head holds (written by its own thread).
        std::atomic<std::size_t> head_shared{0};
    };

    explicit ConnectionRegistry(std::size_t cap) : cap_(cap) {}
    ConnectionRegistry(const ConnectionRegistry&) = delete;
    ConnectionRegistry& operator=(const ConnectionRegistry&) = delete;

    // Which connection made room at the cap, and so how the caller closes it.
    enum class Evicted {
        none,
        stalled,  // an answer its client does not read: closed
        head,     // a head that stopped coming: closed unless its request is in by then
        silent,   // nothing read: closed only if it still has sent nothing by then
    };
    // Registers a new connection; false when it is refused. At the cap, `evicted` is set to the
    // connection that made room, which the caller closes as `kind` says.
    bool add(const std::shared_ptr<Connection>& c, std::shared_ptr<Connection>& evicted, Evicted& kind);
    // Whether add would find room now: under the cap, or one that may make room.
    bool has_room();
    // Room for `bytes` more of c's head: the connections that have waited longer than c for their
    // request and whose heads hold at least that much of the shared budget together, oldest
    // first, taken out of the registry for the caller to close; none when they hold too little.
    std::vector<std::shared_ptr<Connection>> make_room(Connection& c, std::size_t bytes);
    // The request is in: the connection is being answered from now on. False when it was taken
    // out of the registry meanwhile to make room: it is then turned away with an answer.
    bool mark_answering(Connection& c);
    // The answer moved on (a write went out).
    static void note_progress(Connection& c);
    // True when this removal ended a crowd: the open connections fell to an eighth of a peak of
    // at least 512, or then to none, so the memory the crowd left is worth giving back (the
    // caller trims).
    bool remove(Connection& c);

    std::vector<std::shared_ptr<Connection>> all() const;
    std::size_t size() const;

private:
    // The one that makes room at the cap; false when none may (mutex held).
    bool pick(List*& list, List::iterator& which);

    const std::size_t cap_;
    mutable std::mutex mutex_;
    List waiting_, answering_;
    std::size_t open_ = 0;
    std::size_t peak_ = 0;  // since the last crowd ended
    bool trim_when_empty_ = false;
};

}  // namespace aerolyn
