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

class RequestParser {
public:
    explicit RequestParser(RequestLimits limits = {});

    // Feeds the next bytes. Once good or bad, further bytes are ignored and the result stays.
    ParseResult feed(std::string_view bytes);
    // The peer closed its side: a POST read to the end becomes good, anything unfinished bad.
    ParseResult peer_closed();
    ParseResult result() const { return result_; }

    // The request; complete (target split, parameters decoded) once the result is good.
    const Request& request() const { return request_; }
    Request take_request() { return std::move(request_); }

private:
    enum class State { request_line, header_line, body_length, body_to_close, done };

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

// "+" becomes a blank; "%" and the two characters after it (the one or none left at the end)
// become that byte when they are a hexadecimal number of 1 to 255, and vanish otherwise.
// A Content-Length value: blanks around decimal digits; a number too big to hold counts as the
// largest. nullopt when it is no such number (the header then counts as absent).
std::optional<std::uint64_t> content_length(std::string_view value);

std::string decode_piece(std::string_view piece);

// The parameter source split at every "&" and decoded: the body (when the content type is
// form-urlencoded) and the query, joined by CR LF when both are not empty.
std::vector<std::string> parameter_list(std::string_view content_type, std::string_view body, std::string_view query);

// The value after the first "=" of the first parameter whose name matches without regard to
// case; empty when there is none.
std::string param_value(const std::vector<std::string>& params, std::string_view name);

}  // namespace aerolyn
