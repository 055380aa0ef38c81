// Whole-number conversion: one parser for the 32-bit and the 64-bit forms.
#include "base/convert.h"

#include <limits>
#include <string>

#include "base/error.h"
#include "base/text.h"

namespace aerolyn {

namespace {

// Signed is int32_t or int64_t; hex may fill every bit of it and is read as its signed value.
template <typename Signed>
std::optional<Signed> parse_whole(std::string_view s) {
    using Unsigned = std::make_unsigned_t<Signed>;
    // Only blanks are skipped, and only in front: a tab, or a space after the digits, makes the
    // text invalid.
    std::size_t i = 0;
    while (i < s.size() && s[i] == ' ') ++i;
    bool negative = false;
    // The sign comes before any hex prefix, so "-$10" is -16; a second sign fails later as a
    // non-digit.
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
        negative = s[i] == '-';
        ++i;
    }
    bool hex = false;
    if (i < s.size() && (s[i] == '$' || s[i] == 'x' || s[i] == 'X')) {
        hex = true;
        ++i;
    } else if (i + 1 < s.size() && s[i] == '0' && (s[i + 1] == 'x' || s[i + 1] == 'X')) {
        hex = true;
        i += 2;
    }
    // Rejects texts with no digits at all: empty, only spaces, a lone sign or a bare prefix such
    // as "0x".
    if (i >= s.size()) return std::nullopt;

    if (hex) {
        Unsigned v = 0;
        for (; i < s.size(); ++i) {
            int d = hex_digit(s[i]);
            if (d < 0) return std::nullopt;
            // Checked before the shift, which would otherwise push set bits off the top. The test
            // is on the value, not the digit count, so leading zeros do no harm.
            if (v > (std::numeric_limits<Unsigned>::max() >> 4)) return std::nullopt;
            v = static_cast<Unsigned>((v << 4) | static_cast<Unsigned>(d));
        }
        // Negation wraps in unsigned arithmetic: at 32 bits "$FFFFFFFF" reads as -1 and
        // "-$FFFFFFFF" as 1.
        if (negative) v = static_cast<Unsigned>(Unsigned{0} - v);
        return static_cast<Signed>(v);
    }

    // Accumulated as a magnitude so that the most negative value fits.
    const Unsigned limit = negative ? static_cast<Unsigned>(std::numeric_limits<Signed>::max()) + 1u
                                    : static_cast<Unsigned>(std::numeric_limits<Signed>::max());
    Unsigned v = 0;
    for (; i < s.size(); ++i) {
        char c = s[i];
        if (c < '0' || c > '9') return std::nullopt;
        Unsigned d = static_cast<Unsigned>(c - '0');
        // Tests v * 10 + d against the limit without computing it, as it could overflow. For int32
        // and v = 214748364, the digit 7 passes since (2147483647 - 7) / 10 is 214748364, but 8
        // gives 214748363 and fails; with a minus sign the limit is one higher and 8 passes.
        if (v > (limit - d) / 10) return std::nullopt;
        v = v * 10 + d;
    }
    if (negative) return static_cast<Signed>(Unsigned{0} - v);
    return static_cast<Signed>(v);
}

}  // namespace

std::optional<std::int32_t> try_str_to_int(std::string_view text) { return parse_whole<std::int32_t>(text); }

std::int32_t str_to_int(std::string_view text) {
    if (auto v = try_str_to_int(text)) return *v;
    throw Error("'" + std::string(text) + "' is not a valid integer value");
}

// A number out of range gives def as well, as "2147483648" does; it is not held at the nearest
// limit.
std::int32_t str_to_int_def(std::string_view text, std::int32_t def) { return try_str_to_int(text).value_or(def); }

std::optional<std::int64_t> try_str_to_int64(std::string_view text) { return parse_whole<std::int64_t>(text); }

std::int64_t str_to_int64_def(std::string_view text, std::int64_t def) {
    return try_str_to_int64(text).value_or(def);
}

}  // namespace aerolyn
