// Our INI reader and writer: defaults for what is missing, values cut at 2047 characters, writes
// that keep every other line.
#include "settings/ini_file.h"

#include <cerrno>
#include <vector>

#include "base/error.h"
#include "base/file_io.h"
#include "base/text.h"

namespace aerolyn {

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t'; }

std::string_view trim(std::string_view s) {
    while (!s.empty() && is_blank(s.front())) s.remove_prefix(1);
    while (!s.empty() && (is_blank(s.back()) || s.back() == '\r' || s.back() == '\n')) s.remove_suffix(1);
    return s;
}

// One line of the file with its own line end, so unchanged lines are written back byte for byte.
struct Line {
    std::string_view body, end;
};

// A byte-order mark from a Windows editor is kept in the file but is no part of the first line's
// text; it is put back in front of whatever the first line becomes.
constexpr std::string_view Bom = "\xEF\xBB\xBF";

// A NUL byte (a power cut's zeros, an editor's slip) ends a line as a line end does, so the keys
// after it are read, and is written back as it was.
constexpr std::string_view LineEnds{"\r\n\0", 3};

std::vector<Line> split_keeping_ends(std::string_view text) {
    std::vector<Line> lines;
    std::size_t start = text.substr(0, Bom.size()) == Bom ? Bom.size() : 0;
    while (start < text.size()) {
        std::size_t end = text.find_first_of(LineEnds, start);
        if (end == std::string_view::npos) {
            lines.push_back({text.substr(start), {}});
            break;
        }
        std::size_t next = end + 1;
        if (text[end] == '\r' && next < text.size() && text[next] == '\n') ++next;
        lines.push_back({text.substr(start, end - start), text.substr(end, next - end)});
        start = next;
    }
    return lines;
}

enum class Kind { other, section, key };

struct Parsed {
    Kind kind = Kind::other;
    std::string_view name, value;
};

Parsed parse_line(std::string_view body) {
    std::string_view s = trim(body);
    if (s.empty() || s.front() == ';') return {};
    if (s.front() == '[') {
        auto close = s.find(']');
        if (close == std::string_view::npos) return {};
        return {Kind::section, trim(s.substr(1, close - 1)), {}};
    }
    auto eq = s.find('=');
    if (eq == std::string_view::npos) return {};
    return {Kind::key, trim(s.substr(0, eq)), trim(s.substr(eq + 1))};
}

std::string_view unquote(std::string_view v) {
    if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front()) return v.substr(1, v.size() - 2);
    return v;
}

// The text that reads back as value: quoted when blanks around it or quotes would be lost.
std::string stored_form(std::string_view value) {
    std::string v(value);
    // A line end would split the file's line and could add keys or sections of its own.
    for (auto& c : v)
        if (LineEnds.find(c) != std::string_view::npos) c = ' ';
    bool needs_quotes = !v.empty() && (is_blank(v.front()) || is_blank(v.back()) || unquote(v).size() != v.size());
    return needs_quotes ? "\"" + v + "\"" : v;
}

}  // namespace

std::optional<std::string> ini_lookup(std::string_view text, std::string_view section, std::string_view key) {
    bool in_section = false, seen_section = false;
    for (const Line& line : split_keeping_ends(text)) {
        Parsed p = parse_line(line.body);
        if (p.kind == Kind::section) {
            // Only the first section of that name counts, as only its keys are ever written.
            if (seen_section) return std::nullopt;
            in_section = seen_section = same_text_ignoring_case(p.name, section);
        } else if (p.kind == Kind::key && in_section && same_text_ignoring_case(p.name, key)) {
            std::string_view v = unquote(p.value);
            return std::string(v.substr(0, IniValueMax));
        }
    }
    return std::nullopt;
}

std::string ini_assign(std::string_view text, std::string_view section, std::string_view key, std::string_view value) {
    const std::vector<Line> lines = split_keeping_ends(text);
    const std::string new_line = std::string(key) + "=" + stored_form(value);

    // Find the first section of that name, its key, and the last key or other content line in it.
    std::size_t section_at = lines.size(), key_at = lines.size(), insert_after = lines.size(), next_at = lines.size();
    for (std::size_t i = 0; i < lines.size(); ++i) {
        Parsed p = parse_line(lines[i].body);
        if (p.kind == Kind::section) {
            if (section_at != lines.size()) {
                next_at = i;
                break;
            }
            if (same_text_ignoring_case(p.name, section)) section_at = insert_after = i;
        } else if (section_at != lines.size()) {
            if (p.kind == Kind::key && same_text_ignoring_case(p.name, key)) {
                key_at = i;
                break;
            }
            if (!trim(lines[i].body).empty()) insert_after = i;
        }
    }

    // Comments right above the next section's header are that section's: a new key goes before them.
    if (key_at == lines.size() && next_at != lines.size()) {
        auto is_comment = [&](std::size_t i) {
            const std::string_view s = trim(lines[i].body);
            return !s.empty() && s.front() == ';';
        };
        std::size_t first_comment = next_at;
        while (first_comment > section_at + 1 && is_comment(first_comment - 1)) --first_comment;
        if (first_comment < next_at) {
            insert_after = section_at;
            for (std::size_t i = section_at + 1; i < first_comment; ++i)
                if (!trim(lines[i].body).empty()) insert_after = i;
        }
    }

    std::string out;
    out.reserve(text.size() + new_line.size() + section.size() + 8);
    if (text.substr(0, Bom.size()) == Bom) out += Bom;
    const std::size_t bom_size = out.size();
    auto put = [&](const Line& l) {
        out += l.body;
        out += l.end;
    };
    auto put_new = [&](std::string_view body) {
        if (out.size() > bom_size && out.back() != '\n' && out.back() != '\r') out += "\r\n";
        out += body;
        out += "\r\n";
    };

    if (section_at == lines.size()) {
        for (const Line& l : lines) put(l);
        if (!lines.empty() && !trim(lines.back().body).empty()) put_new("");
        std::string header(1, '[');
        header += section;
        header += ']';
        put_new(header);
        put_new(new_line);
        return out;
    }
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i == key_at) {
            out += new_line;
            out += lines[i].end.empty() ? std::string_view("\r\n") : lines[i].end;
            continue;
        }
        put(lines[i]);
        if (key_at == lines.size() && i == insert_after) put_new(new_line);
    }
    return out;
}

std::vector<std::string> ini_sections(std::string_view text) {
    std::vector<std::string> names;
    for (const Line& line : split_keeping_ends(text)) {
        Parsed p = parse_line(line.body);
        if (p.kind != Kind::section) continue;
        bool seen = false;
        for (const std::string& n : names) seen = seen || same_text_ignoring_case(n, p.name);
        if (!seen) names.emplace_back(p.name);
    }
    return names;
}

std::string ini_remove_section(std::string_view text, std::string_view section) {
    const std::vector<Line> lines = split_keeping_ends(text);
    std::size_t from = lines.size(), to = lines.size();
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (parse_line(lines[i].body).kind != Kind::section) continue;
        if (from != lines.size()) {
            to = i;
            break;
        }
        if (same_text_ignoring_case(parse_line(lines[i].body).name, section)) from = i;
    }
    if (from == lines.size()) return std::string(text);
    if (to != lines.size())
        while (to > from + 1) {
            const std::string_view s = trim(lines[to - 1].body);
            if (s.empty() || s.front() != ';') break;
            --to;
        }
    std::string out;
    if (text.substr(0, Bom.size()) == Bom) out += Bom;
    for (std::size_t i = 0; i < lines.size(); ++i)
        if (i < from || i >= to) {
            out += lines[i].body;
            out += lines[i].end;
        }
    return out;
}

IniFile::IniFile(std::filesystem::path path) : path_(std::move(path)) {}

std::string IniFile::read_text() const {
    std::string text;
    try {
        text = read_file(path_);
    } catch (const IoError& e) {
        // Only a file that is not there reads as empty: one that cannot be read (EACCES, EIO)
        // must not load as defaults that the next save writes over it.
        if (e.code() == ENOENT || e.code() == ENOTDIR) return {};
        throw;
    }
    return text;
}

std::string IniFile::read_string(std::string_view section, std::string_view key, std::string_view def) const {
    return ini_lookup(read_text(), section, key).value_or(std::string(def));
}

bool IniFile::holds_single_byte_text() const {
    try {
        return !is_utf8(read_file(path_));
    } catch (const IoError&) {
        return false;
    }
}

void IniFile::recode_latin1_to_utf8() {
    std::error_code ec;
    if (!file_exists(path_)) return;
    try {
        const std::string text = read_file(path_);
        if (is_utf8(text)) return;
        std::string out;
        for (const Line& line : split_keeping_ends(text)) {
            out += is_utf8(line.body) ? std::string(line.body) : latin1_to_utf8(line.body);
            out += line.end;
        }
        if (text.substr(0, Bom.size()) == Bom) out.insert(0, Bom);
        write_file_atomic(path_, out, Flush::yes, NewFile::by_umask, Links::follow);
    } catch (const IoError&) {
        std::filesystem::path full = std::filesystem::absolute(path_, ec);
        throw Error("Unable to write to " + (ec ? path_ : full.lexically_normal()).string());
    }
}

void IniFile::write_string(std::string_view section, std::string_view key, std::string_view value) {
    std::error_code ec;
    const bool exists = file_exists(path_);
    try {
        // A file that exists but cannot be read must not be replaced by one key alone.
        std::string text = exists ? read_file(path_) : std::string();
        // It holds the device id and may hold the MQTT password: a new file is its owner's alone.
        write_file_atomic(path_, ini_assign(text, section, key, value), Flush::yes, NewFile::owner_only, Links::follow);
    } catch (const IoError&) {
        std::filesystem::path full = std::filesystem::absolute(path_, ec);
        throw Error("Unable to write to " + (ec ? path_ : full.lexically_normal()).string());
    }
}

void IniFile::remove_section(std::string_view section) {
    std::error_code ec;
    try {
        const std::string text = read_file(path_);
        const std::string out = ini_remove_section(text, section);
        if (out != text) write_file_atomic(path_, out, Flush::yes, NewFile::owner_only, Links::follow);
    } catch (const IoError& e) {
        if (e.code() == ENOENT) return;  // no file, no section
        std::filesystem::path full = std::filesystem::absolute(path_, ec);
        throw Error("Unable to write to " + (ec ? path_ : full.lexically_normal()).string());
    }
}

}  // namespace aerolyn
