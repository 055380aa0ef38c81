// The last line of the data file that reads as a reading.
#include "core/latest_stored.h"

#include "base/clock.h"
#include "base/file_io.h"
#include "base/line_list.h"
#include "store/stored_line.h"

namespace aerolyn {

std::optional<StoredLatest> latest_stored(const std::vector<std::string>& lines) {
    for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
        const std::optional<StoredValues> v = read_stored_values(*it);
        if (!v || !v->stamp.is_number() || !v->co2 || !v->humidity) continue;
        StoredLatest latest;
        latest.stamp = v->stamp.value;
        latest.utc_ms = utc_ms_of_local(civil_from_stamp(v->stamp.value));
        latest.co2 = static_cast<float>(*v->co2);
        latest.humidity = static_cast<float>(*v->humidity);
        latest.signal = v->signal;
        return latest;
    }
    return std::nullopt;
}

std::optional<StoredLatest> latest_stored_in(const fs::path& data_file) {
    // A few KB hold the last lines of any sane file; each room's start reads this, so the larger
    // tail and then the whole text only when the smaller held no reading.
    constexpr std::uint64_t tails[] = {4 * 1024, 64 * 1024};
    try {
        {
            const ReadFile file(data_file);
            const std::uint64_t size = file.identity().size;
            for (const std::uint64_t tail : tails) {
                if (size <= tail) break;
                std::string bytes(tail, '\0');
                bytes.resize(file.read_at(size - tail, bytes.data(), bytes.size()));
                const std::size_t cut = bytes.find('\n');  // the tail's first line is cut
                bytes.erase(0, cut == std::string::npos ? bytes.size() : cut + 1);
                if (auto latest = latest_stored(split_lines(bytes, Nul::in_line))) return latest;
            }
        }
        return latest_stored(read_lines(data_file, Nul::in_line, Links::refuse));
    } catch (const std::exception&) {
        return std::nullopt;  // no data file yet, or one that cannot be read: the chart build says so
    }
}

}  // namespace aerolyn
