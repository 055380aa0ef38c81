// The request reader: a state machine fed with the bytes of one connection, touching no socket.
// It answers good (a whole request is in), bad (no answer: close the connection), refused (its
// framing is in doubt: answer 400 at once) or need more, enforces the caps on request line plus
// headers, on the number of headers and on the body, and says how much memory it holds. Beside it the pure pieces:
// the decoding of "+" and "%xx", the parameter list and the parameter lookup.
#pragma once
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "http/request.h"

namespace aerolyn {

struct RequestLimits {
    std::size_t head_max = 64 * 1024;   // request line plus headers, line ends included
    std::size_t body_max = 1024 * 1024;
    std::size_t header_max = 100;       // header lines
};

enum class ParseResult { good, bad, refused, need_more };

// The body the reader waits for once the head is in: the declared length, or (a POST without
// one) whatever comes until the client closes, up to the body cap.
struct ExpectedBody {
    bool to_close = false;
    std::size_t length = 0;  // when not to_close
};

class RequestParser {
public:
    explicit RequestParser(RequestLimits limits = {});

    // Feeds the next bytes. Once good or bad, further bytes are ignored and the result stays.
    ParseResult feed(std::string_view bytes);

    // Like feed, but stops right after the last byte of the head, so that the caller can make room
    // for the body before any of it is held; consumed says how many bytes were taken.
    struct Step {
        ParseResult result;
        std::size_t consumed;
    };
    Step feed_head(std::string_view bytes);
    // Whether the head is still coming; once it is in and the result is need_more, the body below
    // is what the reader waits for.
    bool reading_head() const { return state_ == State::request_line || state_ == State::header_line; }
    ExpectedBody expected_body() const { return {state_ == State::body_to_close, body_expected_}; }

    // The peer closed its side: a POST read to the end becomes good, anything unfinished bad.
    ParseResult peer_closed();

    // The heap memory the request holds, the body aside (its length is known before any of it is
    // held), with the allocator's own overhead: what a caller counts against a memory budget.
    std::size_t held() const;
    // Why the request was refused, for the 400 answer's text; empty unless the result is refused.
    std::string_view refusal() const { return refusal_; }

    // The request; complete (target split, parameters decoded) once the result is good.
    const Request& request() const { return request_; }
    Request take_request() { return std::move(request_); }

private:
    enum class State { request_line, header_line, body_length, body_to_close, done };

    // Takes bytes of the head up to the end of one line; how many it took.
    std::size_t take_head_line(std::string_view bytes);
    ParseResult line_complete();
    ParseResult head_complete();
    ParseResult finish();

    RequestLimits limits_;
    State state_ = State::request_line;
    ParseResult result_ = ParseResult::need_more;
    std::size_t head_bytes_ = 0;
    std::size_t header_lines_ = 0;
    std::size_t body_expected_ = 0;
    std::string_view refusal_;
    std::string line_;
    Request request_;
};

struct ParsedRequest {
    ParseResult result;
    Request request;
};

// The whole exchange at once, for tests and fuzzers: all bytes the client sent, and whether it
// then closed its side.
ParsedRequest parse_request(std::string_view all_bytes, bool peer_closed, RequestLimits limits = {});

// A Content-Length value: blanks around decimal digits; a number too big to hold counts as the
// largest. nullopt when it is no such number.
std::optional<std::uint64_t> content_length(std::string_view value);

// The body's length as every Content-Length header of the request declares it: none (nullopt
// length), one number, or the same number repeated (in several headers or as a list); refused
// with the reason when they differ or one is no number, or when there is a Transfer-Encoding,
// which this server does not do.
struct Framing {
    std::optional<std::uint64_t> length;
    std::string_view refusal;
};
Framing request_framing(const std::vector<std::pair<std::string, std::string>>& headers);

// What the allocator takes for a block of n bytes, its bookkeeping and rounding included (0 for
// none); and so what a string's or a vector's storage takes on the heap.
constexpr std::size_t allocation_bytes(std::size_t n) {
    return n == 0 ? 0 : std::max<std::size_t>(32, (n + sizeof(std::size_t) + 15) / 16 * 16);
}
inline std::size_t heap_bytes(const std::string& s) {
    // Short texts live inside the string itself.
    return s.capacity() < sizeof(std::string) / 2 ? 0 : allocation_bytes(s.capacity() + 1);
}
template <class T>
std::size_t heap_bytes(const std::vector<T>& v) {
    return allocation_bytes(v.capacity() * sizeof(T));
}

// "+" becomes a blank; "%" and the two characters after it (the one or none left at the end)
// become that byte when they are a hexadecimal number of 1 to 255, and vanish otherwise.
std::string decode_piece(std::string_view piece);

// The parameter source split at every "&" and decoded: the body (when the content type is
// form-urlencoded) and the query, joined by CR LF when both are not empty.
std::vector<std::string> parameter_list(std::string_view content_type, std::string_view body, std::string_view query);

// The value after the first "=" of the first parameter whose name matches without regard to
// case; empty when there is none.
std::string param_value(const std::vector<std::string>& params, std::string_view name);

}  // namespace aerolyn
