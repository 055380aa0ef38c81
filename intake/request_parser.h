// The request reader: a state machine fed with the bytes of one connection, touching no socket.
// It answers good (a whole request is in), bad (no answer: close the connection) or need more,
// and enforces the caps on request line plus headers and on the body. Beside it the pure pieces:
// the decoding of "+" and "%xx", the parameter list and the parameter lookup.
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "intake/request.h"

namespace aerolyn {

struct RequestLimits {
    std::size_t head_max = 64 * 1024;   // request line plus headers, line ends included
    std::size_t body_max = 1024 * 1024;
};

enum class ParseResult { good, bad, need_more };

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
    std::size_t body_expected_ = 0;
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
// largest. nullopt when it is no such number (the header then counts as absent).
std::optional<std::uint64_t> content_length(std::string_view value);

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
