// The INI settings file, read and written key by key: a read gives a default when file, section
// or key is missing and at most 2047 characters; a write creates file and section when missing, keeps every other line as
// it was, and goes to disk at once (atomic replace). Names compare without regard to case.
#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace aerolyn {

inline constexpr std::size_t IniValueMax = 2047;

// Pure forms over the file's text, for tests and fuzzers.
std::optional<std::string> ini_lookup(std::string_view text, std::string_view section, std::string_view key);
std::string ini_assign(std::string_view text, std::string_view section, std::string_view key, std::string_view value);
// The names of the file's sections in their order, each once (the first of a name counts).
std::vector<std::string> ini_sections(std::string_view text);
// The text without the first section of that name: its header and every line up to the next
// section's, except comments right above that header, which are the next section's. Every other
// line stays as it was; a text without the section is returned unchanged.
std::string ini_remove_section(std::string_view text, std::string_view section);

class IniFile {
public:
    explicit IniFile(std::filesystem::path path);
    const std::filesystem::path& path() const { return path_; }

    std::string read_string(std::string_view section, std::string_view key, std::string_view def) const;
    // The file's text up to its first NUL; empty when there is no file. Throws IoError when it is
    // there but cannot be read.
    std::string read_text() const;
    // Throws Error("Unable to write to <path>") when the key cannot be written.
    void write_string(std::string_view section, std::string_view key, std::string_view value);
    // Throws Error("Unable to write to <path>") when the file cannot be rewritten.
    void remove_section(std::string_view section);

    // Whether the file holds bytes that are no UTF-8: a file from a single-byte code page.
    bool holds_single_byte_text() const;
    // Rewrites such a file as UTF-8: each line that is no UTF-8 taken as Latin-1, the others kept.
    // A UTF-8 or missing file stays as it is.
    // Throws Error("Unable to write to <path>").
    void recode_latin1_to_utf8();

private:
    std::filesystem::path path_;
};

}  // namespace aerolyn
