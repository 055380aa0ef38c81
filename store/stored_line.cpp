// The stored line's writer and readers.
#include "store/stored_line.h"

#include <array>
#include <charconv>
#include <cmath>

#include "base/convert.h"

namespace aerolyn {

namespace {

// Only what this call appends is changed, from the old end of out onwards, so the separators and
// lines already in the buffer stay. Each replaced character becomes one space, so the text keeps
// its length.
void append_field(std::string& out, std::string_view received) {
    const std::size_t from = out.size();
    out.append(received);
    for (std::size_t i = from; i < out.size(); ++i) {
        char& c = out[i];
        if (c == '\r' || c == '\n' || c == ';' || c == '\0') c = ' ';
    }
}

// The end of the field that starts at pos (quotes keep ";" inside).
std::size_t field_end(std::string_view line, std::size_t pos) {
    // Returns the index of the separator, or the line's size when there is none. For "a;b";c with
    // its quotes, pos 0 gives 5, the second semicolon. An unclosed quote runs to the end of the
    // line, line ends included.
    const std::size_t n = line.size();
    while (pos < n && line[pos] != ';' && line[pos] != '\r' && line[pos] != '\n') {
        const char c = line[pos++];
        if (c == '"' || c == '\'') {
            while (pos < n && line[pos] != c) ++pos;
            if (pos < n) ++pos;  // the closing quote stays in the field
        }
    }
    return pos;
}

// Calls take(field) for each non-empty field in order while it returns true.
template <class Take>
void for_each_field(std::string_view line, Take take) {
    // Empty fields are skipped, not counted: 1;;3 gives two fields, and 3 moves up to index 1.
    const std::size_t n = line.size();
    std::size_t pos = 0;
    while (pos < n) {
        while (pos < n && (line[pos] == '\r' || line[pos] == '\n')) ++pos;
        const std::size_t start = pos;
        pos = field_end(line, pos);
        if (pos > start && !take(line.substr(start, pos - start))) return;
        if (pos < n) ++pos;
    }
}

}  // namespace

// The texts should not be empty, as the reader skips empty fields: with left empty, right would be
// read as co2. append_readings leaves such readings out.
void append_stored_line(std::string& out, std::int64_t stamp, const StoredTexts& texts) {
    out += std::to_string(stamp);
    out += ';';
    append_field(out, texts.left);
    out += ';';
    append_field(out, texts.right);
    out += ';';
    append_field(out, texts.rssi);
    out += "\r\n";
}

std::string format_stored_line(std::int64_t stamp, const StoredTexts& texts) {
    std::string line;
    // Three semicolons and CR LF take 5 of the 24, which leaves 19 for the stamp.
    line.reserve(24 + texts.left.size() + texts.right.size() + texts.rssi.size());
    append_stored_line(line, stamp, texts);
    return line;
}

// The views point into line, so its characters must outlive them.
std::vector<std::string_view> split_fields(std::string_view line) {
    std::vector<std::string_view> fields;
    for_each_field(line, [&](std::string_view f) {
        fields.push_back(f);
        return true;
    });
    return fields;
}

// Stops once out is full; entries past the returned count keep what they held.
std::size_t split_fields(std::string_view line, std::span<std::string_view> out) {
    std::size_t count = 0;
    if (out.empty()) return 0;
    for_each_field(line, [&](std::string_view f) {
        out[count++] = f;
        return count < out.size();
    });
    return count;
}

// The characters are checked first because from_chars alone would also take inf, nan and 1e5. A
// space or a plus sign makes the text unreadable too.
std::optional<double> stored_value(std::string_view text) {
    std::string_view digits = text;
    if (!digits.empty() && digits.front() == '-') digits.remove_prefix(1);
    std::size_t points = 0, figures = 0;
    for (char c : digits) {
        if (c == '.') ++points;
        else if (c >= '0' && c <= '9') ++figures;
        else return std::nullopt;
    }
    if (figures == 0 || points > 1) return std::nullopt;
    double v = 0;
    // "0950" is 950: the sensor's text means the decimal number.
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(v)) return std::nullopt;
    return v;
}

// Only an unreadable stamp rejects the line; a bad value leaves just its own member empty.
std::optional<StoredValues> read_stored_values(std::string_view line) {
    StoredValues values;
    values.stamp = read_stamp(line);
    if (!values.stamp.readable()) return std::nullopt;
    std::array<std::string_view, 4> f;
    const std::size_t n = split_fields(line, f);
    values.co2 = stored_value(f[1]);
    values.humidity = stored_value(f[2]);
    if (n > 3) values.signal = stored_value(f[3]);
    return values;
}

LineStamp detail::read_stamp_slowly(std::string_view line) {
    if (line.find('\0') != std::string_view::npos) return {};
    std::array<std::string_view, 3> fields;
    // Three fields also mean that a separator follows the first, which keeps the index
    // line[text.size()] below inside the line.
    if (split_fields(line, fields) < 3) return {};
    const std::string_view text = fields[0];
    LineStamp stamp;
    if (const auto v = try_str_to_int64(text)) {
        stamp.kind = LineStamp::Kind::number;
        stamp.value = *v;
        // A number holds no quote, so its field ends at the first ";" when one follows it.
        stamp.leading = text.data() == line.data() && text.size() <= 13 && line[text.size()] == ';';
    } else {
        stamp.kind = LineStamp::Kind::no_number;
    }
    return stamp;
}

}  // namespace aerolyn
