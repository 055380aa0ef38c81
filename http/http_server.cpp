// The server: one event loop, listening socket and accept loop per I/O thread, the handler pool,
// and the stop that closes everything and waits for the handlers.
#include "http/http_server.h"

#include <asio.hpp>
#include <sched.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "base/error.h"
#include "http/connection.h"
#include "http/slab_pool.h"
#include "http/connection_registry.h"
#include "http/deadline_sweep.h"
#include "http/pending_work.h"
#include "http/request_budget.h"

namespace aerolyn {

namespace {

using asio::ip::tcp;

SystemError socket_error(int err) {
    return SystemError(err, "Socket Error # " + std::to_string(err) + "\r\n" + std::strerror(err));
}

SystemError bind_error(const std::error_code& ec) {
    if (ec == asio::error::address_in_use)
        return SystemError(EADDRINUSE, "Could not bind socket. Address and port are already in use.");
    return socket_error(ec.value());
}

constexpr int MaxIoThreads = 64;

void raise_open_file_limit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &limit);
    }
}

// Descriptors kept free of connections: the files a reading needs (data file, backup, chart page
// and its temporary file, template, index, log), the settings, the MQTT socket, with room to spare.
constexpr std::size_t ReservedDescriptors = 64;

std::size_t open_descriptors() {
    std::error_code ec;
    std::size_t n = 0;
    for (std::filesystem::directory_iterator it("/proc/self/fd", ec), end; !ec && it != end; it.increment(ec)) ++n;
    return ec ? 64 : n;
}

// An I/O thread's own descriptors: its event loop, wake-up and timer, its two listeners.
constexpr std::size_t ThreadDescriptors = 5;
// The connections each I/O thread should have room for at the least: under a low open-file limit
// fewer threads serve, rather than each thread's share of the cap falling to one or two, where a
// new connection would keep closing the one just read.
constexpr std::size_t ConnectionsPerThread = 16;

// The open-file limit, or 0 when there is none.
std::size_t open_file_limit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return 0;
    return static_cast<std::size_t>(limit.rlim_cur);
}

// The I/O threads the open-file limit leaves room for, at most those wanted.
int io_threads_within(int wanted, std::size_t allowed, std::size_t open) {
    if (allowed == 0) return wanted;
    const std::size_t own = open + ReservedDescriptors;
    const std::size_t fit = allowed > own ? (allowed - own) / (ThreadDescriptors + 2 * ConnectionsPerThread) : 0;
    return static_cast<int>(std::clamp<std::size_t>(fit, 1, static_cast<std::size_t>(wanted)));
}

// The connections the open-file limit leaves room for. Each holds a socket and, while answered, a
// served file; the server's own descriptors (each I/O thread's) and the reserve come first. Past
// the cap the idlest connection is closed, or a new one turned away with an answer, which keeps a
// reading from ever failing for want of a descriptor.
std::size_t connection_cap(std::size_t wanted, int io_threads, std::size_t allowed, std::size_t open) {
    if (allowed == 0) return wanted;
    const std::size_t own = open + ThreadDescriptors * static_cast<std::size_t>(io_threads) + ReservedDescriptors;
    return std::max<std::size_t>(1, std::min(wanted, allowed > own ? (allowed - own) / 2 : 0));
}

}  // namespace

int io_thread_count(const ServerLimits& limits);

// One I/O thread: its own event loop and its own listening socket on the shared port, so threads
// neither share a queue nor wake each other for a new connection.
struct IoThread {
    asio::io_context io{1};
    asio::executor_work_guard<asio::io_context::executor_type> work{asio::make_work_guard(io)};
    tcp::acceptor acceptor{io};
    tcp::acceptor acceptor6{io};  // [::], IPv6 only, where the machine has IPv6
    asio::steady_timer accept_retry{io};
    asio::steady_timer accept_retry6{io};
    DeadlineSweep sweep{io};
    std::thread thread;
};

struct HttpServer::Impl {
    Impl(RequestHandling& handler, const ServerLimits& l)
        : limits(l), registry(l.max_connections), budget(l.buffer_budget, l.max_connections),
          workers(static_cast<std::size_t>(std::max(1, l.handler_threads))),
          turn_aways(handler), parts{limits, registry, budget, handler, workers, running, stopping, turn_aways} {
        for (int i = 0; i < io_thread_count(l); ++i) io_threads.push_back(std::make_unique<IoThread>());
    }

    void listen(std::int32_t port);
    void run_threads();
    bool listen_ipv6();
    void do_accept(IoThread& t, tcp::acceptor& acceptor);
    void close_all();
    void shutdown();

    const ServerLimits limits;
    ConnectionRegistry registry;
    RequestBudget budget;
    PendingWork running;
    std::atomic<bool> stopping{false};
    // For the requests that read the data file (the range data), and answers_within's task, so
    // that a DataLock that never comes free shows there.
    asio::thread_pool workers;
    TurnAways turn_aways;
    ServerParts parts;
    std::vector<std::unique_ptr<IoThread>> io_threads;
    int port = 0;
    bool ipv6 = false;
};

int io_thread_count(const ServerLimits& limits) {
    if (limits.io_threads > 0) return limits.io_threads;
    // The cores this process may run on, so that taskset or a container's share counts.
    cpu_set_t cpus;
    int cores = ::sched_getaffinity(0, sizeof cpus, &cpus) == 0 ? CPU_COUNT(&cpus) : 0;
    if (cores <= 0) cores = static_cast<int>(std::thread::hardware_concurrency());
    return std::clamp(cores, 1, MaxIoThreads);
}

namespace {

using reuse_port = asio::detail::socket_option::boolean<SOL_SOCKET, SO_REUSEPORT>;

// Opens the socket on the endpoint's family (an IPv6 one for IPv6 only, so the IPv4 one keeps its
// own port whatever bindv6only says) and binds it. A listener shares the port with the other I/O
// threads' (SO_REUSEPORT) and listens, non-blocking; a probe, which takes the port alone, finds
// whoever already holds it, since SO_REUSEPORT would also let the port be shared with another
// program's socket.
enum class Socket { probe, listener };
std::error_code open_socket(tcp::acceptor& a, const tcp::endpoint& endpoint, Socket kind) {
    std::error_code ec;
    a.open(endpoint.protocol(), ec);
    if (!ec && endpoint.protocol() == tcp::v6()) a.set_option(asio::ip::v6_only(true), ec);
    if (!ec) a.set_option(tcp::acceptor::reuse_address(true), ec);
    if (!ec && kind == Socket::listener) a.set_option(reuse_port(true), ec);
    if (!ec) a.bind(endpoint, ec);
    if (kind == Socket::probe) return ec;
    if (!ec) a.listen(asio::socket_base::max_listen_connections, ec);
    if (!ec) a.non_blocking(true, ec);
    return ec;
}

}  // namespace

void HttpServer::Impl::listen(std::int32_t wanted) {
    auto fail = [this](const std::error_code& ec) {
        for (auto& t : io_threads) {
            std::error_code ignored;
            t->acceptor.close(ignored);
            t->acceptor6.close(ignored);
        }
        throw bind_error(ec);
    };
    {
        tcp::acceptor probe(io_threads.front()->io);
        if (auto ec = open_socket(probe, {asio::ip::address_v4::any(), static_cast<unsigned short>(wanted)}, Socket::probe))
            fail(ec);
        port = probe.local_endpoint().port();
    }
    const tcp::endpoint endpoint(asio::ip::address_v4::any(), static_cast<unsigned short>(port));
    for (auto& t : io_threads)
        if (auto ec = open_socket(t->acceptor, endpoint, Socket::listener)) fail(ec);
    ipv6 = listen_ipv6();
    for (auto& t : io_threads) {
        do_accept(*t, t->acceptor);
        if (ipv6) do_accept(*t, t->acceptor6);
    }
}

bool HttpServer::Impl::listen_ipv6() {
    // A machine without IPv6 (no such family, no such address) or a port held there listens on
    // IPv4 alone, as it would have anyway.
    const tcp::endpoint endpoint(asio::ip::address_v6::any(), static_cast<unsigned short>(port));
    {
        tcp::acceptor probe(io_threads.front()->io);
        if (open_socket(probe, endpoint, Socket::probe)) return false;
    }
    for (auto& t : io_threads)
        if (open_socket(t->acceptor6, endpoint, Socket::listener)) {
            std::error_code ignored;
            for (auto& u : io_threads) u->acceptor6.close(ignored);
            return false;
        }
    return true;
}

void HttpServer::Impl::run_threads() {
    for (auto& t : io_threads) t->thread = std::thread([io = &t->io] { io->run(); });
}

// Waits until a connection is there and takes it with one accept4, non-blocking from the start:
// no accept that finds nothing, no switch to non-blocking afterwards. The wait re-reads the
// listener's state, so connections that queued up meanwhile are each taken in turn.
void HttpServer::Impl::do_accept(IoThread& t, tcp::acceptor& acceptor) {
    acceptor.async_wait(tcp::acceptor::wait_read, [this, &t, &acceptor](const std::error_code& ec) {
        if (!acceptor.is_open()) return;  // closed by the stop
        auto accept_later = [this, &t, &acceptor](std::chrono::milliseconds wait) {
            turn_aways.note();
            asio::steady_timer& retry = &acceptor == &t.acceptor ? t.accept_retry : t.accept_retry6;
            retry.expires_after(wait);
            retry.async_wait([this, &t, &acceptor](const std::error_code& wait_ec) {
                if (!wait_ec && acceptor.is_open()) do_accept(t, acceptor);
            });
        };
        // At the cap with none that may make room yet, the connection waits in the listener's
        // queue: taken in now, it could only be closed unanswered or answered without its request.
        if (!ec && !registry.has_room()) return accept_later(std::chrono::milliseconds(10));
        int fd = ec ? -1 : ::accept4(acceptor.native_handle(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            const int err = ec ? ec.value() : errno;
            if (!ec && (err == EAGAIN || err == EWOULDBLOCK || err == EINTR || err == ECONNABORTED))
                return do_accept(t, acceptor);
            // Out of descriptors or a similar passing trouble: never stop listening for it.
            return accept_later(std::chrono::milliseconds(100));
        }
        const tcp protocol = &acceptor == &t.acceptor ? tcp::v4() : tcp::v6();
        auto connection = std::allocate_shared<Connection>(SlabAllocator<Connection>{}, parts, t.sweep, t.io, protocol, fd);
        std::shared_ptr<Connection> evicted;
        ConnectionRegistry::Evicted kind = ConnectionRegistry::Evicted::none;
        if (registry.add(connection, evicted, kind)) turn_aways.note_taken();
        else connection->mark_turned_away();  // another thread took the room meanwhile: rare
        connection->start();
        if (!evicted) return do_accept(t, acceptor);
        // The next accept waits until the evicted one has let go of its descriptor: a crowd
        // accepted faster than the evicted close would eat the reserve a reading needs.
        asio::post(evicted->executor(), [this, &t, &acceptor, evicted, kind] {
            if (kind == ConnectionRegistry::Evicted::stalled) evicted->close();
            else evicted->evict(kind == ConnectionRegistry::Evicted::silent);
            asio::post(t.io, [this, &t, &acceptor] { do_accept(t, acceptor); });
        });
    });
}

void HttpServer::Impl::close_all() {
    stopping = true;
    auto all = registry.all();
    running.add(static_cast<int>(all.size() + io_threads.size()));
    for (auto& t : io_threads)
        asio::post(t->io, [this, t = t.get()] {
            std::error_code ignored;
            t->acceptor.close(ignored);
            t->acceptor6.close(ignored);
            t->accept_retry.cancel();
            t->accept_retry6.cancel();
            t->sweep.cancel();
            running.done();
        });
    for (auto& c : all)
        asio::post(c->executor(), [this, c] {
            c->stop();
            running.done();
        });
}

void HttpServer::Impl::shutdown() {
    for (auto& t : io_threads) {
        t->work.reset();
        t->io.stop();
    }
    for (auto& t : io_threads)
        if (t->thread.joinable()) t->thread.join();
    workers.join();
}

HttpServer::HttpServer(RequestHandling& handler, ServerLimits limits) : handler_(handler), limits_(limits) {}

HttpServer::~HttpServer() {
    try {
        stop();
    } catch (const std::exception&) {
        // Readings outlasted the wait; their answers come back to this object, so wait for them.
        std::lock_guard control(control_mutex_);
        std::shared_ptr<Impl> impl;
        {
            std::lock_guard lock(impl_mutex_);
            impl = std::move(impl_);
        }
        if (!impl) return;
        while (!impl->running.wait_idle(std::chrono::steady_clock::now() + std::chrono::seconds(1))) {
        }
        impl->shutdown();
    }
}

void HttpServer::start(std::int32_t port) {
    std::lock_guard control(control_mutex_);
    if (active()) return;
    if (port < 0 || port > 65535) throw socket_error(EINVAL);
    raise_open_file_limit();
    ServerLimits limits = limits_;
    const std::size_t allowed = open_file_limit();
    const std::size_t open = open_descriptors();
    if (limits.io_threads <= 0) limits.io_threads = io_threads_within(io_thread_count(limits_), allowed, open);
    limits.max_connections = connection_cap(limits_.max_connections, io_thread_count(limits), allowed, open);
    auto impl = std::make_shared<Impl>(handler_, limits);
    impl->listen(port);
    impl->run_threads();
    std::lock_guard lock(impl_mutex_);
    impl_ = std::move(impl);
}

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
    return impl_ ? impl_->port : 0;
}

bool HttpServer::listens_ipv6() const {
    std::lock_guard lock(impl_mutex_);
    return impl_ ? impl_->ipv6 : false;
}

bool HttpServer::answers_within(std::chrono::milliseconds wait, std::function<void()> on_handler) const {
    std::shared_ptr<Impl> impl;
    {
        std::lock_guard lock(impl_mutex_);
        impl = impl_;
    }
    if (!impl) return false;
    struct Probe {
        std::mutex mutex;
        std::condition_variable done;
        std::size_t left = 0;
    };
    auto probe = std::make_shared<Probe>();
    probe->left = impl->io_threads.size() + 1;
    auto one_done = [probe] {
        std::lock_guard lock(probe->mutex);
        --probe->left;
        probe->done.notify_all();
    };
    for (auto& t : impl->io_threads) asio::post(t->io, one_done);
    asio::post(impl->workers, [one_done, on_handler = std::move(on_handler)] {
        if (on_handler) on_handler();
        one_done();
    });
    std::unique_lock lock(probe->mutex);
    return probe->done.wait_for(lock, wait, [&] { return probe->left == 0; });
}

std::size_t HttpServer::open_connections() const {
    std::lock_guard lock(impl_mutex_);
    return impl_ ? impl_->registry.size() : 0;
}

std::uint64_t HttpServer::failed_accepts() const {
    std::lock_guard lock(impl_mutex_);
    return impl_ ? impl_->turn_aways.count() : 0;
}

std::size_t HttpServer::buffered_bytes() const {
    std::lock_guard lock(impl_mutex_);
    return impl_ ? impl_->budget.held() : 0;
}

}  // namespace aerolyn
