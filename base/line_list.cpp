// The line list: split and join.
#include "base/line_list.h"

namespace aerolyn {

// Splits a text into lines stripped of their ends and joins them again, so mixed line ends come
// back as CR LF.
std::vector<std::string> split_lines(std::string_view text, Nul nul) {
    if (nul == Nul::ends_text) text = text.substr(0, text.find('\0'));
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find_first_of("\r\n", start);
        if (end == std::string_view::npos) {
            lines.emplace_back(text.substr(start));
            break;
        }
        lines.emplace_back(text.substr(start, end - start));
        start = end + 1;
        // Only an LF right after a CR is skipped: "a\r\nb" gives two lines, "a\n\nb" three, the
        // middle one empty.
        if (text[end] == '\r' && start < text.size() && text[start] == '\n') ++start;
    }
    return lines;
}

std::string join_lines(const std::vector<std::string>& lines) {
    std::size_t total = 0;
    for (const auto& l : lines) total += l.size() + 2;
    std::string out;
    out.reserve(total);
    for (const auto& l : lines) {
        out += l;
        out += "\r\n";
    }
    return out;
}

}  // namespace aerolyn
