// The server: its listening socket and accept loop, the I/O threads and the handler pool, and the
// stop that closes everything and waits for the handlers.
#include "intake/http_server.h"

#include <asio.hpp>
#include <sys/resource.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "app/error.h"
#include "intake/connection.h"
#include "intake/connection_registry.h"
#include "intake/pending_work.h"
#include "intake/request_budget.h"

namespace aerolyn {

namespace {

using asio::ip::tcp;

// Runs the server inside one Impl that start() builds and stop() takes apart. The accept loop has
// its own strand and gives each connection another, so several I/O threads share the work while
// one connection's callbacks run one at a time. start() binds before it makes threads and
// publishes the Impl last; stop() posts the closes, waits for the pending count to reach zero,
// then joins the threads. control_mutex_ keeps start and stop apart, and impl_mutex_ guards only
// the pointer, so queries need not wait out a stop.
std::string socket_error_text(int err) {
    return "Socket Error # " + std::to_string(err) + "\r\n" + std::strerror(err);
}

Error bind_error(const std::error_code& ec) {
    if (ec == asio::error::address_in_use) return Error("Could not bind socket. Address and port are already in use.");
    return Error(socket_error_text(ec.value()));
}

// Each connection takes a descriptor, so the soft limit goes up to the hard one, for example from
// 1024 to 4096. On failure the old limit stays.
void raise_open_file_limit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &limit);
    }
}

}  // namespace

// Member order matters: parts refers to members above it, and io, declared later, is destroyed
// before them, so connections still held by its pending callbacks go while the registry and the
// budget exist.
struct HttpServer::Impl {
    Impl(RequestHandler& handler, const ServerLimits& l)
        : limits(l), registry(l.max_connections), budget(l.buffer_budget, l.max_connections),
          workers(static_cast<std::size_t>(std::max(1, l.handler_threads))),
          parts{limits, registry, budget, handler, workers, running}, work(asio::make_work_guard(io)),
          accept_strand(asio::make_strand(io)), acceptor(accept_strand), accept_retry(accept_strand) {}

    void listen(std::int32_t port);
    void run_threads();
    void do_accept();
    void close_all();
    void shutdown();

    const ServerLimits limits;
    ConnectionRegistry registry;
    RequestBudget budget;
    PendingWork running;
    asio::thread_pool workers;
    ServerParts parts;
    asio::io_context io;
    // Keeps io.run() from returning when nothing is pending, until shutdown() resets it.
    asio::executor_work_guard<asio::io_context::executor_type> work;
    asio::strand<asio::io_context::executor_type> accept_strand;
    tcp::acceptor acceptor;
    asio::steady_timer accept_retry;
    std::vector<std::thread> threads;
    int port = 0;
};

void HttpServer::Impl::listen(std::int32_t wanted) {
    tcp::endpoint endpoint(asio::ip::address_v4::any(), static_cast<unsigned short>(wanted));
    std::error_code ec;
    acceptor.open(endpoint.protocol(), ec);
    if (!ec) acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
    if (!ec) acceptor.bind(endpoint, ec);
    if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) {
        std::error_code ignored;
        acceptor.close(ignored);
        throw bind_error(ec);
    }
    // For a wanted port of 0 the system picks one, so the real number is read back.
    port = acceptor.local_endpoint().port();
    do_accept();
}

void HttpServer::Impl::run_threads() {
    for (int i = 0; i < std::max(1, limits.io_threads); ++i) threads.emplace_back([this] { io.run(); });
}

void HttpServer::Impl::do_accept() {
    acceptor.async_accept(asio::make_strand(io), [this](const std::error_code& ec, tcp::socket socket) {
        if (ec == asio::error::operation_aborted || !acceptor.is_open()) return;
        if (ec) {
            // Out of descriptors or a similar passing trouble: never stop listening for it.
            accept_retry.expires_after(std::chrono::milliseconds(100));
            accept_retry.async_wait([this](const std::error_code& wait_ec) {
                // The acceptor may have closed after the timer fired, hence both tests.
                if (!wait_ec && acceptor.is_open()) do_accept();
            });
            return;
        }
        std::error_code ignored;
        socket.set_option(tcp::no_delay(true), ignored);
        auto connection = std::make_shared<Connection>(parts, std::move(socket));
        std::shared_ptr<Connection> evicted;
        // Posted to the connection's own strand, since this callback runs on the accept strand and
        // start() and close() touch the connection's state without a lock. A refused connection is
        // not kept, and its socket closes with it.
        if (registry.add(connection, evicted)) asio::post(connection->executor(), [connection] { connection->start(); });
        if (evicted) asio::post(evicted->executor(), [evicted] { evicted->close(); });
        do_accept();
    });
}

void HttpServer::Impl::close_all() {
    auto all = registry.all();
    // Counted before anything is posted, so wait_idle() cannot see zero too soon; 3 connections
    // add 4, the extra one for the acceptor.
    running.add(static_cast<int>(all.size()) + 1);
    asio::post(accept_strand, [this] {
        std::error_code ignored;
        acceptor.close(ignored);
        accept_retry.cancel();
        running.done();
    });
    for (auto& c : all)
        asio::post(c->executor(), [this, c] {
            c->close();
            running.done();
        });
}

void HttpServer::Impl::shutdown() {
    work.reset();
    // Makes run() return without waiting for pending callbacks; the pool's join below lets its
    // queued work finish.
    io.stop();
    for (auto& t : threads) t.join();
    threads.clear();
    workers.join();
}

HttpServer::HttpServer(RequestHandler& handler, ServerLimits limits) : handler_(handler), limits_(limits) {}

HttpServer::~HttpServer() {
    try {
        stop();
    } catch (const std::exception&) {
        // Handlers outlasted the wait; they use this object, so wait for them to end.
        std::lock_guard control(control_mutex_);
        std::shared_ptr<Impl> impl;
        {
            std::lock_guard lock(impl_mutex_);
            impl = std::move(impl_);
        }
        if (impl) impl->shutdown();
    }
}

void HttpServer::start(std::int32_t port) {
    std::lock_guard control(control_mutex_);
    // A second start changes nothing, whatever port it names.
    if (active()) return;
    if (port < 0 || port > 65535) throw Error(socket_error_text(EINVAL));
    raise_open_file_limit();
    auto impl = std::make_shared<Impl>(handler_, limits_);
    impl->listen(port);
    impl->run_threads();
    std::lock_guard lock(impl_mutex_);
    impl_ = std::move(impl);
}

// Must not be called from an I/O thread or a pool handler, as it joins both. When the five-second
// wait fails, impl_ stays set, so active() remains true and stop() can be tried again.
void HttpServer::stop() {
    std::lock_guard control(control_mutex_);
    std::shared_ptr<Impl> impl;
    {
        std::lock_guard lock(impl_mutex_);
        impl = impl_;
    }
    if (!impl) return;
    impl->close_all();
    if (!impl->running.wait_idle(std::chrono::steady_clock::now() + std::chrono::milliseconds(5000)))
        throw Error("Terminate Thread Timeout");
    impl->shutdown();
    std::lock_guard lock(impl_mutex_);
    impl_.reset();
}

bool HttpServer::active() const {
    std::lock_guard lock(impl_mutex_);
    return impl_ != nullptr;
}

int HttpServer::bound_port() const {
    std::lock_guard lock(impl_mutex_);
    // Read under the lock, as stop() could otherwise free the Impl meanwhile.
    return impl_ ? impl_->port : 0;
}

std::size_t HttpServer::open_connections() const {
    std::lock_guard lock(impl_mutex_);
    return impl_ ? impl_->registry.size() : 0;
}

std::size_t HttpServer::buffered_bytes() const {
    std::lock_guard lock(impl_mutex_);
    return impl_ ? impl_->budget.held() : 0;
}

}  // namespace aerolyn
