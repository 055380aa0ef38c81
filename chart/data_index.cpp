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

// The index's stamp of a line: unreadable lines never count towards the running maximum.
std::int64_t index_stamp(const LineStamp& s) { return s.readable() ? s.or_zero() : no_stamp; }

}  // namespace

void DataIndex::clear() {
    valid_ = false;
    identity_ = {};
    starts_.clear();
    std::vector<std::uint64_t>().swap(chunk_bases_);
    group_max_.clear();
    first_readable_ = last_readable_ = none;
    scanned_ = line_start_ = 0;
    nul_in_line_ = pending_cr_ = too_large_ = false;
    std::string().swap(partial_);
}

bool DataIndex::rebuild(const ReadFile& file, const FileIdentity& id) {
    clear();
    std::string buf(std::size_t{1} << 16, '\0');
    const auto size = static_cast<std::uint64_t>(id.size);
    while (scanned_ < size) {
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
    identity_ = id;
    valid_ = true;
    return true;
}

void DataIndex::extend(std::string_view bytes) { feed(bytes.data(), bytes.size()); }

void DataIndex::feed(const char* p, std::size_t n) {
    lines_in(p, n);
    scanned_ += n;
}

[[gnu::always_inline]] inline void DataIndex::complete_line(std::string_view text, bool has_nul) {
    const std::size_t line = starts_.size();
    if (starts_.at_chunk_start()) chunk_bases_.push_back(line_start_);
    const std::uint64_t relative = line_start_ - chunk_bases_.back();
    // A chunk of lines spanning 4 GiB is no data file; the builder reports it as too large.
    if (relative > std::numeric_limits<std::uint32_t>::max()) too_large_ = true;
    starts_.push_back(static_cast<std::uint32_t>(relative));

    const LineStamp s = has_nul ? LineStamp{} : read_nul_free_stamp(text);
    if (s.readable()) {
        if (first_readable_ == none) first_readable_ = static_cast<std::int64_t>(line);
        last_readable_ = static_cast<std::int64_t>(line);
    }
    const std::int64_t stamp = index_stamp(s);
    const std::size_t in_group = line % group;
    const std::int64_t before = in_group > 0 ? tail_max_[in_group - 1] : group_max_.empty() ? no_stamp : group_max_.back();
    tail_max_[in_group] = std::max(before, stamp);
    if (in_group == group - 1) group_max_.push_back(tail_max_[in_group]);
}

// The lines of bytes at file offset scanned_. A NUL makes its line unreadable; the bytes of such a
// line are not kept, however long the run of zeros.
void DataIndex::lines_in(const char* p, std::size_t n) {
    std::size_t i = 0;
    if (pending_cr_ && n > 0) {
        pending_cr_ = false;
        if (p[0] == '\n') {
            i = 1;
            line_start_ = scanned_ + 1;
        }
    }
    std::size_t from = i;  // where the line being read starts in this piece
    LineEnds ends(p, n);
    while (i < n) {
        const std::size_t stop = ends.next(i);
        if (stop == n) break;
        i = stop + 1;
        if (p[stop] == '\0') {
            nul_in_line_ = true;
            std::string().swap(partial_);
            continue;
        }
        if (nul_in_line_) {
            complete_line({}, true);
        } else if (partial_.empty()) {
            complete_line(std::string_view(p + from, stop - from), false);
        } else {
            partial_.append(p + from, stop - from);
            complete_line(partial_, false);
            partial_.clear();
        }
        nul_in_line_ = false;
        if (p[stop] == '\r') {
            if (i == n) pending_cr_ = true;  // its LF may come with the next bytes
            else if (p[i] == '\n') ++i;
        }
        line_start_ = scanned_ + i;
        from = i;
    }
    if (!nul_in_line_ && from < n) partial_.append(p + from, n - from);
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
        if (text.find('\n') != std::string_view::npos || text.find('\r') != std::string_view::npos) return changed;
        running = std::max(running, index_stamp(read_stamp(text)));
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
