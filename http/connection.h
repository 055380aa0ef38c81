// One client connection: reads one request within its deadline and its share of the request
// buffer budget, has it answered on its I/O thread (a reading that goes to the store waits in the
// store's queue and is answered by the store's thread once it is on disk), sends the answer (the
// head with the content text, or the head and then the file straight from the page cache) and
// closes. It lives on one I/O thread, which runs all of it but a stored reading's answer. An idle
// connection holds no read buffer: bytes are read into the thread's buffer and the request reader
// keeps only what a partial request needs. The socket joins the event loop only when it must
// wait, so a request that is there at once and an answer that fits the socket cost no event-loop
// calls.
#pragma once
#include <asio.hpp>

#include <array>
#include <functional>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "http/connection_registry.h"
#include "http/deadline_sweep.h"
#include "http/pending_work.h"
#include "http/request_budget.h"
#include "http/request_handling.h"
#include "http/request_parser.h"
#include "http/server_limits.h"
#include "http/turn_aways.h"

namespace aerolyn {

// What a connection needs of the server it belongs to.
struct ServerParts {
    const ServerLimits& limits;
    ConnectionRegistry& registry;
    RequestBudget& budget;
    RequestHandling& handler;
    asio::thread_pool& workers;  // for the requests that read the data file
    PendingWork& running;  // handlers under way and closes not yet done, which a stop waits for
    // Set by the stop: a handler not yet started stores nothing, one under way is answered.
    const std::atomic<bool>& stopping;
    TurnAways& turn_aways;
};

class Connection : public std::enable_shared_from_this<Connection> {
public:
    // Takes the accepted, non-blocking descriptor.
    Connection(ServerParts& server, DeadlineSweep& sweep, asio::io_context& io, asio::ip::tcp protocol, int fd);
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    ~Connection();

    ConnectionRegistry::Slot slot;  // the registry's bookkeeping

    asio::any_io_executor executor() { return socket_.get_executor(); }
    // Starts reading, on the connection's executor.
    void start();
    // Closes the socket, leaves the registry and gives back the buffers; on the connection's executor.
    void close();
    // The server's stop: closes now, unless a handler on the pool may be storing a reading for it;
    // then it closes once that answer is written, so no reading is stored without its answer.
    void stop();
    // No room for it: once its request is in, answered 503 without the handler, so that a sensor
    // knows to send again rather than wait for an answer that never comes.
    void mark_turned_away() { turned_away_ = true; }
    // Its room was taken for a newer connection: closes unless its request is in (then it is
    // answered), or, when it was taken for silent, unless it has begun to send meanwhile (then it
    // goes on outside the registry and is turned away once its request is in); on the
    // connection's executor.
    void evict(bool silent = false);

private:
    friend class DeadlineSweep;

    // Reads what is there into the thread's buffer and feeds it on, until the request is in or
    // the socket has no more (then waits for it).
    void read();
    void wait_readable();
    // Hands the descriptor to the event loop, for a wait; false (and closed) when it cannot.
    bool join_event_loop();
    ParseResult take(std::string_view bytes);
    // Holds what the request reader now holds from the budget, making room by closing idler
    // heads when it must; false when it cannot.
    bool hold_head();
    // Framing in doubt: answers 400 without the handler.
    void refuse();
    // No room for it: answers 503 without the handler.
    void turn_away();
    void discard_unread();
    void dispatch();
    // A deferred request: started, answered when the handler says it may be.
    void start_deferred();
    enum class Progress { done, blocked, failed };
    // A deferred request may be finished, and no other is finished with it: the rest of its
    // answer, made and written on the handler's thread as far as the socket takes it, so the
    // client's wait ends without waking the I/O thread (a reading's sensor waits on the disk);
    // that thread closes the connection, or goes on writing, afterwards. Meanwhile nothing else
    // touches the connection: it is out of the deadline sweep, never evicted, and a stop leaves it
    // to its answer.
    Progress answer_deferred();
    // A deferred request's answer.
    Response finish();
    void send(Response response);
    void prepare(Response response);
    // Writes what is left of the answer until done (then closes) or the socket is full (then
    // waits for room, under the deadline).
    void write();
    Progress write_out();
    void wait_writable();

    ServerParts& server_;
    DeadlineSweep& sweep_;
    asio::ip::tcp protocol_;
    int fd_;                         // until the socket below owns it
    asio::ip::tcp::socket socket_;   // opened on the descriptor at the first wait
    // The request's deadline, counted from the connect; then each write's.
    DeadlineSweep::Clock::time_point deadline_;
    Connection *sweep_prev_ = nullptr, *sweep_next_ = nullptr;
    bool watched_ = false;
    std::unique_ptr<RequestParser> parser_;  // from the first byte of the request
    BudgetShare share_;
    // The request once it is in, and what the handler keeps of it.
    struct Exchange {
        Request request;
        std::unique_ptr<RequestHandling::Work> work;
    };
    std::unique_ptr<Exchange> exchange_;
    bool closed_ = false;
    bool refused_ = false;
    bool turned_away_ = false;
    bool answer_owed_ = false;  // a request under way elsewhere: counted in running until closed
    std::string head_;  // the head, with the content text when there is no file
    std::size_t head_sent_ = 0;
    std::shared_ptr<const ServedFile> file_;
    std::uint64_t offset_ = 0, remaining_ = 0;  // of the file
};

// What make gives, or the stock 500 answer for a failure that leaves it: the one place a failure
// of the handler becomes an answer.
Response answer_or_failure(const std::function<Response()>& make);

}  // namespace aerolyn
