// The escapers for outside texts in our pages.
#include "app/html_text.h"

namespace aerolyn {

bool is_utf8(std::string_view s) {
    for (std::size_t i = 0; i < s.size();) {
        const auto b = static_cast<unsigned char>(s[i]);
        std::size_t len = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
        if (len == 0 || i + len > s.size()) return false;
        for (std::size_t k = 1; k < len; ++k)
            if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
        i += len;
    }
    return true;
}

std::string html_escape(std::string_view text) {
    // A text carried over from a single-byte code page is taken as Latin-1, as the window shows it,
    // so its accented letters survive a page that is UTF-8.
    const bool latin1 = !is_utf8(text);
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&#39;"; break;
            case '\\': out += "&#92;"; break;
            default:
                const auto u = static_cast<unsigned char>(c);
                if (u < 0x20 || u == 0x7f || (latin1 && u >= 0x80)) {
                    out += "&#";
                    out += std::to_string(u);
                    out += ';';
                } else {
                    out += c;
                }
        }
    }
    return out;
}

std::string json_text(std::string_view text) {
    const bool latin1 = !is_utf8(text);
    std::string out = "\"";
    out.reserve(text.size() + 2);
    const auto escape = [&out](unsigned code) {
        static const char hex[] = "0123456789abcdef";
        out += "\\u00";
        out += hex[code >> 4];
        out += hex[code & 0xf];
    };
    for (char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (u < 0x20 || u == 0x7f || c == '<' || c == '>' || c == '&' || c == '%' || (latin1 && u >= 0x80)) {
            escape(u);
        } else {
            out += c;
        }
    }
    out += '"';
    return out;
}

}  // namespace aerolyn
