// Small text helpers the core shares: hexadecimal digit values and comparisons that ignore case.
// Case is folded by the C library's current locale, as the settings file's keys and the request's
// header names always were.
#pragma once
#include <cctype>
#include <string>
#include <string_view>

namespace aerolyn {

// The value of one hexadecimal digit, or -1.
constexpr int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

inline char lower_char(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }
inline char upper_char(char c) { return static_cast<char>(std::toupper(static_cast<unsigned char>(c))); }

inline std::string lower_text(std::string_view s) {
    std::string out(s);
    for (auto& c : out) c = lower_char(c);
    return out;
}

inline bool same_text_ignoring_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (lower_char(a[i]) != lower_char(b[i])) return false;
    return true;
}

inline bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && same_text_ignoring_case(text.substr(0, prefix.size()), prefix);
}

}  // namespace aerolyn
