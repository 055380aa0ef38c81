// The HTTP server: listening on 0.0.0.0:<port>, and on [::]:<port> (IPv6 only) where the machine
// has IPv6, on standalone Asio; I/O threads that each accept and serve their own connections;
// readings that go to the store wait in its queue for its writer, holding no thread.
//
// Limits (the defaults; ServerLimits changes them, taking effect at the next start):
//   - request deadline 30 s: a client that has not sent a whole request (line, headers, body)
//     30 s after it connected is closed without an answer; the same deadline applies to each
//     write of the answer, so a client that stops reading is dropped too.
//   - request line plus headers at most 64 KiB, body at most 1 MiB (a larger Content-Length is
//     refused at once): past either the connection is closed, no answer, no state touched.
//   - at most 4096 open connections. When a new connection would pass the cap, the connection
//     idle for longest is closed: the one that has waited longest without sending a whole
//     request, or the one whose answer has made no progress for longer.
//   - at most 64 MiB held in request buffers across all connections. The first KiB of each
//     request head comes from a part kept for heads, 1 KiB for each allowed connection (4 MiB),
//     so a request head under 1 KiB (a reading) is never refused for memory. Bodies (the whole
//     Content-Length, taken once the head is complete; a body read to the close as it arrives)
//     and the rest of longer heads share what is left (60 MiB), but bodies leave the last 4 MiB
//     of it to heads, so a flood of bodies cannot keep out a reading whose headers (a cookie,
//     say) run to a few KB. A request that does not fit is
//     closed like one past a cap: no answer, no state touched. A connection gives back what it
//     held when it closes.
//   - start raises the soft open-file limit to the hard one, and keeps the connection cap below
//     what that limit allows: half of what is left after the server's own descriptors and 64
//     kept for the files a reading needs, since an answered connection holds a socket and a
//     file. An accept error (too many open files, say) never ends listening: the server waits
//     100 ms and accepts again. A connection past the cap when none may make room (every one
//     looked at has request bytes unread), or one whose room was taken while its request came
//     in, is answered 503 without the handler, so no reading is stored unanswered; these and
//     the failed accepts are counted, and the handler told once when the trouble begins.
//   - one I/O thread for each core the process may run on (at most 64), fewer when the open-file
//     limit leaves too little room for 16 connections each; each with its own event
//     loop and listening socket. Every request is answered on them; a reading that goes to the
//     store is queued there and answered once the store's writer has it on disk, so file serving
//     goes on while readings wait on DataLock and the disk.
//   - port 0 binds an ephemeral port (bound_port() tells which); a port below 0 or above 65535
//     fails like a socket error of EINVAL: "Socket Error # 22" CR LF "Invalid argument".
//   - the handler opens the served file; one it cannot open is answered as a missing file (404).
#pragma once
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "http/request_handling.h"
#include "http/server_limits.h"

namespace aerolyn {

class HttpServer {
public:
    explicit HttpServer(RequestHandling& handler, ServerLimits limits = {});
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;
    ~HttpServer();  // stops; readings that outlast the stop's wait are waited for to the end

    // Binds 0.0.0.0:port (and [::]:port where it can) and listens. Throws SystemError, its code
    // the errno: "Could not bind socket. Address and port are already in use." for EADDRINUSE,
    // else "Socket Error # <errno>\r\n<description>"; the server then stays inactive. Does
    // nothing while active.
    void start(std::int32_t port);

    // Closes the listener and every open connection and waits up to 5000 ms for the readings in
    // the store to be answered; then throws Error("Terminate Thread Timeout") and stays active.
    // Does nothing while inactive.
    void stop();

    bool active() const;
    int bound_port() const;  // the port listened on; 0 while inactive
    // Whether [::] is listened on too; false while inactive, or where IPv6 cannot be had (no IPv6
    // on the machine, the port held there by another program).
    bool listens_ipv6() const;

    // Whether every I/O thread and a thread of its own each run a task within the wait, the
    // latter's task being on_handler (taking DataLock, say): the service watchdog's proof that the
    // server still serves. False while inactive. A task that comes late does no harm.
    bool answers_within(std::chrono::milliseconds wait, std::function<void()> on_handler = {}) const;

    // Open connections right now (for tests and the log).
    std::size_t open_connections() const;
    // Bytes held in request buffers across all connections right now; 0 while inactive.
    std::size_t buffered_bytes() const;
    // Accepts that failed since the start (out of descriptors, say) and connections answered 503
    // for want of room; 0 while inactive.
    std::uint64_t failed_accepts() const;

    struct Impl;

private:
    RequestHandling& handler_;
    const ServerLimits limits_;
    std::mutex control_mutex_;   // one start or stop at a time
    mutable std::mutex impl_mutex_;  // guards impl_, held only to look at it or swap it
    std::shared_ptr<Impl> impl_;
};

}  // namespace aerolyn
