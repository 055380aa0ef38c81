// The open connections of the server and their cap: a list of those still waiting for a whole
// request, in accept order, and a list of those being answered. Past the cap a new connection
// closes the one that has waited longest without sending a whole request; when every open
// connection is being answered, the new one is refused.
#pragma once
#include <cstddef>
#include <list>
#include <memory>
#include <mutex>
#include <vector>

namespace aerolyn {

class Connection;

class ConnectionRegistry {
public:
    using List = std::list<std::weak_ptr<Connection>>;
    // A connection's place in the lists, guarded by the registry's mutex.
    struct Slot {
        List::iterator where;
        bool registered = false;
        bool waiting = true;
    };

    explicit ConnectionRegistry(std::size_t cap) : cap_(cap) {}
    ConnectionRegistry(const ConnectionRegistry&) = delete;
    ConnectionRegistry& operator=(const ConnectionRegistry&) = delete;

    // Registers a new connection; false when it is refused. At the cap, `evicted` is set to the
    // connection that made room, which the caller closes.
    bool add(const std::shared_ptr<Connection>& c, std::shared_ptr<Connection>& evicted);
    void mark_answering(Connection& c);
    void remove(Connection& c);

    std::vector<std::shared_ptr<Connection>> all() const;
    std::size_t size() const;

private:
    const std::size_t cap_;
    mutable std::mutex mutex_;
    List waiting_, answering_;
    std::size_t open_ = 0;
};

}  // namespace aerolyn
