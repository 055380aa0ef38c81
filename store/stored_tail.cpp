// The data file's end, read once, cut at its first whole line.
#include "store/stored_tail.h"

#include "base/file_io.h"

namespace aerolyn {

StoredTail stored_tail(const fs::path& data_file, std::uint64_t bytes) {
    const ReadFile file(data_file);
    const std::uint64_t size = file.identity().size;
    const std::uint64_t from = size > bytes ? size - bytes : 0;
    StoredTail tail;
    tail.text.resize(static_cast<std::size_t>(size - from));
    tail.text.resize(file.read_at(from, tail.text.data(), tail.text.size()));
    tail.whole = from == 0;
    if (!tail.whole) {
        const std::size_t cut = tail.text.find('\n');
        tail.text.erase(0, cut == std::string::npos ? tail.text.size() : cut + 1);
    }
    return tail;
}

}  // namespace aerolyn
