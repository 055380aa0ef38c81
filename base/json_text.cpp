// The one JSON writer: strings valid for any bytes, numbers, and a small object builder.
#include "base/json_text.h"

#include <charconv>
#include <cmath>

#include "base/text.h"

namespace aerolyn {

namespace {

// Appends JSON to a string the caller owns, so nested writers fill one buffer. JsonObject holds
// such a buffer, which starts as an open brace: its member writers put the key through key(), then
// the value, and return the object for chaining. done() comes last, since it closes the brace and
// moves the buffer out.
void put_escape(std::string& out, unsigned code) {
    static constexpr char hex[] = "0123456789abcdef";
    out += "\\u00";
    out += hex[code >> 4];
    out += hex[code & 0xf];
}

bool page_escaped(unsigned char u) { return u == '<' || u == '>' || u == '&' || u == '%' || u == 0x7f; }

}  // namespace

void put_json_string(std::string& out, std::string_view text, JsonFor where) {
    const bool page = where == JsonFor::page;
    const bool latin1 = page && !is_utf8(text);
    out.reserve(out.size() + text.size() + 2);
    out += '"';
    for (std::size_t i = 0; i < text.size();) {
        const char c = text[i];
        const auto u = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (u < 0x20 || (page && page_escaped(u)) || (latin1 && u >= 0x80)) {
            put_escape(out, u);
        } else if (u >= 0x80) {
            // A page text that is no UTF-8 has had its high bytes escaped above, so a length of 0
            // arises only for data. Just one byte is then skipped: in 61 E9 62 the E9 becomes
            // U+FFFD and the b is kept.
            const std::size_t len = utf8_sequence(text, i);
            if (len == 0) {
                out += "\xef\xbf\xbd";  // U+FFFD for a byte that starts no character
                ++i;
            } else {
                out.append(text, i, len);
                i += len;
            }
            // i already stands past the whole sequence; the shared ++i below would drop the next
            // byte.
            continue;
        } else {
            out += c;
        }
        ++i;
    }
    out += '"';
}

std::string json_string(std::string_view text, JsonFor where) {
    std::string out;
    put_json_string(out, text, where);
    return out;
}

void put_json_int(std::string& out, std::int64_t v) {
    char buf[24];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, r.ptr);
}

namespace {

template <typename T>
void put_number(std::string& out, T v) {
    // to_chars would write "nan" or "inf", which no JSON parser takes.
    if (!std::isfinite(v)) {
        out += "null";
        return;
    }
    // Most values are whole numbers: the integer form, made faster, and never an exponent.
    if (v == std::floor(v) && std::fabs(v) < static_cast<T>(1e15)) {
        // The bound keeps the cast within int64 range. Negative zero comes out as 0.
        put_json_int(out, static_cast<std::int64_t>(v));
        return;
    }
    char buf[32];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, r.ptr);
}

}  // namespace

void put_json_number(std::string& out, double v) { put_number(out, v); }
void put_json_number(std::string& out, float v) { put_number(out, v); }

void JsonObject::key(std::string_view k) {
    // A size of 1 is the opening brace alone, so the first member gets no comma.
    if (out_.size() > 1) out_ += ',';
    put_json_string(out_, k, where_);
    out_ += ':';
}

JsonObject& JsonObject::text(std::string_view k, std::string_view value) {
    key(k);
    put_json_string(out_, value, where_);
    return *this;
}

JsonObject& JsonObject::number(std::string_view k, double value) {
    key(k);
    put_json_number(out_, value);
    return *this;
}

JsonObject& JsonObject::number(std::string_view k, float value) {
    key(k);
    put_json_number(out_, value);
    return *this;
}

JsonObject& JsonObject::integer(std::string_view k, std::int64_t value) {
    key(k);
    put_json_int(out_, value);
    return *this;
}

JsonObject& JsonObject::null(std::string_view k) {
    key(k);
    out_ += "null";
    return *this;
}

JsonObject& JsonObject::raw(std::string_view k, std::string_view json) {
    // The value goes in unchecked and unescaped: an empty one would leave the key without a value
    // and the object invalid.
    key(k);
    out_ += json;
    return *this;
}

JsonObject& JsonObject::list(std::string_view k, std::string_view items) {
    key(k);
    out_ += '[';
    out_ += items;
    out_ += ']';
    return *this;
}

JsonObject& JsonObject::reserve(std::size_t bytes) {
    out_.reserve(bytes);
    return *this;
}

std::string JsonObject::done() {
    out_ += '}';
    return std::move(out_);
}

}  // namespace aerolyn
