// Fuzzes the whole-number conversion (32 and 64 bits) against a plain restatement of its rule:
// blanks, one sign, decimal digits or a hex prefix and hex digits, nothing after.
#include <cstdint>
#include <optional>
#include <string>

#include "base/convert.h"
#include "base/error.h"
#include "fuzz/targets/fuzz_check.h"

using namespace aerolyn;

namespace {

// Wide enough to hold 2^64 and any 20-digit decimal, so the arithmetic below can't overflow before
// the range is checked.
__extension__ typedef unsigned __int128 U128;

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

template <typename Signed>
std::optional<Signed> reference(const std::string& s) {
    constexpr int bits = sizeof(Signed) * 8;
    // Only spaces are skipped; a leading tab stays and fails as a digit. Empty or all-blank text
    // has no value.
    std::size_t i = s.find_first_not_of(' ');
    if (i == std::string::npos) return std::nullopt;
    bool negative = false;
    // The index moves past either sign, so a second sign is left among the digits and refused.
    if (s[i] == '+' || s[i] == '-') negative = s[i++] == '-';
    bool hex = false;
    if (s.compare(i, 2, "0x") == 0 || s.compare(i, 2, "0X") == 0) {
        hex = true;
        i += 2;
    } else if (i < s.size() && (s[i] == '$' || s[i] == 'x' || s[i] == 'X')) {
        hex = true;
        i += 1;
    }
    std::string digits = s.substr(std::min(i, s.size()));
    if (digits.empty()) return std::nullopt;
    for (char c : digits)
        if (hex ? hex_value(c) < 0 : (c < '0' || c > '9')) return std::nullopt;
    // Leading zeros don't count towards the length limits; one digit is kept, so "000" becomes "0"
    // and "007" becomes "7".
    digits.erase(0, std::min(digits.find_first_not_of('0'), digits.size() - 1));
    if (hex) {
        if (digits.size() > static_cast<std::size_t>(bits / 4)) return std::nullopt;
        U128 v = 0;
        for (char c : digits) v = v * 16 + static_cast<unsigned>(hex_value(c));
        // Negation wraps within the width: at 32 bits "-$1" gives 2^32 - 1, which reads as -1, and
        // "-$FFFFFFFF" gives 1. For "-$0" the result is 2^32, which the mask below brings back to
        // 0.
        if (negative) v = (U128(1) << bits) - v;
        v &= (U128(1) << bits) - 1;
        // The bits read as a signed value.
        return static_cast<Signed>(static_cast<std::make_unsigned_t<Signed>>(v));
    }
    if (digits.size() > 20) return std::nullopt;
    U128 v = 0;
    for (char c : digits) v = v * 10 + static_cast<unsigned>(c - '0');
    const U128 max = (U128(1) << (bits - 1)) - 1;
    // The negative side reaches one further: at 32 bits "-2147483648" is accepted and "2147483648"
    // is not.
    if (v > max + (negative ? 1 : 0)) return std::nullopt;
    const __int128 signed_v = negative ? -static_cast<__int128>(v) : static_cast<__int128>(v);
    return static_cast<Signed>(signed_v);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);

    const auto got32 = try_str_to_int(text);
    FUZZ_CHECK(got32 == reference<std::int32_t>(text), text);
    const auto got64 = try_str_to_int64(text);
    FUZZ_CHECK(got64 == reference<std::int64_t>(text), text);

    // The fallback may appear only where the optional form found no value.
    FUZZ_CHECK(str_to_int_def(text, 12345) == got32.value_or(12345), text);
    FUZZ_CHECK(str_to_int64_def(text, -7) == got64.value_or(-7), text);
    try {
        const std::int32_t v = str_to_int(text);
        // Returning requires a value in got32 and throwing requires none, so the two forms must
        // accept the same texts.
        FUZZ_CHECK(got32 && v == *got32, text);
    } catch (const Error& e) {
        FUZZ_CHECK(!got32, text);
        FUZZ_CHECK(aerolyn::fuzz::same_message(e.what(), "'" + text + "' is not a valid integer value"), e.what());
    }
    return 0;
}
