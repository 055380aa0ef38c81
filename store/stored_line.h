// The stored line of the data file, "stamp;left;right;rssi" CR LF: how a reading is written, and
// how its readers (the append, the trim, the chart index and the chart builder) take it apart.
// Pure functions over texts; the readers of the stamp allocate nothing.
#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/decided_reading.h"

namespace aerolyn {

// The three received texts of a reading as they are stored.
using StoredTexts = ReadingTexts;

// A received text made safe for one field: CR, LF, ";" and NUL become blanks, so the line keeps
// its four fields whatever was sent.
std::string field_text(std::string_view received);

// Appends one whole line: the stamp in decimal, the three texts, CR LF.
void append_stored_line(std::string& out, std::int64_t stamp, const StoredTexts& texts);
std::string format_stored_line(std::int64_t stamp, const StoredTexts& texts);

// Cuts a line (without its line end) into fields at ";": a double quote or apostrophe opens a
// stretch up to the same character in which ";" is ordinary; empty fields are dropped. The views
// point into line.
std::vector<std::string_view> split_fields(std::string_view line);
// The first out.size() fields of that split, without allocating; returns how many there were.
std::size_t split_fields(std::string_view line, std::span<std::string_view> out);

// The first field of that split without building the others; none when the line has no field.
std::optional<std::string_view> first_field(std::string_view line);

// Field 0 read as a 64-bit whole number (leading blanks, sign, decimal or "$"/"0x" hex); none when
// the line has no field or the field is no number.
std::optional<std::int64_t> read_stamp(std::string_view line);

// The stamp as the daily trim takes it: the text before the first ";", only when it has 1 to 13
// characters; none otherwise (the line is then not examined).
std::optional<std::string_view> leading_stamp_text(std::string_view line);

}  // namespace aerolyn
