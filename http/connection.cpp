// A connection's read, its share of the buffer budget, the hand-off to the handler and the
// answer's writes, each under the request deadline.
#include "http/connection.h"

#include <malloc.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <exception>

#include "base/file_io.h"
#include "http/reply.h"

namespace aerolyn {

namespace {
constexpr std::size_t FileChunk = 1024 * 1024;  // per sendfile call
constexpr std::uint64_t SpliceRound = 16 * 4096;  // what sendfile moves at a time: its pipe's 16 pages
}  // namespace

Response answer_or_failure(const std::function<Response()>& make) {
    try {
        return make();
    } catch (const std::exception& e) {
        return failure_reply(e.what());
    } catch (...) {
        return failure_reply(reason_text(500));
    }
}

Connection::Connection(ServerParts& server, DeadlineSweep& sweep, asio::io_context& io, asio::ip::tcp protocol, int fd)
    : server_(server), sweep_(sweep), protocol_(protocol), fd_(fd), socket_(io),
      deadline_(DeadlineSweep::Clock::now() + server.limits.request_deadline),
      share_(server.budget) {
    slot.fd = fd;
}

Connection::~Connection() {
    if (fd_ >= 0) ::close(fd_);
}

void Connection::start() { read(); }

void Connection::close() {
    if (closed_) return;
    closed_ = true;
    sweep_.forget(*this);
    // Out of the registry first: a new connection looking for the idle one may still ask this
    // socket whether a request waits in it, until the registry lets go.
    const bool crowd_gone = server_.registry.remove(*this);
    if (socket_.is_open()) {
        std::error_code ignored;
        socket_.close(ignored);
    } else {
        ::close(fd_);
    }
    fd_ = -1;
    share_.release();
    file_.reset();
    parser_.reset();  // what a partial request held goes now, not with the last handler
    if (answer_owed_) {
        answer_owed_ = false;
        server_.running.done();
    }
    // The allocator keeps freed memory for reuse; after thousands of connections that is many MB.
    if (crowd_gone) ::malloc_trim(0);
}

void Connection::stop() {
    if (!answer_owed_) close();
}

bool Connection::join_event_loop() {
    if (socket_.is_open()) return true;
    std::error_code ec;
    socket_.assign(protocol_, fd_, ec);
    if (ec) {
        close();
        return false;
    }
    fd_ = -1;
    return true;
}

void Connection::read() {
    // Filled and used up before this thread runs anything else, so one buffer serves every
    // connection of the thread.
    thread_local std::array<char, 16 * 1024> buffer;
    const int fd = socket_.is_open() ? socket_.native_handle() : fd_;
    for (;;) {
        ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
        ParseResult result;
        if (n > 0) {
            // Told before the bytes are used: a connection that has read part of its request is
            // not the silent one that makes room.
            slot.heard.store(true, std::memory_order_release);
            result = take(std::string_view(buffer.data(), static_cast<std::size_t>(n)));
        } else if (n == 0) {
            result = parser_ ? parser_->peer_closed() : ParseResult::bad;
        } else if (errno == EINTR) {
            continue;
        } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
            return wait_readable();
        } else {
            return close();
        }
        switch (result) {
            case ParseResult::need_more:
                // A short read took all there was: wait rather than ask again for nothing.
                if (static_cast<std::size_t>(n) < buffer.size()) return wait_readable();
                continue;
            case ParseResult::bad: return close();
            case ParseResult::refused: return refuse();
            case ParseResult::good: return dispatch();
        }
    }
}

void Connection::wait_readable() {
    if (!join_event_loop()) return;
    if (DeadlineSweep::Clock::now() >= deadline_) return close();
    sweep_.watch(*this, deadline_);
    socket_.async_wait(asio::ip::tcp::socket::wait_read, [self = shared_from_this()](const std::error_code& ec) {
        if (self->closed_) return;
        if (ec) return self->close();
        self->read();
    });
}

// Feeds the reader and counts what it holds against the budget: the head's memory as it grows (at
// most one read ahead of the count), the declared body as a whole before any of it is held.
ParseResult Connection::take(std::string_view bytes) {
    if (!parser_) parser_ = std::make_unique<RequestParser>(RequestLimits{server_.limits.head_max, server_.limits.body_max});
    RequestParser& parser = *parser_;
    if (parser.reading_head()) {
        auto [result, consumed] = parser.feed_head(bytes);
        if (result == ParseResult::bad || !hold_head()) return ParseResult::bad;
        if (result != ParseResult::need_more) return result;
        bytes.remove_prefix(consumed);
        if (parser.reading_head()) return result;
        ExpectedBody body = parser.expected_body();
        if (!body.to_close && !share_.hold_body(body.length)) return ParseResult::bad;
    }
    if (parser.expected_body().to_close && !share_.hold_body(bytes.size())) return ParseResult::bad;
    if (bytes.empty()) return ParseResult::need_more;
    const ParseResult result = parser.feed(bytes);
    // The parameters are decoded once the body is in.
    return result == ParseResult::good && !hold_head() ? ParseResult::bad : result;
}

bool Connection::hold_head() {
    const std::size_t total = parser_->held();
    if (!share_.hold_head_total(total)) {
        // The heads that have waited longest give way; the room is taken now and comes back as
        // they close, so the budget is over its figure by at most this one read meanwhile.
        auto idler = server_.registry.make_room(*this, share_.head_short_by(total));
        if (idler.empty()) return false;
        for (auto& c : idler) asio::post(c->executor(), [c] { c->evict(); });
        share_.hold_head_over(total);
    }
    if (parser_->reading_head()) slot.head_shared.store(share_.shared(), std::memory_order_relaxed);
    else slot.head_shared.store(0, std::memory_order_relaxed);
    return true;
}

void Connection::evict(bool silent) {
    // One that got its whole request in meanwhile is no longer idle: it is answered.
    if (exchange_) return;
    // Nor one that was silent when chosen and has sent since: closing it would lose a request
    // unanswered.
    if (silent) {
        int unread = 0;
        const int fd = socket_.is_open() ? socket_.native_handle() : fd_;
        if (parser_ || (::ioctl(fd, FIONREAD, &unread) == 0 && unread > 0)) return;
    }
    close();
}

void Connection::turn_away() {
    server_.turn_aways.note();
    sweep_.forget(*this);
    Response response;
    set_status(response, 503);
    response.content_type = "text/plain; charset=utf-8";
    response.content_text = "Too many connections: send again";
    exchange_ = std::make_unique<Exchange>(Exchange{parser_->take_request(), nullptr});
    parser_.reset();
    refused_ = true;
    send(std::move(response));
}

void Connection::refuse() {
    server_.registry.mark_answering(*this);
    sweep_.forget(*this);
    Response response;
    set_status(response, 400);
    response.content_type = "text/plain; charset=utf-8";
    response.content_text = std::string(parser_->refusal());
    exchange_ = std::make_unique<Exchange>(Exchange{parser_->take_request(), nullptr});
    parser_.reset();
    refused_ = true;
    send(std::move(response));
}

void Connection::dispatch() {
    // Its room went to a newer connection while the request came in: answered, not handled.
    if (turned_away_ || !server_.registry.mark_answering(*this)) return turn_away();
    sweep_.forget(*this);  // the handler may wait on DataLock as long as it must
    exchange_ = std::make_unique<Exchange>(Exchange{parser_->take_request(), nullptr});
    parser_.reset();
    RequestHandling::Plan plan = server_.handler.plan(exchange_->request);
    exchange_->work = std::move(plan.work);
    if (plan.route == RequestHandling::Route::deferred) return start_deferred();
    if (plan.route == RequestHandling::Route::at_once)
        return send(answer_or_failure([&] { return server_.handler.answer(exchange_->request, exchange_->work.get()); }));
    // It may wait (for the data file, on DataLock): on a worker, so the I/O thread goes on.
    // Counted until the connection closes, so a stop waits for the answer to be written.
    answer_owed_ = true;
    server_.running.add();
    asio::post(server_.workers, [self = shared_from_this()] {
        if (self->server_.stopping.load()) {
            asio::post(self->executor(), [self] { self->close(); });
            return;
        }
        Exchange& x = *self->exchange_;
        Response response = answer_or_failure([&] { return self->server_.handler.answer(x.request, x.work.get()); });
        asio::post(self->executor(), [self, r = std::move(response)]() mutable { self->send(std::move(r)); });
    });
}

void Connection::start_deferred() {
    // A stop came first: nothing is started, and the connection closes without an answer.
    if (server_.stopping.load()) return close();
    // Counted until the connection closes, so a stop waits for the answer to be written.
    answer_owed_ = true;
    server_.running.add();
    // The request waits in the handler's hands, holding no thread; its answer comes back here.
    Exchange& x = *exchange_;
    try {
        server_.handler.start(x.request, *x.work, [self = shared_from_this()](std::size_t together) mutable {
            // The reference goes with the post: left with the handler's thread, it could outlive
            // the server it belongs to.
            auto connection = std::move(self);
            auto executor = connection->executor();
            // Alone, its answer goes out from here at once; with others, each goes back to its
            // I/O thread, so that their answers go out side by side.
            if (together > 1) {
                asio::post(executor, [connection = std::move(connection)] { connection->send(connection->finish()); });
                return;
            }
            const Progress sent = connection->answer_deferred();
            asio::post(executor, [connection = std::move(connection), sent] {
                if (sent == Progress::blocked) connection->wait_writable();
                else connection->close();
            });
        });
    } catch (...) {
        // Rethrown inside the one place that answers a failure.
        send(answer_or_failure([]() -> Response { throw; }));
    }
}

Response Connection::finish() {
    Exchange& x = *exchange_;
    return answer_or_failure([&] { return server_.handler.finish(x.request, *x.work); });
}

Connection::Progress Connection::answer_deferred() {
    prepare(finish());
    const Progress sent = write_out();
    // The client reads until the end of the stream: it has its answer now, not once the I/O
    // thread has woken to close.
    if (sent == Progress::done) ::shutdown(socket_.is_open() ? socket_.native_handle() : fd_, SHUT_WR);
    return sent;
}

void Connection::send(Response response) {
    if (closed_) return;
    prepare(std::move(response));
    write();
}

void Connection::prepare(Response response) {
    const bool head_only = exchange_->request.command == "HEAD";
    file_ = std::move(response.serve_file);
    std::optional<std::uint64_t> length;
    if (file_)
        length = file_->size;
    else if (!response.content_text.empty())
        length = response.content_text.size();
    head_ = reply_head(response, length);
    if (!file_ && !head_only) head_ += response.content_text;
    remaining_ = file_ && !head_only ? file_->size : 0;
}

void Connection::write() {
    if (write_out() == Progress::blocked) return wait_writable();
    if (refused_) discard_unread();
    close();
}

void Connection::discard_unread() {
    // A body the client sent behind a refused head would make the close a reset, which may lose
    // the answer on its way: what has come is read away, and the answer ends with our side's end.
    const int fd = socket_.is_open() ? socket_.native_handle() : fd_;
    ::shutdown(fd, SHUT_WR);
    thread_local std::array<char, 16 * 1024> sink;
    for (int i = 0; i < 64 && ::recv(fd, sink.data(), sink.size(), MSG_DONTWAIT) > 0; ++i) {
    }
}

Connection::Progress Connection::write_out() {
    const int fd = socket_.is_open() ? socket_.native_handle() : fd_;  // non-blocking since the accept
    if (head_sent_ == 0 && remaining_ > 0 && head_.size() + remaining_ > SpliceRound) {
        // sendfile moves a longer file in rounds, and an acknowledgement taken in between pushes
        // the round's last part segment out alone; corked, only full segments go until the close
        // (or the cork's own timeout) sends the rest.
        const int on = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_CORK, &on, sizeof on);
    }
    while (head_sent_ < head_.size()) {
        // A file follows: the kernel holds the head back to fill its first packet.
        ssize_t n = ::send(fd, head_.data() + head_sent_, head_.size() - head_sent_,
                           MSG_NOSIGNAL | (remaining_ > 0 ? MSG_MORE : 0));
        if (n >= 0) {
            head_sent_ += static_cast<std::size_t>(n);
        } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
            return Progress::blocked;
        } else if (errno != EINTR) {
            return Progress::failed;
        }
    }
    while (remaining_ > 0) {
        auto offset = static_cast<std::int64_t>(offset_);
        const long n = file_call::sendfile(fd, file_->fd(), file_->path, offset,
                                           static_cast<std::size_t>(std::min<std::uint64_t>(remaining_, FileChunk)));
        if (n > 0) {
            offset_ += static_cast<std::uint64_t>(n);
            remaining_ -= static_cast<std::uint64_t>(n);
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            return Progress::blocked;
        } else if (n == 0) {
            return Progress::failed;  // the file shrank under us: the client sees a short body
        } else if (errno != EINTR) {
            // A client gone is no fault of the file; any other failure is the file's or its disk's.
            if (errno != EPIPE && errno != ECONNRESET && errno != ENOTCONN && errno != ETIMEDOUT)
                server_.handler.file_send_failed(errno, file_->path);
            return Progress::failed;
        }
    }
    return Progress::done;
}

void Connection::wait_writable() {
    // Woken only when there is room, so the answer moved just before each wait.
    ConnectionRegistry::note_progress(*this);
    if (!join_event_loop()) return;
    sweep_.watch(*this, DeadlineSweep::Clock::now() + server_.limits.request_deadline);
    socket_.async_wait(asio::ip::tcp::socket::wait_write, [self = shared_from_this()](const std::error_code& ec) {
        if (self->closed_) return;
        if (ec) return self->close();
        self->write();
    });
}

}  // namespace aerolyn
