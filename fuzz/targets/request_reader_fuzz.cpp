// Fuzzes the request reader with whatever a client may send: the whole exchange at once must give
// the same verdict and the same request as the same bytes fed in arbitrary pieces (plainly, and
// head first as the server feeds them), and a good request must keep within the limits and hold
// what the request line and headers said.
#include <fuzzer/FuzzedDataProvider.h>

#include <string>
#include <vector>

#include "fuzz/targets/fuzz_check.h"
#include "http/request_parser.h"

using namespace aerolyn;

namespace {

bool same_request(const Request& a, const Request& b) {
    return a.command == b.command && a.document == b.document && a.protocol == b.protocol && a.target == b.target &&
           a.path == b.path && a.query == b.query && a.headers == b.headers && a.body == b.body &&
           a.parameters == b.parameters;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider in(data, size);
    const bool peer_closed = in.ConsumeBool();
    // Small limits now and then, so the caps are met by short inputs too.
    RequestLimits limits;
    if (in.ConsumeBool()) {
        limits.head_max = in.ConsumeIntegralInRange<std::size_t>(1, 512);
        limits.body_max = in.ConsumeIntegralInRange<std::size_t>(0, 512);
    }
    std::vector<std::size_t> cuts;
    const auto pieces = in.ConsumeIntegralInRange<int>(0, 8);
    for (int i = 0; i < pieces; ++i) cuts.push_back(in.ConsumeIntegralInRange<std::size_t>(0, 64));
    const std::string bytes = in.ConsumeRemainingBytesAsString();

    const ParsedRequest whole = parse_request(bytes, peer_closed, limits);

    RequestParser parser(limits);
    ParseResult fed = ParseResult::need_more;
    std::size_t at = 0;
    for (std::size_t cut : cuts) {
        const std::size_t n = std::min(cut, bytes.size() - at);
        fed = parser.feed(std::string_view(bytes).substr(at, n));
        at += n;
    }
    fed = parser.feed(std::string_view(bytes).substr(at));
    if (fed == ParseResult::need_more && peer_closed) fed = parser.peer_closed();
    FUZZ_CHECK(fed == whole.result, bytes);

    // The server's way: the head up to its end first, the body after, in the same pieces.
    RequestParser stepped(limits);
    ParseResult step = ParseResult::need_more;
    auto feed_stepped = [&](std::string_view piece) {
        if (step != ParseResult::need_more) return;
        if (stepped.reading_head()) {
            auto [result, consumed] = stepped.feed_head(piece);
            FUZZ_CHECK(consumed <= piece.size(), bytes);
            FUZZ_CHECK(result != ParseResult::need_more || consumed == piece.size() || !stepped.reading_head(), bytes);
            step = result;
            piece.remove_prefix(consumed);
        }
        if (step == ParseResult::need_more && !piece.empty()) step = stepped.feed(piece);
    };
    at = 0;
    for (std::size_t cut : cuts) {
        const std::size_t n = std::min(cut, bytes.size() - at);
        feed_stepped(std::string_view(bytes).substr(at, n));
        at += n;
    }
    feed_stepped(std::string_view(bytes).substr(at));
    if (step == ParseResult::need_more && peer_closed) step = stepped.peer_closed();
    FUZZ_CHECK(step == whole.result, bytes);
    if (whole.result != ParseResult::good) return 0;
    FUZZ_CHECK(same_request(parser.request(), whole.request), bytes);
    FUZZ_CHECK(same_request(stepped.request(), whole.request), bytes);

    const Request& r = whole.request;
    FUZZ_CHECK(r.command == "GET" || r.command == "POST" || r.command == "HEAD", r.command);
    FUZZ_CHECK(r.body.size() <= limits.body_max, bytes);
    FUZZ_CHECK(r.document.find('\\') == std::string::npos, r.document);
    FUZZ_CHECK(r.path.find('?') == std::string::npos, r.path);
    FUZZ_CHECK(r.target == (r.target.find('?') == std::string::npos ? r.path : r.path + "?" + r.query), r.target);
    FUZZ_CHECK(r.parameters == parameter_list(r.header("Content-Type").value_or(""), r.body, r.query), bytes);
    // The head alone (request line, headers, their line ends) stays within its cap.
    std::size_t head = r.command.size() + 1 + r.target.size() + r.protocol.size();
    for (const auto& [name, value] : r.headers) head += name.size() + 1 + value.size();
    FUZZ_CHECK(head <= limits.head_max, bytes);
    return 0;
}
