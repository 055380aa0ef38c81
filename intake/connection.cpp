// A connection's read, its share of the buffer budget, the hand-off to the handler and the
// answer's writes, each under the request deadline.
#include "intake/connection.h"

#include <fcntl.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <exception>

#include "intake/reply.h"

namespace aerolyn {

namespace {
constexpr std::size_t FileChunk = 1024 * 1024;  // per sendfile call
}  // namespace

Response answer(RequestHandler& handler, const Request& request) {
    try {
        return handler.HTTPServerCommandGet(request);
    } catch (const std::exception& e) {
        return failure_reply(e.what());
    } catch (...) {
        return failure_reply(reason_text(500));
    }
}

Connection::Connection(ServerParts& server, asio::ip::tcp::socket socket)
    : server_(server), socket_(std::move(socket)), timer_(socket_.get_executor()),
      parser_(RequestLimits{server.limits.head_max, server.limits.body_max}), share_(server.budget) {}

Connection::~Connection() {
    if (fd_ >= 0) ::close(fd_);
}

void Connection::start() {
    arm_deadline();
    read();
}

void Connection::close() {
    if (closed_) return;
    closed_ = true;
    std::error_code ignored;
    socket_.close(ignored);
    timer_.cancel();
    server_.registry.remove(*this);
    share_.release();
}

void Connection::arm_deadline() {
    timer_.expires_after(server_.limits.request_deadline);
    timer_.async_wait([self = shared_from_this(), gen = ++deadline_gen_](const std::error_code& ec) {
        if (!ec && gen == self->deadline_gen_) self->close();
    });
}

void Connection::read() {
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

// Feeds the reader and counts what it holds against the budget: the head as it comes (at most one
// read ahead of the count), the declared body as a whole before any of it is held.
ParseResult Connection::take(std::string_view bytes) {
    if (parser_.reading_head()) {
        auto [result, consumed] = parser_.feed_head(bytes);
        if (!share_.hold_head(consumed)) return ParseResult::bad;
        if (result != ParseResult::need_more) return result;
        bytes.remove_prefix(consumed);
        if (parser_.reading_head()) return result;
        ExpectedBody body = parser_.expected_body();
        if (!body.to_close && !share_.hold_body(body.length)) return ParseResult::bad;
    }
    if (parser_.expected_body().to_close && !share_.hold_body(bytes.size())) return ParseResult::bad;
    return bytes.empty() ? ParseResult::need_more : parser_.feed(bytes);
}

void Connection::dispatch() {
    server_.registry.mark_answering(*this);
    ++deadline_gen_;  // the handler may wait on DataLock as long as it must
    timer_.cancel();
    request_ = parser_.take_request();
    server_.running.add();
    if (!RequestHandler::may_block(request_)) {
        Response response = answer(server_.handler, request_);
        server_.running.done();
        return send(std::move(response));
    }
    asio::post(server_.workers, [self = shared_from_this()] {
        Response response = answer(self->server_.handler, self->request_);
        asio::post(self->executor(), [self, r = std::move(response)]() mutable { self->send(std::move(r)); });
        self->server_.running.done();
    });
}

void Connection::send(Response response) {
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
    head_ = reply_head(response, length > 0 || fd_ >= 0 ? std::optional(length) : std::nullopt);
    remaining_ = head_only ? 0 : length;
    if (fd_ < 0) {
        if (!head_only) head_ += response.content_text;
        remaining_ = 0;
    }
    write_head();
}

// The head (with the content text, if any), then the file straight from the page cache.
void Connection::write_head() {
    arm_deadline();
    asio::async_write(socket_, asio::buffer(head_), [self = shared_from_this()](const std::error_code& ec, std::size_t) {
        if (self->closed_) return;
        if (ec) return self->close();
        self->send_file();
    });
}

void Connection::send_file() {
    std::error_code ec;
    if (remaining_ > 0 && !socket_.native_non_blocking()) socket_.native_non_blocking(true, ec);
    while (remaining_ > 0) {
        off_t offset = static_cast<off_t>(offset_);
        ssize_t n = ::sendfile(socket_.native_handle(), fd_, &offset,
                               static_cast<std::size_t>(std::min<std::uint64_t>(remaining_, FileChunk)));
        if (n > 0) {
            offset_ += static_cast<std::uint64_t>(n);
            remaining_ -= static_cast<std::uint64_t>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            arm_deadline();
            socket_.async_wait(asio::ip::tcp::socket::wait_write, [self = shared_from_this()](const std::error_code& wait_ec) {
                if (self->closed_) return;
                if (wait_ec) return self->close();
                self->send_file();
            });
            return;
        } else {
            return close();  // the file shrank under us: the client sees a short body
        }
    }
    std::error_code ignored;
    socket_.shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
    close();
}

}  // namespace aerolyn
