// The escapers for outside texts in our pages.
#include "app/html_text.h"

#include "app/text.h"

namespace aerolyn {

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
