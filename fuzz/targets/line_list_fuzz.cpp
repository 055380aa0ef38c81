// Fuzzes the line-list reader: the lines hold no line end and no NUL, the text before the first NUL
// is all that counts, and writing the lines and reading them back gives the same lines.
#include <string>
#include <string_view>

#include "base/file_io.h"
#include "fuzz/targets/fuzz_check.h"

using namespace aerolyn;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const auto lines = split_lines(text);
    const std::string_view before_nul = std::string_view(text).substr(0, text.find('\0'));

    std::size_t ends = 0;
    for (std::size_t i = 0; i < before_nul.size(); ++i) {
        if (before_nul[i] == '\n' || (before_nul[i] == '\r' && (i + 1 == before_nul.size() || before_nul[i + 1] != '\n')))
            ++ends;
    }
    const bool open_last = !before_nul.empty() && before_nul.back() != '\n' && before_nul.back() != '\r';
    FUZZ_CHECK(lines.size() == ends + (open_last ? 1 : 0), text);

    std::size_t bytes = 0;
    for (const auto& l : lines) {
        FUZZ_CHECK(l.find_first_of(std::string_view("\r\n\0", 3)) == std::string::npos, l);
        bytes += l.size();
    }
    FUZZ_CHECK(bytes <= before_nul.size(), text);

    const std::string joined = join_lines(lines);
    FUZZ_CHECK(split_lines(joined) == lines, text);
    FUZZ_CHECK(split_lines(before_nul) == lines, text);
    return 0;
}
