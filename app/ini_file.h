// The INI settings file, read and written key by key with the behaviour of the Windows
// private-profile functions: a read gives a default when file, section or key is missing and at
// most 2047 characters; a write creates file and section when missing, keeps every other line as
// it was, and goes to disk at once (atomic replace). Names compare without regard to case.
#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace aerolyn {

inline constexpr std::size_t IniValueMax = 2047;

// Pure forms over the file's text, for tests and fuzzers.
std::optional<std::string> ini_lookup(std::string_view text, std::string_view section, std::string_view key);
std::string ini_assign(std::string_view text, std::string_view section, std::string_view key, std::string_view value);

class IniFile {
public:
    explicit IniFile(std::filesystem::path path);
    const std::filesystem::path& path() const { return path_; }

    std::string read_string(std::string_view section, std::string_view key, std::string_view def) const;
    // Throws Error("Unable to write to <path>") when the key cannot be written.
    void write_string(std::string_view section, std::string_view key, std::string_view value);

private:
    std::filesystem::path path_;
};

}  // namespace aerolyn
