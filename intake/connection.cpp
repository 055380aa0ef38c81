// A connection's read, its share of the buffer budget, the hand-off to the handler and the
// answer's writes, each under the request deadline.
#include "intake/connection.h"

#include <sys/sendfile.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <exception>

#include "intake/reply.h"

namespace aerolyn {

namespace {
constexpr std::size_t FileChunk = 1024 * 1024;  // per sendfile call
}  // namespace

Response answer(RequestHandler& handler, const Request& request, std::optional<DecidedReading> reading) {
    try {
        return handler.HTTPServerCommandGet(request, std::move(reading));
    } catch (const std::exception& e) {
        return failure_reply(e.what());
    } catch (...) {
        return failure_reply(reason_text(500));
    }
}

Connection::Connection(ServerParts& server, asio::ip::tcp::socket socket)
    : server_(server), socket_(std::move(socket)), timer_(socket_.get_executor()),
      parser_(RequestLimits{server.limits.head_max, server.limits.body_max}), share_(server.budget) {}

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
    file_.reset();
    if (answer_owed_) {
        answer_owed_ = false;
        server_.running.done();
    }
}

void Connection::stop() {
    if (!answer_owed_) close();
}

// One timer for the request and, only when a write must wait, for that write.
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
    request_ = parser_.take_request();
    reading_ = server_.handler.decide(request_);
    const bool on_worker = (reading_ && reading_->goes_to_store()) || server_.handler.reads_data(request_);
    if (!on_worker) return send(answer(server_.handler, request_, std::move(reading_)));
    // Counted until the connection closes, so a stop waits for the answer to be written, not
    // only for the handler.
    answer_owed_ = true;
    server_.running.add();
    asio::post(server_.workers, [self = shared_from_this()] {
        // A stop came first: nothing is stored, and the connection closes without an answer.
        if (self->server_.stopping.load()) {
            asio::post(self->executor(), [self] { self->close(); });
            return;
        }
        Response response = answer(self->server_.handler, self->request_, std::move(self->reading_));
        asio::post(self->executor(), [self, r = std::move(response)]() mutable { self->send(std::move(r)); });
    });
}

void Connection::send(Response response) {
    if (closed_) return;
    const bool head_only = request_.command == "HEAD";
    file_ = std::move(response.serve_file);
    std::optional<std::uint64_t> length;
    if (file_)
        length = file_->size;
    else if (!response.content_text.empty())
        length = response.content_text.size();
    head_ = reply_head(response, length);
    if (!file_ && !head_only) head_ += response.content_text;
    remaining_ = file_ && !head_only ? file_->size : 0;
    write();
}

void Connection::write() {
    const int fd = socket_.native_handle();  // non-blocking since the first read
    while (head_sent_ < head_.size()) {
        // A file follows: the kernel holds the head back to fill its first packet.
        ssize_t n = ::send(fd, head_.data() + head_sent_, head_.size() - head_sent_,
                           MSG_NOSIGNAL | (remaining_ > 0 ? MSG_MORE : 0));
        if (n >= 0) {
            head_sent_ += static_cast<std::size_t>(n);
        } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
            return wait_writable();
        } else if (errno != EINTR) {
            return close();
        }
    }
    while (remaining_ > 0) {
        off_t offset = static_cast<off_t>(offset_);
        ssize_t n = ::sendfile(fd, file_->fd(), &offset, static_cast<std::size_t>(std::min<std::uint64_t>(remaining_, FileChunk)));
        if (n > 0) {
            offset_ += static_cast<std::uint64_t>(n);
            remaining_ -= static_cast<std::uint64_t>(n);
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            return wait_writable();
        } else if (!(n < 0 && errno == EINTR)) {
            return close();  // the file shrank under us: the client sees a short body
        }
    }
    close();
}

void Connection::wait_writable() {
    // Woken only when there is room, so the answer moved just before each wait.
    ConnectionRegistry::note_progress(*this);
    arm_deadline();
    socket_.async_wait(asio::ip::tcp::socket::wait_write, [self = shared_from_this()](const std::error_code& ec) {
        if (self->closed_) return;
        if (ec) return self->close();
        self->write();
    });
}

}  // namespace aerolyn
