// One client connection: reads one request within its deadline and its share of the request
// buffer budget, has it answered (on its I/O thread when the handler cannot block, else on the
// handler pool), sends the answer (the head with the content text, or the head and then the file
// straight from the page cache) and closes. It lives on one I/O thread, which runs all of it but
// the handlers on the pool.
#pragma once
#include <asio.hpp>

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "intake/connection_registry.h"
#include "intake/pending_work.h"
#include "intake/request_budget.h"
#include "intake/request_handler.h"
#include "intake/request_parser.h"
#include "intake/server_limits.h"

namespace aerolyn {

// What a connection needs of the server it belongs to.
struct ServerParts {
    const ServerLimits& limits;
    ConnectionRegistry& registry;
    RequestBudget& budget;
    RequestHandler& handler;
    asio::thread_pool& workers;
    PendingWork& running;  // handlers under way and closes not yet done, which a stop waits for
    // Set by the stop: a handler not yet started stores nothing, one under way is answered.
    const std::atomic<bool>& stopping;
};

class Connection : public std::enable_shared_from_this<Connection> {
public:
    Connection(ServerParts& server, asio::ip::tcp::socket socket);
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    ~Connection() = default;

    ConnectionRegistry::Slot slot;  // the registry's bookkeeping

    asio::any_io_executor executor() { return socket_.get_executor(); }
    void start();
    // Closes the socket, leaves the registry and gives back the buffers; on the connection's executor.
    void close();
    // The server's stop: closes now, unless a handler on the pool may be storing a reading for it;
    // then it closes once that answer is written, so no reading is stored without its answer.
    void stop();

private:
    void arm_deadline();
    void read();
    ParseResult take(std::string_view bytes);
    void dispatch();
    void send(Response response);
    // Writes what is left of the answer until done (then closes) or the socket is full (then
    // waits for room, under the deadline).
    void write();
    void wait_writable();

    ServerParts& server_;
    asio::ip::tcp::socket socket_;
    asio::steady_timer timer_;
    unsigned deadline_gen_ = 0;
    RequestParser parser_;
    BudgetShare share_;
    std::array<char, 8192> buffer_{};
    Request request_;
    std::optional<DecidedReading> reading_;  // decided on the I/O thread, taken as it is
    bool closed_ = false;
    bool answer_owed_ = false;  // handed to the pool: counted in running until closed
    std::string head_;  // the head, with the content text when there is no file
    std::size_t head_sent_ = 0;
    std::shared_ptr<const ServedFile> file_;
    std::uint64_t offset_ = 0, remaining_ = 0;  // of the file
};

// The handler's answer to a request; a failure that leaves it becomes the stock 500 answer.
Response answer(RequestHandler& handler, const Request& request, std::optional<DecidedReading> reading);

}  // namespace aerolyn
