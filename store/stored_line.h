// The stored line of the data file, "stamp;left;right;rssi" CR LF: how a reading is written, and
// how its readers (the trim, the chart index, the window and the chart texts, the overview, the
// tray and the figures restored at start) take it apart.
// Pure functions over texts; the stamp reader allocates nothing.
#pragma once
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "state/decided_reading.h"

namespace aerolyn {

// The three received texts of a reading as they are stored.
using StoredTexts = ReadingTexts;

// Appends one whole line: the stamp in decimal, the three texts, CR LF. In the texts CR, LF, ";"
// and NUL become blanks, so the line keeps its four fields whatever was sent.
void append_stored_line(std::string& out, std::int64_t stamp, const StoredTexts& texts);
std::string format_stored_line(std::int64_t stamp, const StoredTexts& texts);

// Cuts a line (without its line end) into fields at ";": a double quote or apostrophe opens a
// stretch up to the same character in which ";" is ordinary; empty fields are dropped. The views
// point into line.
std::vector<std::string_view> split_fields(std::string_view line);
// The first out.size() fields of that split, without allocating; returns how many there were.
std::size_t split_fields(std::string_view line, std::span<std::string_view> out);

// What the readers of the data file (the chart's index, window and texts, and the trim) take from
// a stored line's stamp. A line is unreadable when it holds a NUL byte (the zeros a power cut can
// leave) or has fewer than the three fields stamp, left and right (a write cut short): every
// reader skips it and the trim keeps it, so damage costs that line and never the rest of the file.
struct LineStamp {
    enum class Kind : std::uint8_t { unreadable, no_number, number };
    Kind kind = Kind::unreadable;
    // Field 0 is the text before the line's first ";" and has 1 to 13 characters: only such
    // stamps can make the trim remove a line.
    bool leading = false;
    std::int64_t value = 0;  // field 0 as a 64-bit whole number, when it is one

    bool readable() const { return kind != Kind::unreadable; }
    bool is_number() const { return kind == Kind::number; }
    // Where the chart places the line: a stamp that is no number counts as 0.
    std::int64_t or_zero() const { return value; }
};

// A stored value text read as a number: decimal digits with at most one "." and at least one
// digit, a "-" in front allowed, finite. Anything else is none ("1e3", "12,5", "1.2.3", "+5",
// " 5", "abc", the empty text), whatever the locale that stored it.
std::optional<double> stored_value(std::string_view text);

// A readable stored line's stamp and its values, each by stored_value; none where a field is
// missing or no number.
struct StoredValues {
    LineStamp stamp;
    std::optional<double> co2, humidity, signal;
};
// None for a line the stamp reader finds unreadable.
std::optional<StoredValues> read_stored_values(std::string_view line);

namespace detail {
LineStamp read_stamp_slowly(std::string_view line);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
// The value of eight decimal digits, or -1 when they are not all digits. The first digit is the
// lowest byte; each step joins neighbours (digit pairs, then fours, then the eight), none carrying.
inline std::int64_t eight_digits(const char* p) {
    std::uint64_t a;
    std::memcpy(&a, p, 8);
    constexpr std::uint64_t high = 0xF0F0F0F0F0F0F0F0, zeros = 0x3030303030303030;
    // Every byte 0x30..0x39: its high nibble is 3, and so it stays when 6 is added.
    if ((a & high) != zeros || ((a + 0x0606060606060606) & high) != zeros) return -1;
    std::uint64_t d = a - zeros;
    d = (d * 10 + (d >> 8)) & 0x00FF00FF00FF00FF;
    d = (d * 100 + (d >> 16)) & 0x0000FFFF0000FFFF;
    d = (d * 10000 + (d >> 32)) & 0xFFFFFFFF;
    return static_cast<std::int64_t>(d);
}
#endif
}  // namespace detail

namespace detail {
template <bool MayHoldNul>
[[gnu::always_inline]] inline LineStamp read_stamp(std::string_view line) {
    const std::size_t n = line.size();
    const std::size_t most = n < 18 ? n : 18;
    std::size_t i = 0;
    std::int64_t v = 0;
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    if (most >= 8) {
        const std::int64_t first = eight_digits(line.data());
        if (first >= 0) {
            v = first;
            i = 8;
        }
    }
#endif
    for (; i < most; ++i) {
        const unsigned d = static_cast<unsigned char>(line[i]) - '0';
        if (d > 9) break;
        v = v * 10 + d;
    }
    if (i > 0 && i < n && line[i] == ';') {
        // Field 1 runs to the next ";" when it holds no quote; field 2 starts right after it.
        const std::size_t from = i + 1;
        std::size_t k = from;
        while (k < n && line[k] != ';' && line[k] != '"' && line[k] != '\'') ++k;
        if (k > from && k + 1 < n && line[k] == ';' && line[k + 1] != ';' &&
            (!MayHoldNul || std::memchr(line.data(), '\0', n) == nullptr))
            return LineStamp{LineStamp::Kind::number, i <= 13, v};
    }
    return read_stamp_slowly(line);
}
}  // namespace detail

// The one stamp reader. Allocates nothing; the line as written by the append (decimal stamp, ";",
// a plain left text, ";") is read without the field split.
[[gnu::always_inline]] inline LineStamp read_stamp(std::string_view line) { return detail::read_stamp<true>(line); }
// The same for a line its reader has already seen to hold no NUL (the chart index's scan looks
// for them anyway).
[[gnu::always_inline]] inline LineStamp read_nul_free_stamp(std::string_view line) {
    return detail::read_stamp<false>(line);
}

}  // namespace aerolyn
