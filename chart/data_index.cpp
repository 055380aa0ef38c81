// The data-file index: line starts and running maximum of stamps, built by one scan and extended
// by appends.
#include "chart/data_index.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>

#include "app/convert.h"
#include "store/stored_line.h"

namespace aerolyn::chart {

namespace {

constexpr std::uint64_t max_offset = (std::uint64_t{1} << 48) - 1;
constexpr std::int64_t no_stamp = std::numeric_limits<std::int64_t>::min();

template <typename T>
void grow(std::vector<T>& v) {
    // A modest step keeps the reserve within an eighth of what is held.
    if (v.size() == v.capacity()) v.reserve(v.size() + v.size() / 8 + 64);
}

}  // namespace

void DataIndex::clear() {
    valid_ = false;
    identity_ = {};
    std::vector<std::uint32_t>().swap(start_lo_);
    std::vector<std::uint16_t>().swap(start_hi_);
    std::vector<std::int64_t>().swap(running_max_);
    first_fieldless_ = none;
    scanned_ = text_end_ = line_start_ = 0;
    ended_ = pending_cr_ = too_large_ = false;
    std::string().swap(partial_);
}

int DataIndex::rebuild(int fd, const FileIdentity& id) {
    clear();
    std::string buf(std::size_t{1} << 20, '\0');
    const auto size = static_cast<std::uint64_t>(id.size);
    while (scanned_ < size && !ended_) {
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(buf.size(), size - scanned_));
        const ssize_t n = ::pread(fd, buf.data(), want, static_cast<off_t>(scanned_));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            const int err = n < 0 ? errno : EIO;  // shorter than it said: changed while we read
            clear();
            return err;
        }
        feed(std::string_view(buf.data(), static_cast<std::size_t>(n)));
    }
    if (ended_) scanned_ = size;
    identity_ = id;
    valid_ = true;
    return 0;
}

void DataIndex::extend(std::string_view bytes) {
    if (ended_) {
        scanned_ += bytes.size();
        return;
    }
    feed(bytes);
}

void DataIndex::feed(std::string_view bytes) {
    static constexpr std::string_view specials("\r\n\0", 3);
    std::size_t i = 0;
    while (i < bytes.size()) {
        if (pending_cr_) {
            pending_cr_ = false;
            if (bytes[i] == '\n') {
                ++i;
                line_start_ = scanned_ + i;
                continue;
            }
        }
        const std::size_t stop = bytes.find_first_of(specials, i);
        const std::size_t end = stop == std::string_view::npos ? bytes.size() : stop;
        partial_.append(bytes.data() + i, end - i);
        if (stop == std::string_view::npos) break;
        const char c = bytes[stop];
        if (c == '\0') {
            ended_ = true;
            text_end_ = scanned_ + stop;
            scanned_ += bytes.size();
            return;
        }
        complete_line();
        i = stop + 1;
        line_start_ = scanned_ + i;
        pending_cr_ = c == '\r';
    }
    scanned_ += bytes.size();
}

void DataIndex::complete_line() {
    const auto stamp_field = first_field(partial_);
    std::int64_t stamp = no_stamp;
    if (!stamp_field) {
        if (first_fieldless_ == none) first_fieldless_ = static_cast<std::int64_t>(running_max_.size());
    } else {
        stamp = try_str_to_int64(*stamp_field).value_or(0);
    }
    const std::int64_t prev = running_max_.empty() ? no_stamp : running_max_.back();
    push(line_start_, std::max(prev, stamp));
    partial_.clear();
}

void DataIndex::push(std::uint64_t offset, std::int64_t running_max) {
    // Past 256 TiB a start no longer fits; the builder then reads the file whole.
    if (offset > max_offset) too_large_ = true;
    grow(start_lo_);
    grow(start_hi_);
    grow(running_max_);
    start_lo_.push_back(static_cast<std::uint32_t>(offset));
    start_hi_.push_back(static_cast<std::uint16_t>(offset >> 32));
    running_max_.push_back(running_max);
}

std::int64_t DataIndex::line_count() const {
    const auto complete = static_cast<std::int64_t>(running_max_.size());
    return complete + (text_end() > line_start_ ? 1 : 0);
}

std::uint64_t DataIndex::line_start(std::int64_t line) const {
    if (line >= static_cast<std::int64_t>(running_max_.size())) return line_start_;
    const auto i = static_cast<std::size_t>(line);
    return (static_cast<std::uint64_t>(start_hi_[i]) << 32) | start_lo_[i];
}

std::int64_t DataIndex::first_at_or_after(std::int64_t start, std::int64_t last) const {
    const auto end = running_max_.begin() + std::min<std::int64_t>(last + 1, static_cast<std::int64_t>(running_max_.size()));
    const auto it = std::lower_bound(running_max_.begin(), end, start);
    return it == end ? none : static_cast<std::int64_t>(it - running_max_.begin());
}

std::size_t DataIndex::memory_bytes() const {
    return start_lo_.capacity() * sizeof(std::uint32_t) + start_hi_.capacity() * sizeof(std::uint16_t) +
           running_max_.capacity() * sizeof(std::int64_t) + partial_.capacity();
}

}  // namespace aerolyn::chart
