// Whole-number conversion of texts: the strict form, the form with a default, and the 64-bit form
// used for time stamps. Pure functions over strings, so tests and fuzzers need nothing else.
#pragma once
#include <cstdint>
#include <optional>
#include <string_view>

namespace aerolyn {

// Leading spaces, at most one sign, then decimal digits or "$", "x", "X", "0x", "0X" and hex digits;
// nothing after the digits. Decimal must fit int32; hex may use all 32 bits (signed value).
std::optional<std::int32_t> try_str_to_int(std::string_view text);

// Throws Error("'<text>' is not a valid integer value").
std::int32_t str_to_int(std::string_view text);

std::int32_t str_to_int_def(std::string_view text, std::int32_t def);

// The same rule at 64 bits (hex may use all 64 bits), for time stamps past 2038.
std::optional<std::int64_t> try_str_to_int64(std::string_view text);
std::int64_t str_to_int64_def(std::string_view text, std::int64_t def);

}  // namespace aerolyn
