// The file layer stays the one seam: no source of the product outside base/file_io.cpp calls the
// system, std::filesystem or Qt on a file itself, so the fault hook sees every call. Reads of
// /proc (the process's own figures) are no files of the program's and are let through.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Scans the product's source text with one regular expression and fails when a line makes a file
// call of its own. The line filter drops comments, lets /proc lines through and returns each hit
// with its line number. One test feeds that filter single lines whose verdict is known, which
// checks the pattern itself; the other walks the source folders and gathers the hits into one
// string that must stay empty. The check is purely textual: a call is found by its spelling within
// one line, not by what the name resolves to.
const std::regex& poisoned() {
    // A plain system call counts only with a global ::, so the character before the colons must
    // not be a letter, digit, underscore, dot or >. Thus (::stat( matches, while file_call::stat(
    // and SlabPool::unlink( do not.
    static const std::regex calls(
        R"((std::filesystem|\bfs)::(exists|is_directory|is_regular_file|is_symlink|file_size|remove|remove_all|)"
        R"(create_directory|create_directories|create_symlink|rename|copy|copy_file|directory_iterator|)"
        R"(recursive_directory_iterator|permissions|status|symlink_status|last_write_time|resize_file)\b)"
        R"(|(^|[^A-Za-z0-9_.>])::(open|openat|stat|lstat|unlink|unlinkat|mkdir|rmdir|chmod|rename|renameat2|)"
        R"(opendir|access|truncate|link|symlink)\s*\()"
        R"(|\bfopen\s*\(|\bstd::(i|o|)fstream\b|\bQ(File|Dir|FileInfo|SaveFile|TemporaryFile)\b)");
    return calls;
}

// The lines of text that make a file call of their own, as "line: text".
std::vector<std::string> offending_lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    std::string line;
    // The count advances in the loop header, so lines passed over with continue are numbered too.
    for (int n = 1; std::getline(in, line); ++n) {
        const auto code_start = line.find_first_not_of(" \t");
        if (code_start == std::string::npos || line.compare(code_start, 2, "//") == 0) continue;
        const std::string code = line.substr(0, line.find("//"));
        // The exemption covers the whole line, whatever else stands on it, and needs the path as a
        // literal that begins with /proc/.
        if (code.find("\"/proc/") != std::string::npos) continue;
        if (std::regex_search(code, poisoned())) out.push_back(std::to_string(n) + ": " + line);
    }
    return out;
}

TEST(file_seam, the_check_catches_each_kind_of_call_and_lets_the_rest_be) {
    struct Case {
        const char* code;
        bool caught;
    };
    const Case cases[] = {
        {"if (fs::exists(p, ec)) return;", true},
        {"std::filesystem::remove(file, ec);", true},
        {"for (fs::directory_iterator it(dir, ec), end; it != end; ++it) {", true},
        {"const auto n = std::filesystem::file_size(data, ec);", true},
        {"if (::stat(dir.c_str(), &st) != 0) return {};", true},
        {"::mkdir(dir.c_str(), 0755);", true},
        {"if (::chmod(f.c_str(), 0600) == 0) {}", true},
        {"    QFile page(path);", true},
        {"std::ifstream in(path);", true},
        {"fs::path p = dir / name;", false},
        {"const fs::path full = fs::absolute(p, ec);", false},
        {"if (file_exists(p)) return;", false},
        {"if (file_call::stat(dir, st) != 0) return {};", false},
        {"void SlabPool::unlink(Slab* s) noexcept {", false},
        {"if (::fstat(STDERR_FILENO, &st) != 0) return false;", false},
        {"std::ifstream stat(\"/proc/stat\");", false},
        {"// fs::exists once stood here", false},
        {"int x = 1;  // not ::stat( here", false},
    };
    for (const Case& c : cases) EXPECT_EQ(!offending_lines(c.code).empty(), c.caught) << c.code;
}

TEST(file_seam, no_product_source_outside_the_file_layer_calls_the_file_system_itself) {
    const fs::path root = AEROLYN_SOURCE_DIR;
    const char* const product[] = {"base", "settings", "state", "http", "intake", "store",
                                   "chart", "core", "mqtt", "ui", "server"};
    std::size_t sources = 0;
    std::string found;
    for (const char* folder : product) {
        for (const auto& entry : fs::recursive_directory_iterator(root / folder)) {
            const fs::path& p = entry.path();
            if (!entry.is_regular_file() || (p.extension() != ".cpp" && p.extension() != ".h")) continue;
            if (p == root / "base" / "file_io.cpp") continue;
            ++sources;
            std::ifstream in(p, std::ios::binary);
            std::stringstream text;
            // Inserting an empty file sets the fail bit, which does no harm because the stream is
            // new for each file.
            text << in.rdbuf();
            for (const auto& line : offending_lines(text.str()))
                found += fs::relative(p, root).string() + ":" + line + "\n";
        }
    }
    // With no sources scanned the next check would pass on an empty string, so at least 101 files
    // must have been read.
    EXPECT_GT(sources, 100u) << "the product's sources were not found under " << root;
    EXPECT_EQ(found, "") << "file calls past the file layer (base/file_io.h has one for each):\n" << found;
}

}  // namespace
