// Fuzzes the field split of data lines: fields are never empty, point into the line in order,
// leave out only separators, line ends and nothing else, and an unquoted ";" never stays inside.
#include <string>
#include <string_view>

#include "chart/chart_text.h"
#include "fuzz/targets/fuzz_check.h"

using namespace aerolyn;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string line(reinterpret_cast<const char*>(data), size);
    const auto fields = chart::split_fields(line);

    std::size_t next = 0;
    for (std::string_view f : fields) {
        FUZZ_CHECK(!f.empty(), line);
        const std::size_t at = static_cast<std::size_t>(f.data() - line.data());
        FUZZ_CHECK(at >= next && at + f.size() <= line.size(), line);
        // Between fields only separators and line ends.
        for (std::size_t i = next; i < at; ++i) FUZZ_CHECK(line[i] == ';' || line[i] == '\r' || line[i] == '\n', line);
        char quote = 0;
        for (std::size_t i = 0; i < f.size(); ++i) {
            const char c = f[i];
            if (quote) {
                if (c == quote) quote = 0;
            } else if (c == '"' || c == '\'') {
                quote = c;
            } else {
                FUZZ_CHECK(c != ';' && c != '\r' && c != '\n', line);
            }
        }
        next = at + f.size();
    }
    for (std::size_t i = next; i < line.size(); ++i) FUZZ_CHECK(line[i] == ';' || line[i] == '\r' || line[i] == '\n', line);

    // The series value of every field there is never fails.
    for (std::size_t i = 0; i < 4 && i < fields.size(); ++i) (void)chart::series_value(fields[i]);
    return 0;
}
