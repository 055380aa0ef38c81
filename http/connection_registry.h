// The open connections of the server and their cap: a list of those still waiting for a whole
// request, in accept order, and a list of those being answered. Past the cap a new connection
// closes the one idle for longest: waiting for its request since it connected (with none of it
// in its socket yet), or its answer making no progress because the client does not read, so that
// neither idle clients nor slow readers of a large file can keep a reading out. When the request
// buffer budget runs short, the heads that have waited longest make room for a newer one.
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
        std::atomic<std::int64_t> progress{0};
        // Of the budget's shared part, what its unfinished head holds (written by its own thread).
        std::atomic<std::size_t> head_shared{0};
    };

    explicit ConnectionRegistry(std::size_t cap) : cap_(cap) {}
    ConnectionRegistry(const ConnectionRegistry&) = delete;
    ConnectionRegistry& operator=(const ConnectionRegistry&) = delete;

    // Registers a new connection; false when it is refused. At the cap, `evicted` is set to the
    // connection that made room, which the caller closes.
    bool add(const std::shared_ptr<Connection>& c, std::shared_ptr<Connection>& evicted);
    // Room for `bytes` more of c's head: the connections that have waited longer than c for their
    // request and whose heads hold at least that much of the shared budget together, oldest
    // first, taken out of the registry for the caller to close; none when they hold too little.
    std::vector<std::shared_ptr<Connection>> make_room(Connection& c, std::size_t bytes);
    // The request is in: the connection is being answered from now on.
    void mark_answering(Connection& c);
    // The answer moved on (a write went out).
    static void note_progress(Connection& c);
    // True when this removal ended a crowd: the open connections fell to an eighth of a peak of
    // at least 512, or then to none, so the memory the crowd left is worth giving back (the
    // caller trims).
    bool remove(Connection& c);

    std::vector<std::shared_ptr<Connection>> all() const;
    std::size_t size() const;

private:
    const std::size_t cap_;
    mutable std::mutex mutex_;
    List waiting_, answering_;
    std::size_t open_ = 0;
    std::size_t peak_ = 0;  // since the last crowd ended
    bool trim_when_empty_ = false;
};

}  // namespace aerolyn
