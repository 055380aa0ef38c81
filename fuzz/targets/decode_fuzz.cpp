// Fuzzes the decoding of paths and parameters against a plain restatement of the rule, and the
// parameter list and lookup built on it.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cctype>
#include <string>

#include "fuzz/targets/fuzz_check.h"
#include "http/request_parser.h"

using namespace aerolyn;

namespace {

int hex_value(char c) {
    if (std::isdigit(static_cast<unsigned char>(c))) return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// "+" first becomes a blank; then each "%" takes up to two characters, which become their byte
// when they are hex digits of a value 1..255 and vanish otherwise.
std::string reference_decode(std::string s) {
    std::replace(s.begin(), s.end(), '+', ' ');
    std::string out;
    std::size_t i = 0;
    while (i < s.size()) {
        if (s[i] != '%') {
            out += s[i++];
            continue;
        }
        const std::string hex = s.substr(i + 1, 2);
        i += 1 + hex.size();
        bool ok = !hex.empty();
        int v = 0;
        for (char h : hex) {
            if (hex_value(h) < 0) ok = false;
            else v = v * 16 + hex_value(h);
        }
        if (ok && v > 0) out += static_cast<char>(v);
    }
    return out;
}

std::string lower(std::string s) {
    for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider in(data, size);
    const std::string content_type = in.ConsumeBool() ? "application/x-www-form-urlencoded" : in.ConsumeRandomLengthString(40);
    const std::string name = in.ConsumeRandomLengthString(12);
    const std::string body = in.ConsumeRandomLengthString(256);
    const std::string query = in.ConsumeRemainingBytesAsString();

    const std::string decoded = decode_piece(query);
    FUZZ_CHECK(decoded == reference_decode(query), query);
    FUZZ_CHECK(decoded.size() <= query.size(), query);
    // A NUL comes out only where one went in: %00 is dropped.
    FUZZ_CHECK(decoded.find('\0') == std::string::npos || query.find('\0') != std::string::npos, query);

    const bool form = lower(content_type) == "application/x-www-form-urlencoded";
    std::string source = query;
    if (form) source = body + (!body.empty() && !query.empty() ? "\r\n" : "") + query;
    const auto params = parameter_list(content_type, body, query);
    const std::size_t pieces = source.empty() ? 0 : std::count(source.begin(), source.end(), '&') + 1;
    FUZZ_CHECK(params.size() == pieces, source);
    std::size_t at = 0;
    for (std::size_t i = 0; i < params.size(); ++i) {
        const std::size_t amp = std::min(source.find('&', at), source.size());
        FUZZ_CHECK(params[i] == reference_decode(source.substr(at, amp - at)), source);
        at = amp + 1;
    }

    std::string expected;
    for (const auto& p : params) {
        const auto eq = p.find('=');
        if (eq != std::string::npos && lower(p.substr(0, eq)) == lower(name)) {
            expected = p.substr(eq + 1);
            break;
        }
    }
    FUZZ_CHECK(param_value(params, name) == expected, name);
    return 0;
}
