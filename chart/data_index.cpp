// The data-file index: line starts and running maximum of stamps, built by one scan and extended
// by appends.
#include "chart/data_index.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "app/convert.h"
#include "store/stored_line.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace aerolyn::chart {

namespace {

// The CR, LF and NUL bytes of a piece of text, one after the other: sixteen bytes compared at a
// time where the processor can, else memchr.
class LineEnds {
public:
    LineEnds(const char* p, std::size_t n) : p_(p), n_(n) {}

    // The first CR, LF or NUL at or after pos (which never goes back), or n.
    std::size_t next(std::size_t pos) {
#if defined(__SSE2__)
        const std::size_t b = pos & ~std::size_t{15};
        if (b != block_) {
            block_ = b;
            mask_ = load(b);
        }
        mask_ &= ~0u << (pos - b);
        while (mask_ == 0) {
            block_ += 16;
            if (block_ >= n_) return n_;
            mask_ = load(block_);
        }
        return block_ + static_cast<std::size_t>(__builtin_ctz(mask_));
#else
        std::size_t end = n_;
        for (const char c : {'\n', '\r', '\0'}) {
            const auto* hit = static_cast<const char*>(std::memchr(p_ + pos, c, end - pos));
            if (hit) end = static_cast<std::size_t>(hit - p_);
        }
        return end;
#endif
    }

private:
#if defined(__SSE2__)
    unsigned load(std::size_t b) const {
        if (b + 16 <= n_) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p_ + b));
            const __m128i hit = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('\n')), _mm_cmpeq_epi8(v, _mm_set1_epi8('\r'))),
                                             _mm_cmpeq_epi8(v, _mm_setzero_si128()));
            return static_cast<unsigned>(_mm_movemask_epi8(hit));
        }
        unsigned m = 0;
        for (std::size_t i = b; i < n_; ++i)
            if (p_[i] == '\n' || p_[i] == '\r' || p_[i] == '\0') m |= 1u << (i - b);
        return m;
    }
    std::size_t block_ = ~std::size_t{0};
    unsigned mask_ = 0;
#endif
    const char* p_;
    std::size_t n_;
};

}  // namespace

namespace {

[[gnu::noinline]] std::int64_t field_stamp(std::string_view line) {
    const auto field = first_field(line);
    if (!field) return no_stamp;
    return try_str_to_int64(*field).value_or(0);
}

#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
// The value of eight decimal digits, or -1 when they are not all digits. The first digit is the
// lowest byte; each step joins neighbours (digit pairs, then fours, then the eight), none carrying.
inline std::int64_t eight_digits(const char* p) {
    std::uint64_t a;
    std::memcpy(&a, p, 8);
    constexpr std::uint64_t high = 0xF0F0F0F0F0F0F0F0, zeros = 0x3030303030303030;
    // Every byte 0x30..0x39: its high nibble is 3, and so it stays when 6 is added.
    if ((a & high) != zeros || ((a + 0x0606060606060606) & high) != zeros) return -1;
    std::uint64_t d = a - zeros;
    d = (d * 10 + (d >> 8)) & 0x00FF00FF00FF00FF;
    d = (d * 100 + (d >> 16)) & 0x0000FFFF0000FFFF;
    d = (d * 10000 + (d >> 32)) & 0xFFFFFFFF;
    return static_cast<std::int64_t>(d);
}
#endif

// Most lines start with the decimal stamp and a ";": read it straight away.
[[gnu::always_inline]] inline std::int64_t fast_stamp(std::string_view line) {
    const std::size_t most = line.size() < 18 ? line.size() : 18;
    std::size_t i = 0;
    std::int64_t v = 0;
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    if (most >= 8) {
        const std::int64_t first = eight_digits(line.data());
        if (first >= 0) {
            v = first;
            i = 8;
        }
    }
#endif
    for (; i < most; ++i) {
        const unsigned d = static_cast<unsigned char>(line[i]) - '0';
        if (d > 9) break;
        v = v * 10 + d;
    }
    if (i > 0 && (i == line.size() || line[i] == ';')) return v;
    return field_stamp(line);
}

}  // namespace

std::int64_t line_stamp(std::string_view line) { return fast_stamp(line); }

void DataIndex::clear() {
    valid_ = false;
    identity_ = {};
    starts_.clear();
    std::vector<std::uint64_t>().swap(chunk_bases_);
    group_max_.clear();
    first_fieldless_ = none;
    scanned_ = text_end_ = line_start_ = 0;
    ended_ = pending_cr_ = too_large_ = false;
    std::string().swap(partial_);
}

bool DataIndex::rebuild(const ReadFile& file, const FileIdentity& id) {
    clear();
    std::string buf(std::size_t{1} << 16, '\0');
    const auto size = static_cast<std::uint64_t>(id.size);
    while (scanned_ < size && !ended_) {
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(buf.size(), size - scanned_));
        std::size_t n = 0;
        try {
            n = file.read_at(scanned_, buf.data(), want);
        } catch (...) {
            clear();
            throw;
        }
        if (n == 0) {
            clear();
            return false;
        }
        feed(buf.data(), n);
    }
    if (ended_) scanned_ = size;
    identity_ = id;
    valid_ = true;
    return true;
}

void DataIndex::extend(std::string_view bytes) { feed(bytes.data(), bytes.size()); }

void DataIndex::feed(const char* p, std::size_t n) {
    if (!ended_) lines_in(p, n);
    scanned_ += n;
}

[[gnu::always_inline]] inline void DataIndex::complete_line(std::string_view text) {
    const std::size_t line = starts_.size();
    if (starts_.at_chunk_start()) chunk_bases_.push_back(line_start_);
    const std::uint64_t relative = line_start_ - chunk_bases_.back();
    // A chunk of lines spanning 4 GiB is no data file; the builder reports it as too large.
    if (relative > std::numeric_limits<std::uint32_t>::max()) too_large_ = true;
    starts_.push_back(static_cast<std::uint32_t>(relative));

    const std::int64_t stamp = fast_stamp(text);
    if (stamp == no_stamp && first_fieldless_ == none) first_fieldless_ = static_cast<std::int64_t>(line);
    const std::size_t in_group = line % group;
    const std::int64_t before = in_group > 0 ? tail_max_[in_group - 1] : group_max_.empty() ? no_stamp : group_max_.back();
    tail_max_[in_group] = std::max(before, stamp);
    if (in_group == group - 1) group_max_.push_back(tail_max_[in_group]);
}

// The lines of bytes at file offset scanned_, up to the first NUL.
void DataIndex::lines_in(const char* p, std::size_t n) {
    std::size_t i = 0;
    if (pending_cr_ && n > 0 && p[0] != '\0') {
        pending_cr_ = false;
        if (p[0] == '\n') {
            i = 1;
            line_start_ = scanned_ + 1;
        }
    }
    LineEnds ends(p, n);
    while (i < n) {
        const std::size_t stop = ends.next(i);
        if (stop == n) {
            partial_.append(p + i, n - i);
            return;
        }
        if (p[stop] == '\0') {
            // The text ends here: the line in front of it is the last one, never complete.
            partial_.append(p + i, stop - i);
            ended_ = true;
            text_end_ = scanned_ + stop;
            std::string().swap(partial_);
            return;
        }
        if (partial_.empty()) {
            complete_line(std::string_view(p + i, stop - i));
        } else {
            partial_.append(p + i, stop - i);
            complete_line(partial_);
            partial_.clear();
        }
        const bool cr = p[stop] == '\r';
        i = stop + 1;
        if (cr) {
            if (i == n) pending_cr_ = true;  // its LF may come with the next bytes
            else if (p[i] == '\n') ++i;
        }
        line_start_ = scanned_ + i;
    }
}

std::uint64_t DataIndex::start_of(std::size_t line) const {
    return chunk_bases_[ChunkedArray<std::uint32_t>::locate(line).first] + starts_[line];
}

std::int64_t DataIndex::line_count() const {
    return complete_lines() + (text_end() > line_start_ ? 1 : 0);
}

std::uint64_t DataIndex::line_start(std::int64_t line) const {
    if (line >= complete_lines()) return line_start_;
    return start_of(static_cast<std::size_t>(line));
}

std::int64_t DataIndex::first_at_or_after(const ReadFile& file, std::int64_t start, std::int64_t last) const {
    last = std::min(last, complete_lines() - 1);
    if (last < 0) return none;
    const auto groups = static_cast<std::int64_t>(group_max_.size());
    const std::int64_t whole = std::min(groups, (last + 1) / group);  // groups that end by last
    std::int64_t lo = 0, hi = whole;
    while (lo < hi) {
        const std::int64_t mid = lo + (hi - lo) / 2;
        if (group_max_[static_cast<std::size_t>(mid)] < start) lo = mid + 1;
        else hi = mid;
    }
    const std::int64_t from = lo * group, to = lo < whole ? from + group - 1 : last;
    if (from > last) return none;
    if (from >= groups * group) {
        // The group being filled: its running maxima are at hand.
        for (std::int64_t i = from; i <= to; ++i)
            if (tail_max_[static_cast<std::size_t>(i - from)] >= start) return i;
        return none;
    }
    // Inside a stored group: its stamps read back from the file.
    const std::uint64_t begin = line_start(from), end = line_start(to + 1);
    std::string bytes(static_cast<std::size_t>(end - begin), '\0');
    if (file.read_at(begin, bytes.data(), bytes.size()) != bytes.size()) return changed;
    std::int64_t running = lo > 0 ? group_max_[static_cast<std::size_t>(lo - 1)] : no_stamp;
    for (std::int64_t i = from; i <= to; ++i) {
        std::string_view text(bytes.data() + (line_start(i) - begin), static_cast<std::size_t>(line_start(i + 1) - line_start(i)));
        if (!text.empty() && text.back() == '\n') text.remove_suffix(1);
        if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
        if (text.find('\n') != std::string_view::npos || text.find('\r') != std::string_view::npos ||
            text.find('\0') != std::string_view::npos)
            return changed;
        running = std::max(running, line_stamp(text));
        if (running >= start) return i;
    }
    // The group's maximum said a line of it reaches start.
    return lo < whole ? changed : none;
}

std::size_t DataIndex::memory_bytes() const {
    return starts_.memory_bytes() + chunk_bases_.capacity() * sizeof(std::uint64_t) + group_max_.memory_bytes() +
           partial_.capacity();
}

}  // namespace aerolyn::chart
