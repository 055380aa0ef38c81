// The request reader's state machine and the decoding and parameter helpers it fills the
// request with.
#include "http/request_parser.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <optional>

#include "base/text.h"

namespace aerolyn {

std::optional<std::uint64_t> content_length(std::string_view v) {
    while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
    while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.remove_suffix(1);
    // Only digits pass, so "+5", "-5" and "5 5" are no numbers, and overflow is the one failure
    // left for from_chars.
    if (v.empty() || v.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
    std::uint64_t n = 0;
    auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
    if (ec == std::errc::result_out_of_range) return UINT64_MAX;  // surely past any cap
    return n;
}

Framing request_framing(const std::vector<std::pair<std::string, std::string>>& headers) {
    Framing framing;
    for (const auto& [name, value] : headers) {
        if (same_text_ignoring_case(name, "Transfer-Encoding"))
            return {std::nullopt, "A Transfer-Encoding is not taken here: send the body with its Content-Length.\n"};
        if (!same_text_ignoring_case(name, "Content-Length")) continue;
        // A list of values ("5, 5") counts as that many headers.
        std::string_view rest = value;
        // Each turn takes the piece before the next comma. "5, 5" gives 5 twice and passes, "5, 6"
        // differs, and "5," is refused because its last piece is empty.
        for (;;) {
            auto comma = rest.find(',');
            auto n = content_length(rest.substr(0, comma));
            if (!n) return {std::nullopt, "A Content-Length is a number of bytes in decimal digits.\n"};
            if (framing.length && *framing.length != *n)
                return {std::nullopt, "The Content-Length headers declare different lengths.\n"};
            framing.length = n;
            if (comma == std::string_view::npos) break;
            rest.remove_prefix(comma + 1);
        }
    }
    return framing;
}

std::string decode_piece(std::string_view piece) {
    std::string out;
    out.reserve(piece.size());
    for (std::size_t i = 0; i < piece.size();) {
        char c = piece[i];
        if (c == '+') {
            out += ' ';
            ++i;
        } else if (c == '%') {
            // For a "%" at the very end, i + 1 equals the size, which substr accepts and answers
            // with an empty view.
            std::string_view hex = piece.substr(i + 1, 2);
            // The characters after "%" are skipped before they are checked, so they vanish with a
            // bad escape: "%%41" drops "%%4" and leaves "1".
            i += 1 + hex.size();
            int value = hex.empty() ? -1 : 0;
            for (char h : hex) {
                int d = hex_digit(h);
                if (d < 0) {
                    value = -1;
                    break;
                }
                value = value * 16 + d;
            }
            // A value of 0 is dropped along with the invalid ones, so "%00" adds no NUL byte to
            // the text.
            if (value > 0) out += static_cast<char>(value);
        } else {
            out += c;
            ++i;
        }
    }
    return out;
}

// The content type must match as a whole: with "; charset=utf-8" after it, the body is left out
// and only the query is split.
std::vector<std::string> parameter_list(std::string_view content_type, std::string_view body, std::string_view query) {
    std::string source;
    if (same_text_ignoring_case(content_type, "application/x-www-form-urlencoded")) {
        source = body;
        // CR LF is not a split point, so body "a=1" and query "b=2" give one piece holding both;
        // only "&" separates parameters.
        if (!body.empty() && !query.empty()) source += "\r\n";
        source += query;
    } else {
        source = query;
    }
    std::vector<std::string> params;
    // An empty source gives no parameters at all, whereas a lone "&" gives two empty ones.
    if (source.empty()) return params;
    std::string_view rest = source;
    for (;;) {
        auto amp = rest.find('&');
        params.push_back(decode_piece(rest.substr(0, amp)));
        if (amp == std::string_view::npos) break;
        rest.remove_prefix(amp + 1);
    }
    return params;
}

std::string param_value(const std::vector<std::string>& params, std::string_view name) {
    for (const auto& p : params) {
        auto eq = p.find('=');
        // A parameter without "=" is passed over, and only the first "=" splits: "a=b=c" gives
        // "b=c" for "a".
        if (eq != std::string::npos && same_text_ignoring_case(std::string_view(p).substr(0, eq), name))
            return p.substr(eq + 1);
    }
    return {};
}

RequestParser::RequestParser(RequestLimits limits) : limits_(limits) {}

// One call may carry the head, the body and more: each turn takes one head line or one stretch of
// body, until the bytes run out or the result is settled. Bytes past a declared length are not
// taken.
ParseResult RequestParser::feed(std::string_view bytes) {
    while (result_ == ParseResult::need_more && !bytes.empty()) {
        if (reading_head()) {
            bytes.remove_prefix(take_head_line(bytes));
            continue;
        }
        std::size_t room = state_ == State::body_length ? body_expected_ - request_.body.size()
                                                        : limits_.body_max - request_.body.size();
        // A body of unknown length may reach body_max exactly; the first byte beyond it makes the
        // request bad, and nothing of that piece is appended.
        if (state_ == State::body_to_close && bytes.size() > room) return result_ = ParseResult::bad;
        std::size_t take = std::min(room, bytes.size());
        // Made room for only now: the caller may refuse the body once it knows its length.
        if (request_.body.empty() && state_ == State::body_length) request_.body.reserve(body_expected_);
        request_.body.append(bytes.substr(0, take));
        bytes.remove_prefix(take);
        if (state_ == State::body_length && request_.body.size() == body_expected_) return finish();
    }
    return result_;
}

// The empty line that ends the head moves the state on, which stops the loop, so consumed points
// at the first body byte. If the head turns out bad, consumed includes the bytes of the offending
// line.
RequestParser::Step RequestParser::feed_head(std::string_view bytes) {
    std::size_t consumed = 0;
    while (result_ == ParseResult::need_more && reading_head() && consumed < bytes.size())
        consumed += take_head_line(bytes.substr(consumed));
    return {result_, consumed};
}

std::size_t RequestParser::take_head_line(std::string_view bytes) {
    // A line's length counts before its end is seen.
    auto lf = bytes.find('\n');
    std::size_t take = lf == std::string_view::npos ? bytes.size() : lf + 1;
    head_bytes_ += take;
    // Checked before the append, so line_ does not grow past head_max however long a line without
    // an end becomes.
    if (head_bytes_ > limits_.head_max) {
        result_ = ParseResult::bad;
        return take;
    }
    line_.append(bytes.substr(0, lf == std::string_view::npos ? take : lf));
    // The entries are counted one by one; the cap keeps an empty line's worth of bytes from
    // costing a whole entry each.
    if (lf != std::string_view::npos && state_ == State::header_line && line_ != "\r" && !line_.empty() &&
        ++header_lines_ > limits_.header_max) {
        // Reached by the 101st header line when header_max is 100. Lines without a colon count
        // too, but the empty line that ends the head does not.
        result_ = ParseResult::bad;
        return take;
    }
    if (lf != std::string_view::npos) {
        // Lines may end in LF or CR LF. The CR goes only now, since it may have come in an earlier
        // piece than its LF.
        if (!line_.empty() && line_.back() == '\r') line_.pop_back();
        line_complete();
        line_.clear();
    }
    return take;
}

ParseResult RequestParser::line_complete() {
    if (state_ == State::request_line) {
        auto first = line_.find(' ');
        // An empty first line has no blank either, so it is bad rather than skipped.
        if (first == std::string::npos) return result_ = ParseResult::bad;
        auto last = line_.rfind(' ');
        request_.command = line_.substr(0, first);
        std::transform(request_.command.begin(), request_.command.end(), request_.command.begin(), upper_char);
        if (request_.command != "GET" && request_.command != "POST" && request_.command != "HEAD")
            return result_ = ParseResult::bad;
        // Everything between the outer blanks is the target, inner blanks included. With a single
        // blank, as in "GET /x", last equals first: "/x" becomes the protocol and the target is
        // empty.
        request_.protocol = line_.substr(last + 1);
        request_.target = last > first ? line_.substr(first + 1, last - first - 1) : std::string();
        state_ = State::header_line;
        return result_;
    }
    if (line_.empty()) return head_complete();
    auto colon = line_.find(':');
    // A line without a colon is dropped and the request goes on.
    if (colon != std::string::npos) {
        // The value keeps the line's own buffer, so a long line is held once, not twice.
        std::string name = line_.substr(0, colon);
        std::string value = std::move(line_);
        // A moved-from string has unspecified contents, so line_ is given a fresh one before the
        // next line is collected.
        line_ = std::string();
        auto start = value.find_first_not_of(" \t", colon + 1);
        // Cuts the name, the colon and the leading blanks in one go: for "X: 5 " start is 3,
        // leaving "5 " for the loop below to trim. A value of nothing but blanks becomes empty.
        value.erase(0, start == std::string::npos ? value.size() : start);
        while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.pop_back();
        request_.headers.emplace_back(std::move(name), std::move(value));
    }
    return result_;
}

// Decides what follows the head. A declared length above 0 is read as a body whatever the method;
// a POST without one is read until the peer closes; a length of 0, or none on GET or HEAD,
// completes the request at once.
ParseResult RequestParser::head_complete() {
    const Framing framing = request_framing(request_.headers);
    if (!framing.refusal.empty()) {
        refusal_ = framing.refusal;
        state_ = State::done;
        return result_ = ParseResult::refused;
    }
    const std::optional<std::uint64_t> length = framing.length;
    if (length && *length > 0) {
        // Comes before the narrowing to size_t and before any body memory is reserved; a length
        // too big to hold arrives as UINT64_MAX and normally fails here too.
        if (*length > limits_.body_max) return result_ = ParseResult::bad;
        body_expected_ = static_cast<std::size_t>(*length);
        state_ = State::body_length;
        return result_;
    }
    if (!length && request_.command == "POST") {
        state_ = State::body_to_close;
        return result_;
    }
    return finish();
}

// The target is split before decoding, so "%3F" stays part of the path instead of starting a
// query. Backslashes are replaced after decoding, so "%5C" becomes "/" as well. The parameters
// need the whole body, hence this runs last.
ParseResult RequestParser::finish() {
    Request& r = request_;
    auto q = r.target.find('?');
    r.path = r.target.substr(0, q);
    r.query = q == std::string::npos ? std::string() : r.target.substr(q + 1);
    r.document = decode_piece(r.path);
    std::replace(r.document.begin(), r.document.end(), '\\', '/');
    r.parameters = parameter_list(r.header("Content-Type").value_or(""), r.body, r.query);
    state_ = State::done;
    return result_ = ParseResult::good;
}

std::size_t RequestParser::held() const {
    const Request& r = request_;
    // The vectors' storage already includes the string objects themselves; the loops below add
    // only what each string holds on the heap.
    std::size_t n = heap_bytes(line_) + heap_bytes(r.headers) + heap_bytes(r.parameters);
    for (const std::string* s : {&r.command, &r.document, &r.protocol, &r.target, &r.path, &r.query}) n += heap_bytes(*s);
    for (const auto& [name, value] : r.headers) n += heap_bytes(name) + heap_bytes(value);
    for (const auto& p : r.parameters) n += heap_bytes(p);
    return n;
}

ParseResult RequestParser::peer_closed() {
    // A settled result stays as it is. Otherwise only a body without a declared length may end
    // this way, even an empty one; a declared length not yet reached is bad.
    if (result_ != ParseResult::need_more) return result_;
    if (state_ == State::body_to_close) return finish();
    return result_ = ParseResult::bad;
}

ParsedRequest parse_request(std::string_view all_bytes, bool peer_closed, RequestLimits limits) {
    RequestParser parser(limits);
    ParseResult result = parser.feed(all_bytes);
    if (result == ParseResult::need_more && peer_closed) result = parser.peer_closed();
    // The request is handed over whatever the result, so its path, document and parameters are
    // filled only when the result is good.
    return {result, parser.take_request()};
}

}  // namespace aerolyn
