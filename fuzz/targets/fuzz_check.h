// What a fuzz target does when a property fails: print the case and abort, so libFuzzer keeps the
// input as a crash. Also the scratch folder the targets that touch files work in.
#pragma once
#include <stdlib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

namespace aerolyn::fuzz {

inline std::string printable(std::string_view s) {
    std::string out;
    for (unsigned char c : s) {
        if (c >= 0x20 && c < 0x7f && c != '\\') {
            out += static_cast<char>(c);
        } else {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02x", c);
            out += buf;
        }
    }
    return out;
}

// A message as what() gives it: a C string, so it ends at the text's first NUL.
inline bool same_message(const char* what, const std::string& message) {
    return std::string_view(what) == std::string_view(message).substr(0, message.find('\0'));
}

// A fresh folder under the system's temporary folder, removed when the fuzzer exits.
inline std::filesystem::path scratch_folder(const std::string& name) {
    static std::filesystem::path made;
    std::string tmpl = (std::filesystem::temp_directory_path() / ("aerolyn-fuzz-" + name + "-XXXXXX")).string();
    if (!::mkdtemp(tmpl.data())) std::abort();
    made = tmpl;
    std::atexit([] {
        std::error_code ec;
        std::filesystem::remove_all(made, ec);
    });
    return made;
}

[[noreturn]] inline void fail(const char* what, std::string_view detail = {}) {
    std::fprintf(stderr, "property failed: %s\n  %s\n", what, printable(detail).c_str());
    std::abort();
}

}  // namespace aerolyn::fuzz

#define FUZZ_CHECK(cond, detail)                              \
    do {                                                      \
        if (!(cond)) ::aerolyn::fuzz::fail(#cond, (detail));  \
    } while (0)
