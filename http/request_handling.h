// What the HTTP server asks of the program it serves: which way each request is answered, and its
// answer. The server knows requests, answers and files; what a request means is the handler's.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

#include "base/fs.h"
#include "http/request.h"

namespace aerolyn {

class RequestHandling {
public:
    // What the handler keeps of one request between its steps; the connection holds it until the
    // answer is out.
    struct Work {
        virtual ~Work() = default;
    };
    enum class Route {
        at_once,    // answered on the I/O thread that read it
        on_worker,  // may wait (a file read, a lock): answered on a worker
        deferred,   // started on the I/O thread, finished once the handler says it may be
    };
    struct Plan {
        Route route = Route::at_once;
        std::unique_ptr<Work> work;  // may be empty
    };
    // Called once, from any thread, when a deferred request may be finished; together is the
    // number of requests that may be finished at the same moment.
    using Done = std::function<void(std::size_t together)>;

    virtual ~RequestHandling() = default;

    // On the I/O thread that read the request, before anything else.
    virtual Plan plan(const Request& request) = 0;
    // The answer to a request routed at_once or on_worker. What it throws is answered 500.
    virtual Response answer(const Request& request, Work* work) = 0;
    // Starts a deferred request, which then calls done. What it throws is answered 500.
    virtual void start(const Request& request, Work& work, Done done) = 0;
    // A deferred request's answer, after done, on whichever thread the server picks.
    virtual Response finish(const Request& request, Work& work) = 0;
    // A file of an answer could not be sent for a cause that is not the client's.
    virtual void file_send_failed(int err, const fs::path& path) = 0;
    // Connections are being turned away (answered 503 for want of room, or left unaccepted for
    // want of descriptors): trouble true when it begins, false once a minute has passed without.
    // Called once per change, from any thread.
    virtual void turning_away(bool trouble, std::uint64_t turned_away) {
        (void)trouble;
        (void)turned_away;
    }
};

}  // namespace aerolyn
