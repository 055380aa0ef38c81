// MimeTable: file extension (with its ".", lower case) to content type. The built-in list first,
// then the system's registered types from a mime.types file. Filled once, read-only afterwards.
#pragma once
#include <filesystem>
#include <string>
#include <string_view>
#include <unordered_map>

namespace aerolyn {

class MimeTable {
public:
    // The built-in list only.
    MimeTable();
    // Lays the registrations of a mime.types file over the built-in list. A file that cannot be
    // read adds none, and why is kept for problem().
    void add_system_types(const std::filesystem::path& mime_types);
    static MimeTable create(const std::filesystem::path& mime_types = "/etc/mime.types");

    // Lookup of an extension (with its "."), without regard to case; empty when absent.
    std::string find(std::string_view extension) const;
    std::size_t size() const { return map_.size(); }
    // Why the system's types could not be read, with the file's path; empty when they were.
    const std::string& problem() const { return problem_; }

private:
    std::unordered_map<std::string, std::string> map_;
    std::string problem_;
};

// The content type for a file name: its extension from the last "." (when no "\", "/" or ":"
// follows it), lower-cased, looked up; "application/octet-stream" when absent. Never empty.
std::string GetMIMEType(const MimeTable& table, std::string_view file_name);

}  // namespace aerolyn
