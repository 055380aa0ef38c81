// The escaper for outside texts in our pages.
#include "base/html_text.h"

#include "base/text.h"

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

}  // namespace aerolyn
