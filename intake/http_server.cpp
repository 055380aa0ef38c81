// The Asio HTTP server: accept loop, connections with their deadline, caps and share of the
// request buffer budget, the handler pool, the answer (head, content text or the streamed file)
// and the waiting stop.
#include "intake/http_server.h"

#include <asio.hpp>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <list>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/error.h"
#include "intake/request_parser.h"

namespace aerolyn {

namespace {

using asio::ip::tcp;

std::string socket_error_text(int err) {
    return "Socket Error # " + std::to_string(err) + "\r\n" + std::strerror(err);
}

Error bind_error(const std::error_code& ec) {
    if (ec == asio::error::address_in_use) return Error("Could not bind socket. Address and port are already in use.");
    return Error(socket_error_text(ec.value()));
}

void raise_open_file_limit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &limit);
    }
}

constexpr std::size_t FileChunk = 1024 * 1024;  // per sendfile call
constexpr std::size_t HeadPart = 1024;          // of each head, from the part kept for heads

}  // namespace

namespace http_detail {
class Connection;
using ConnectionList = std::list<std::weak_ptr<Connection>>;
}  // namespace http_detail
using http_detail::Connection;
using http_detail::ConnectionList;

struct HttpServer::Impl {
    Impl(RequestHandler& h, const ServerLimits& l)
        : handler(h), limits(l), work(asio::make_work_guard(io)), accept_strand(asio::make_strand(io)),
          acceptor(accept_strand), accept_retry(accept_strand), workers(static_cast<std::size_t>(std::max(1, l.handler_threads))),
          shared_room(l.max_connections > l.buffer_budget / HeadPart ? 0 : l.buffer_budget - l.max_connections * HeadPart) {}

    void listen(std::int32_t port);
    void run_threads();
    void do_accept();
    void close_all();
    void shutdown();
    Response run_handler(const Request& request);

    // Registry of open connections; the waiting list is in accept order, oldest first.
    bool register_connection(const std::shared_ptr<Connection>& c);
    void mark_answering(Connection& c);
    void unregister(Connection& c);

    // Takes n bytes from the budget part that bodies and long heads share; false when they do not fit.
    bool take_shared(std::size_t n);
    void give_back(std::size_t head_part, std::size_t shared);

    RequestHandler& handler;
    const ServerLimits limits;
    asio::io_context io;
    asio::executor_work_guard<asio::io_context::executor_type> work;
    asio::strand<asio::io_context::executor_type> accept_strand;
    tcp::acceptor acceptor;
    asio::steady_timer accept_retry;
    asio::thread_pool workers;
    std::vector<std::thread> threads;
    int port = 0;

    std::atomic<int> running_handlers{0};
    std::atomic<int> pending_closes{0};

    mutable std::mutex registry_mutex;
    ConnectionList waiting, answering;
    std::size_t open_count = 0;

    // The part kept for heads needs no check: the connection cap bounds it.
    const std::size_t shared_room;
    std::atomic<std::size_t> head_part_held{0}, shared_held{0};
};

namespace http_detail {

using asio::ip::tcp;

class Connection : public std::enable_shared_from_this<Connection> {
public:
    Connection(HttpServer::Impl& impl, tcp::socket socket)
        : impl_(impl), socket_(std::move(socket)), timer_(socket_.get_executor()),
          parser_(RequestLimits{impl.limits.head_max, impl.limits.body_max}) {}
    ~Connection() {
        if (fd_ >= 0) ::close(fd_);
    }

    // Registry bookkeeping, guarded by the server's registry mutex.
    ConnectionList::iterator where;
    bool registered = false;
    bool in_waiting = true;

    asio::any_io_executor executor() { return socket_.get_executor(); }

    void start() {
        arm_deadline();
        read();
    }

    void close() {
        if (closed_) return;
        closed_ = true;
        std::error_code ignored;
        socket_.close(ignored);
        timer_.cancel();
        impl_.unregister(*this);
        impl_.give_back(held_head_part_, held_shared_);
        held_head_part_ = held_shared_ = 0;
    }

private:
    void arm_deadline() {
        timer_.expires_after(impl_.limits.request_deadline);
        timer_.async_wait([self = shared_from_this(), gen = ++deadline_gen_](const std::error_code& ec) {
            if (!ec && gen == self->deadline_gen_) self->close();
        });
    }

    void read() {
        socket_.async_read_some(asio::buffer(buffer_), [self = shared_from_this()](const std::error_code& ec, std::size_t n) {
            if (self->closed_) return;
            ParseResult result;
            if (ec == asio::error::eof)
                result = self->parser_.peer_closed();
            else if (ec)
                return self->close();
            else
                result = self->take(std::string_view(self->buffer_.data(), n));
            switch (result) {
                case ParseResult::need_more: return self->read();
                case ParseResult::bad: return self->close();
                case ParseResult::good: return self->dispatch();
            }
        });
    }

    // Feeds the reader, taking from the budget what it will hold before it holds it.
    ParseResult take(std::string_view bytes) {
        ParseResult result = ParseResult::need_more;
        while (result == ParseResult::need_more && !bytes.empty()) {
            if (phase_ == Phase::head) {
                auto [n, head_ends] = scan_head(bytes);
                if (!hold_head(n)) return ParseResult::bad;
                if (head_ends) {
                    // The headers are in but the reader has not yet made room for the body.
                    result = parser_.feed(bytes.substr(0, n - 1));
                    if (result != ParseResult::need_more) return result;
                    if (!hold_body()) return ParseResult::bad;
                    result = parser_.feed(bytes.substr(n - 1, 1));
                } else {
                    result = parser_.feed(bytes.substr(0, n));
                }
                bytes.remove_prefix(n);
            } else {
                if (phase_ == Phase::body_to_close && !hold_shared(bytes.size())) return ParseResult::bad;
                result = parser_.feed(bytes);
                bytes = {};
            }
        }
        return result;
    }

    // How many of the bytes belong to the head, and whether the last of them ends it: the line
    // feed of the first line after the request line that is empty or a lone CR.
    std::pair<std::size_t, bool> scan_head(std::string_view bytes) {
        for (std::size_t i = 0; i < bytes.size(); ++i) {
            char c = bytes[i];
            if (c != '\n') {
                line_so_far_ = line_so_far_ == LineSoFar::empty && c == '\r' ? LineSoFar::cr : LineSoFar::other;
                continue;
            }
            if (head_lines_ > 0 && line_so_far_ != LineSoFar::other) return {i + 1, true};
            ++head_lines_;
            line_so_far_ = LineSoFar::empty;
        }
        return {bytes.size(), false};
    }

    bool hold_head(std::size_t n) {
        std::size_t kept = head_seen_ < HeadPart ? std::min(n, HeadPart - head_seen_) : 0;
        head_seen_ += n;
        if (!hold_shared(n - kept)) return false;
        impl_.head_part_held += kept;
        held_head_part_ += kept;
        return true;
    }

    // The whole declared body at once, so a flood of stalled bodies is refused before it is held.
    bool hold_body() {
        const Request& r = parser_.request();
        auto text = r.header("Content-Length");
        std::optional<std::uint64_t> length = text ? content_length(*text) : std::nullopt;
        if (length) {
            phase_ = Phase::body;
            // One past the cap is refused by the reader without holding anything.
            return *length > impl_.limits.body_max || hold_shared(static_cast<std::size_t>(*length));
        }
        phase_ = r.command == "POST" ? Phase::body_to_close : Phase::body;
        return true;
    }

    bool hold_shared(std::size_t n) {
        if (n == 0) return true;
        if (!impl_.take_shared(n)) return false;
        held_shared_ += n;
        return true;
    }

    void dispatch() {
        impl_.mark_answering(*this);
        ++deadline_gen_;  // the handler may wait on DataLock as long as it must
        timer_.cancel();
        request_ = parser_.take_request();
        ++impl_.running_handlers;
        if (!RequestHandler::may_block(request_)) {
            Response response = impl_.run_handler(request_);
            --impl_.running_handlers;
            return send(std::move(response));
        }
        asio::post(impl_.workers, [self = shared_from_this()] {
            Response response = self->impl_.run_handler(self->request_);
            asio::post(self->executor(), [self, r = std::move(response)]() mutable { self->send(std::move(r)); });
            --self->impl_.running_handlers;
        });
    }

    void send(Response response) {
        if (closed_) return;
        bool head_only = request_.command == "HEAD";
        std::uint64_t length = response.content_text.size();
        if (response.serve_file) {
            fd_ = ::open(response.serve_file->c_str(), O_RDONLY | O_CLOEXEC);
            struct stat st {};
            if (fd_ >= 0 && ::fstat(fd_, &st) == 0 && S_ISREG(st.st_mode)) {
                length = static_cast<std::uint64_t>(st.st_size);
            } else {
                // Gone or unreadable since the handler looked: answered as a missing file.
                if (fd_ >= 0) ::close(fd_);
                fd_ = -1;
                response.serve_file.reset();
                set_not_found(response, request_.command);
                length = response.content_text.size();
            }
        }
        head_ = "HTTP/1.1 " + std::to_string(response.status) + " " + response.reason +
                "\r\nConnection: close\r\nContent-Type: " + response.content_type + "\r\n";
        if (length > 0 || fd_ >= 0) head_ += "Content-Length: " + std::to_string(length) + "\r\n";
        head_ += "\r\n";
        remaining_ = head_only ? 0 : length;
        if (fd_ < 0) {
            if (!head_only) head_ += response.content_text;
            remaining_ = 0;
        }
        write_head();
    }

    // The head (with the content text, if any), then the file straight from the page cache.
    void write_head() {
        arm_deadline();
        asio::async_write(socket_, asio::buffer(head_), [self = shared_from_this()](const std::error_code& ec, std::size_t) {
            if (self->closed_) return;
            if (ec) return self->close();
            self->send_file();
        });
    }

    void send_file() {
        std::error_code ec;
        if (remaining_ > 0 && !socket_.native_non_blocking()) socket_.native_non_blocking(true, ec);
        while (remaining_ > 0) {
            off_t offset = static_cast<off_t>(offset_);
            ssize_t n = ::sendfile(socket_.native_handle(), fd_, &offset, static_cast<std::size_t>(std::min<std::uint64_t>(remaining_, FileChunk)));
            if (n > 0) {
                offset_ += static_cast<std::uint64_t>(n);
                remaining_ -= static_cast<std::uint64_t>(n);
            } else if (n < 0 && errno == EINTR) {
                continue;
            } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                arm_deadline();
                socket_.async_wait(tcp::socket::wait_write, [self = shared_from_this()](const std::error_code& wait_ec) {
                    if (self->closed_) return;
                    if (wait_ec) return self->close();
                    self->send_file();
                });
                return;
            } else {
                return close();  // the file shrank under us: the client sees a short body
            }
        }
        finish();
    }

    void finish() {
        std::error_code ignored;
        socket_.shutdown(tcp::socket::shutdown_send, ignored);
        close();
    }

    HttpServer::Impl& impl_;
    tcp::socket socket_;
    asio::steady_timer timer_;
    unsigned deadline_gen_ = 0;
    RequestParser parser_;
    enum class Phase { head, body, body_to_close };
    Phase phase_ = Phase::head;
    enum class LineSoFar { empty, cr, other };
    LineSoFar line_so_far_ = LineSoFar::empty;
    unsigned head_lines_ = 0;
    std::size_t head_seen_ = 0, held_head_part_ = 0, held_shared_ = 0;
    std::array<char, 8192> buffer_{};
    Request request_;
    bool closed_ = false;
    std::string head_;
    int fd_ = -1;
    std::uint64_t offset_ = 0, remaining_ = 0;
};

}  // namespace http_detail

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
                if (!wait_ec && acceptor.is_open()) do_accept();
            });
            return;
        }
        std::error_code ignored;
        socket.set_option(tcp::no_delay(true), ignored);
        auto connection = std::make_shared<Connection>(*this, std::move(socket));
        if (register_connection(connection)) asio::post(connection->executor(), [connection] { connection->start(); });
        do_accept();
    });
}

bool HttpServer::Impl::register_connection(const std::shared_ptr<Connection>& c) {
    std::shared_ptr<Connection> victim;
    {
        std::lock_guard lock(registry_mutex);
        if (open_count >= limits.max_connections) {
            // The connection that has waited longest without a whole request makes room.
            while (!waiting.empty() && !victim) {
                victim = waiting.front().lock();
                Connection* v = victim.get();
                if (v) v->registered = false;
                waiting.pop_front();
                --open_count;
            }
            if (!victim) return false;  // every open connection is being answered: refuse the new one
        }
        c->where = waiting.insert(waiting.end(), c);
        c->registered = true;
        c->in_waiting = true;
        ++open_count;
    }
    if (victim) asio::post(victim->executor(), [victim] { victim->close(); });
    return true;
}

void HttpServer::Impl::mark_answering(Connection& c) {
    std::lock_guard lock(registry_mutex);
    if (!c.registered || !c.in_waiting) return;
    answering.splice(answering.end(), waiting, c.where);
    c.in_waiting = false;
}

void HttpServer::Impl::unregister(Connection& c) {
    std::lock_guard lock(registry_mutex);
    if (!c.registered) return;
    (c.in_waiting ? waiting : answering).erase(c.where);
    c.registered = false;
    --open_count;
}

bool HttpServer::Impl::take_shared(std::size_t n) {
    std::size_t held = shared_held.load();
    do {
        if (n > shared_room - held) return false;
    } while (!shared_held.compare_exchange_weak(held, held + n));
    return true;
}

void HttpServer::Impl::give_back(std::size_t head_part, std::size_t shared) {
    head_part_held -= head_part;
    shared_held -= shared;
}

void HttpServer::Impl::close_all() {
    std::vector<std::shared_ptr<Connection>> all;
    {
        std::lock_guard lock(registry_mutex);
        for (auto* list : {&waiting, &answering})
            for (auto& w : *list)
                if (auto c = w.lock()) all.push_back(std::move(c));
    }
    pending_closes += static_cast<int>(all.size()) + 1;
    asio::post(accept_strand, [this] {
        std::error_code ignored;
        acceptor.close(ignored);
        accept_retry.cancel();
        --pending_closes;
    });
    for (auto& c : all)
        asio::post(c->executor(), [this, c] {
            c->close();
            --pending_closes;
        });
}

void HttpServer::Impl::shutdown() {
    work.reset();
    io.stop();
    for (auto& t : threads) t.join();
    threads.clear();
    workers.join();
}

Response HttpServer::Impl::run_handler(const Request& request) {
    try {
        return handler.HTTPServerCommandGet(request);
    } catch (const std::exception& e) {
        Response r;
        set_status(r, 500);
        r.content_text = e.what();
        return r;
    } catch (...) {
        Response r;
        set_status(r, 500);
        r.content_text = r.reason;
        return r;
    }
}

HttpServer::HttpServer(SharedState& state, RequestHandler& handler, ServerLimits limits)
    : state_(state), handler_(handler), limits_(limits) {}

HttpServer::~HttpServer() {
    try {
        stop();
    } catch (const std::exception&) {
        // Handlers outlasted the wait; they use this object, so wait for them to end.
        std::lock_guard lock(mutex_);
        if (impl_) impl_->shutdown();
        impl_.reset();
    }
}

void HttpServer::start(std::int32_t port) {
    std::lock_guard lock(mutex_);
    if (impl_) return;
    if (port < 0 || port > 65535) throw Error(socket_error_text(EINVAL));
    raise_open_file_limit();
    auto impl = std::make_unique<Impl>(handler_, limits_);
    impl->listen(port);
    impl->run_threads();
    impl_ = std::move(impl);
}

void HttpServer::stop() {
    std::lock_guard lock(mutex_);
    if (!impl_) return;
    impl_->close_all();
    // Looks often, so a stop with nothing running returns at once; gives up after 5000 ms.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::milliseconds(5000);
    while (impl_->running_handlers != 0 || impl_->pending_closes != 0) {
        if (std::chrono::steady_clock::now() >= give_up) throw Error("Terminate Thread Timeout");
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    impl_->shutdown();
    impl_.reset();
}

bool HttpServer::active() const {
    std::lock_guard lock(mutex_);
    return impl_ != nullptr;
}

int HttpServer::bound_port() const {
    std::lock_guard lock(mutex_);
    return impl_ ? impl_->port : 0;
}

void HttpServer::set_limits(const ServerLimits& limits) {
    std::lock_guard lock(mutex_);
    limits_ = limits;
}

ServerLimits HttpServer::limits() const {
    std::lock_guard lock(mutex_);
    return limits_;
}

std::size_t HttpServer::open_connections() const {
    std::lock_guard lock(mutex_);
    if (!impl_) return 0;
    std::lock_guard registry(impl_->registry_mutex);
    return impl_->open_count;
}

std::size_t HttpServer::buffered_bytes() const {
    std::lock_guard lock(mutex_);
    if (!impl_) return 0;
    return impl_->head_part_held + impl_->shared_held;
}

}  // namespace aerolyn
