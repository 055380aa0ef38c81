// The data-file index: line starts and running maximum of stamps, built by one scan and extended
// by appends.
#include "chart/data_index.h"

#include <algorithm>
#include <bit>
#include <exception>
#include <thread>
#include <cstring>
#include <limits>

#include "base/convert.h"
#include "store/stored_line.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace aerolyn::chart {

namespace {

constexpr std::size_t block = 64;

// Bit k set where byte k of the block at p is below 14: every CR, LF and NUL, and the rare tab or
// other control byte, which the reader passes over. n < 64 bytes of a piece's end are read through
// a copy, so nothing past them is touched.
std::uint64_t end_marks(const char* p, std::size_t n) {
    char tail[block];
    if (n < block) {
        std::memset(tail, 'x', block);
        std::memcpy(tail, p, n);
        p = tail;
    }
    std::uint64_t m = 0;
#if defined(__SSE2__)
    for (std::size_t k = 0; k < block; k += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + k));
        const __m128i low = _mm_cmpeq_epi8(_mm_subs_epu8(v, _mm_set1_epi8(13)), _mm_setzero_si128());
        m |= static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(low))) << k;
    }
#elif defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    // Eight bytes at a time: a byte is below 14 when its top bit is clear and its low seven bits
    // plus 0x72 stay below 0x80 (no sum carries into the next byte); the top bits are then
    // gathered by a multiplication, byte j's into bit j.
    for (std::size_t k = 0; k < block; k += 8) {
        std::uint64_t x;
        std::memcpy(&x, p + k, 8);
        const std::uint64_t low = ~(x | ((x & 0x7F7F7F7F7F7F7F7F) + 0x7272727272727272)) & 0x8080808080808080;
        m |= ((low >> 7) * 0x0102040810204080 >> 56) << k;
    }
#else
    for (std::size_t k = 0; k < block; ++k)
        if (static_cast<unsigned char>(p[k]) < 14) m |= std::uint64_t{1} << k;
#endif
    return m;
}

#if defined(__SSE2__)
// The value of the 16 decimal digits (byte values 0..9) of d, the first the most significant: pairs,
// then fours, then eights, each step joining neighbours.
inline std::int64_t sixteen_digits(__m128i d) {
    // A lane holds d0 + 256 d1: ten times it, less 2559 d1, is 10 d0 + d1.
    const __m128i pairs = _mm_sub_epi16(_mm_mullo_epi16(d, _mm_set1_epi16(10)),
                                        _mm_mullo_epi16(_mm_srli_epi16(d, 8), _mm_set1_epi16(2559)));
    const __m128i fours = _mm_madd_epi16(pairs, _mm_set1_epi32(0x00010064));  // 100 and 1
    const __m128i eights = _mm_madd_epi16(_mm_packs_epi32(fours, fours), _mm_set1_epi32(0x00012710));  // 10000 and 1
    const auto both = static_cast<std::uint64_t>(_mm_cvtsi128_si64(eights));
    return static_cast<std::int64_t>((both & 0xFFFFFFFF) * 100000000 + (both >> 32));
}

// The stamp of a line as the append writes it ("digits;left;" and more, the left text without
// quotes), read from the 16 bytes at p, of which the line's len may be fewer, and the 16 bytes
// before its first ";", of which before are readable ahead of p. False for any other line, which
// read_nul_free_stamp then reads: where this one answers, it answers the same.
inline bool plain_stamp(const char* p, std::size_t len, std::size_t before, std::int64_t& value) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i zero = _mm_set1_epi8('0'), nine = _mm_set1_epi8(9);
    const auto bits = [](__m128i hit) { return static_cast<unsigned>(_mm_movemask_epi8(hit)); };
    const __m128i d = _mm_sub_epi8(v, zero);
    const unsigned digit = bits(_mm_cmpeq_epi8(_mm_min_epu8(d, nine), d));
    const unsigned semi = bits(_mm_cmpeq_epi8(v, _mm_set1_epi8(';')));
    const unsigned quote = bits(_mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('"')), _mm_cmpeq_epi8(v, _mm_set1_epi8('\''))));
    // Field 0: the digits up to the first other byte, which must be a ";" (the byte at len is a
    // line end, so it is no digit and no ";").
    const unsigned i = static_cast<unsigned>(std::countr_one(digit));
    if (i == 0 || (semi >> i & 1) == 0 || before + i < 16) return false;
    // Field 1: up to the next ";" at k, not empty, holding no quote, and field 2 starts right
    // after it, inside the line.
    const unsigned later = semi & (~0u << (i + 1));
    if (later == 0) return false;
    const auto k = static_cast<unsigned>(std::countr_zero(later));
    if (k == i + 1 || k + 1 >= len || (quote & ((1u << k) - 1)) != 0 || p[k + 1] == ';') return false;
    // The 16 bytes that end with field 0 (i <= 13, as k <= 15), those before it counted as zeros.
    alignas(16) static constexpr unsigned char kept[32] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                                           0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                                           0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    const __m128i ending = _mm_sub_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i - 16)), zero);
    value = sixteen_digits(_mm_and_si128(ending, _mm_loadu_si128(reinterpret_cast<const __m128i*>(kept + i))));
    return true;
}
#endif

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
    max_so_far_ = no_stamp;
    std::vector<StepBack>().swap(step_backs_);
    tail_max_.fill(no_stamp);
    scanned_ = line_start_ = 0;
    nul_in_line_ = pending_cr_ = too_large_ = false;
    std::string().swap(partial_);
    cache_.clear();
}

bool DataIndex::rebuild(const ReadFile& file, const FileIdentity& id, unsigned pieces) {
    clear();
    const auto size = static_cast<std::uint64_t>(id.size);
    // A long history is read by several threads at once: start-up then costs less than one
    // plain read of the file.
    if (pieces == 0) {
        const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
        pieces = static_cast<unsigned>(std::min<std::uint64_t>({cores, MaxPieces, size / PieceBytes}));
    }
    if (pieces > 1) {
        if (!rebuild_in_pieces(file, size, pieces)) {
            clear();
            return false;
        }
        identity_ = id;
        valid_ = true;
        return true;
    }
    std::string buf(std::size_t{1} << 16, '\0');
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

namespace {

constexpr std::size_t ReadBytes = std::size_t{1} << 16;

// Line ends in bytes [from, to) of the file, counted as the index counts them: a CR, an LF, or
// both together. from follows an LF (or starts the file). -1 when the file ends early.
std::int64_t count_line_ends(const ReadFile& file, std::uint64_t from, std::uint64_t to) {
    std::string buf(ReadBytes, '\0');
    std::int64_t count = 0;
    bool cr_before = false;
    for (std::uint64_t at = from; at < to;) {
        const std::size_t n = file.read_at(at, buf.data(), static_cast<std::size_t>(std::min<std::uint64_t>(buf.size(), to - at)));
        if (n == 0) return -1;
        at += n;
        const char* p = buf.data();
        std::size_t i = 0;
#if defined(__SSE2__)
        for (; i + 16 <= n; i += 16) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
            const unsigned cr = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8('\r'))));
            const unsigned lf = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8('\n'))));
            // An LF right after a CR ends no line of its own.
            const unsigned after_cr = (cr << 1) | (cr_before ? 1u : 0u);
            count += std::popcount(cr) + std::popcount(lf & ~after_cr & 0xFFFFu);
            cr_before = (cr & 0x8000u) != 0;
        }
#endif
        for (; i < n; ++i) {
            if (p[i] == '\r') ++count;
            else if (p[i] == '\n' && !cr_before) ++count;
            cr_before = p[i] == '\r';
        }
    }
    return count;
}

// The first offset after an LF at or after at and before to, or to when there is none.
std::uint64_t next_line_start(const ReadFile& file, std::uint64_t at, std::uint64_t to) {
    char buf[4096];
    while (at < to) {
        const std::size_t n = file.read_at(at, buf, static_cast<std::size_t>(std::min<std::uint64_t>(sizeof buf, to - at)));
        if (n == 0) return to;
        if (const void* lf = std::memchr(buf, '\n', n)) return at + static_cast<std::uint64_t>(static_cast<const char*>(lf) - buf) + 1;
        at += n;
    }
    return to;
}

}  // namespace

bool DataIndex::rebuild_in_pieces(const ReadFile& file, std::uint64_t size, unsigned pieces) {
    // Pieces begin at line starts, so each is indexed on its own: its lines counted first, so
    // that every piece knows the number of its first line.
    std::vector<std::uint64_t> bounds{0};
    for (unsigned p = 1; p < pieces; ++p) {
        const std::uint64_t b = next_line_start(file, std::max(bounds.back(), size / pieces * p), size);
        if (b < size && b > bounds.back()) bounds.push_back(b);
    }
    bounds.push_back(size);
    const std::size_t n = bounds.size() - 1;
    std::vector<std::int64_t> counts(n);
    std::vector<DataIndex> parts(n);
    std::vector<std::exception_ptr> errors(n);
    std::vector<char> short_read(n, 0);
    const auto in_threads = [&](auto&& work) {
        std::vector<std::thread> threads;
        for (std::size_t p = 1; p < n; ++p)
            threads.emplace_back([&, p] {
                try {
                    work(p);
                } catch (...) {
                    errors[p] = std::current_exception();
                }
            });
        try {
            work(0);
        } catch (...) {
            errors[0] = std::current_exception();
        }
        for (auto& t : threads) t.join();
        for (const auto& e : errors)
            if (e) std::rethrow_exception(e);
    };
    in_threads([&](std::size_t p) { counts[p] = count_line_ends(file, bounds[p], bounds[p + 1]); });
    std::int64_t first = 0;
    std::vector<std::int64_t> firsts(n);
    for (std::size_t p = 0; p < n; ++p) {
        if (counts[p] < 0) return false;
        firsts[p] = first;
        first += counts[p];
    }
    in_threads([&](std::size_t p) {
        DataIndex& part = parts[p];
        part.start_piece(bounds[p], firsts[p]);
        std::string buf(ReadBytes, '\0');
        while (part.scanned_ < bounds[p + 1]) {
            const std::size_t got = file.read_at(part.scanned_, buf.data(),
                                                 static_cast<std::size_t>(std::min<std::uint64_t>(buf.size(), bounds[p + 1] - part.scanned_)));
            if (got == 0) {
                short_read[p] = 1;
                return;
            }
            part.feed(buf.data(), got);
        }
        // A file changed between the two reads no longer has the lines counted.
        if (static_cast<std::int64_t>(part.starts_.size()) != firsts[p] + counts[p]) short_read[p] = 1;
    });
    if (std::find(short_read.begin(), short_read.end(), 1) != short_read.end()) return false;
    std::vector<std::int64_t> before(n, no_stamp);
    *this = std::move(parts[0]);
    for (std::size_t p = 1; p < n; ++p) {
        before[p] = max_so_far_;
        adopt(std::move(parts[p]));
    }
    // A piece saw only its own running maximum: its first lines may lie below the pieces' ahead.
    for (std::size_t p = 1; p < n; ++p)
        if (before[p] != no_stamp && !note_step_backs_from(file, firsts[p], before[p])) return false;
    std::sort(step_backs_.begin(), step_backs_.end(), [](const StepBack& a, const StepBack& b) { return a.group < b.group; });
    std::vector<StepBack> merged;
    for (const StepBack& s : step_backs_) {
        if (!merged.empty() && merged.back().group == s.group) {
            merged.back().lo = std::min(merged.back().lo, s.lo);
            merged.back().hi = std::max(merged.back().hi, s.hi);
        } else {
            merged.push_back(s);
        }
    }
    step_backs_ = std::move(merged);
    return true;
}

bool DataIndex::note_step_backs_from(const ReadFile& file, std::int64_t line, std::int64_t before) {
    static constexpr std::int64_t batch = 64;
    std::string bytes;
    for (std::int64_t i = line; i < complete_lines();) {
        const std::int64_t upto = std::min(i + batch, complete_lines());
        const std::uint64_t begin = line_start(i);
        bytes.resize(static_cast<std::size_t>(line_start(upto) - begin));
        if (file.read_at(begin, bytes.data(), bytes.size()) != bytes.size()) return false;
        for (; i < upto; ++i) {
            std::string_view text(bytes.data() + (line_start(i) - begin), static_cast<std::size_t>(line_start(i + 1) - line_start(i)));
            if (!text.empty() && text.back() == '\n') text.remove_suffix(1);
            if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
            const std::int64_t stamp = index_stamp(read_stamp(text));
            if (stamp == no_stamp) continue;
            if (stamp >= before) return true;
            note_step_back(i / group, stamp);
        }
    }
    return true;
}

void DataIndex::note_step_back(std::int64_t g, std::int64_t stamp) {
    if (!step_backs_.empty() && step_backs_.back().group == g) {
        step_backs_.back().lo = std::min(step_backs_.back().lo, stamp);
        step_backs_.back().hi = std::max(step_backs_.back().hi, stamp);
    } else {
        step_backs_.push_back({g, stamp, stamp});
    }
}

void DataIndex::start_piece(std::uint64_t from, std::int64_t first) {
    clear();
    scanned_ = line_start_ = from;
    const auto line = static_cast<std::size_t>(first);
    starts_.start_at(line);
    group_max_.start_at(line / group);
    const auto [chunk, offset] = ChunkedArray<std::uint32_t>::locate(line);
    chunk_bases_.resize(chunk);
    // A piece that starts inside a chunk counts from its own first line; adopt moves those
    // lines onto the chunk's true base.
    if (offset > 0) chunk_bases_.push_back(from);
}

void DataIndex::adopt(DataIndex&& later) {
    const std::size_t first = starts_.size();
    const std::int64_t before = max_so_far_;
    const auto [chunk, offset] = ChunkedArray<std::uint32_t>::locate(first);
    if (offset > 0 && later.starts_.size() > first) {
        const std::uint64_t delta = later.chunk_bases_[chunk] - chunk_bases_[chunk];
        const std::size_t end = std::min(later.starts_.size(), first + (ChunkedArray<std::uint32_t>::chunk_size(chunk) - offset));
        for (std::size_t i = first; i < end; ++i) {
            const std::uint64_t relative = later.starts_.at(i) + delta;
            if (relative > std::numeric_limits<std::uint32_t>::max()) too_large_ = true;
            later.starts_.at(i) = static_cast<std::uint32_t>(relative);
        }
    }
    chunk_bases_.insert(chunk_bases_.end(), later.chunk_bases_.begin() + static_cast<std::ptrdiff_t>(chunk_bases_.size()),
                        later.chunk_bases_.end());
    // The piece's running maxima began afresh; the lines before it count too.
    for (std::size_t g = group_max_.size(); g < later.group_max_.size(); ++g)
        later.group_max_.at(g) = std::max(later.group_max_.at(g), before);
    const std::size_t lines = later.starts_.size(), group_start = lines / group * group;
    for (std::size_t k = 0; k < lines - group_start; ++k)
        tail_max_[k] = group_start + k >= first ? std::max(later.tail_max_[k], before) : tail_max_[k];
    starts_.adopt(std::move(later.starts_));
    group_max_.adopt(std::move(later.group_max_));
    step_backs_.insert(step_backs_.end(), later.step_backs_.begin(), later.step_backs_.end());
    if (first_readable_ == none) first_readable_ = later.first_readable_;
    if (later.last_readable_ != none) last_readable_ = later.last_readable_;
    max_so_far_ = std::max(before, later.max_so_far_);
    scanned_ = later.scanned_;
    line_start_ = later.line_start_;
    nul_in_line_ = later.nul_in_line_;
    pending_cr_ = later.pending_cr_;
    too_large_ = too_large_ || later.too_large_;
    partial_ = std::move(later.partial_);
}

void DataIndex::extend(std::string_view bytes) {
    // The bytes just written are those the next build reads: kept, they need no read back.
    if (valid()) cache_.add_tail(scanned_, bytes);
    feed(bytes.data(), bytes.size());
}

ReadCache& DataIndex::cache() {
    if (valid()) cache_.set_limit(scanned_);
    else cache_.clear();
    return cache_;
}

void DataIndex::feed(const char* p, std::size_t n) {
    try {
        lines_in(p, n);
    } catch (...) {
        clear();  // out of memory half way: an index made again later is whole
        throw;
    }
    scanned_ += n;
}

// The lines of bytes at file offset scanned_. A NUL makes its line unreadable; the bytes of such a
// line are not kept, however long the run of zeros. The line ends of 64 bytes are found at once,
// and what a line changes is held in locals until the piece is read, so a line costs a few
// instructions besides its stamp.
void DataIndex::lines_in(const char* p, std::size_t n) {
    std::size_t i = 0;
    if (pending_cr_ && n > 0) {
        pending_cr_ = false;
        if (p[0] == '\n') {
            i = 1;
            line_start_ = scanned_ + 1;
        }
    }
    const std::uint64_t at = scanned_;
    std::uint64_t line_start = line_start_;
    std::size_t line = starts_.size();
    std::int64_t running = max_so_far_;
    bool nul_in_line = nul_in_line_;
    std::uint64_t base = chunk_bases_.empty() ? 0 : chunk_bases_.back();
    std::uint64_t spread = 0;  // every start relative to its chunk, or-ed: 4 GiB or more shows
    std::uint32_t *room = nullptr, *out = nullptr, *room_end = nullptr;

    const auto add_line = [&](bool readable, std::int64_t stamp) __attribute__((always_inline)) {
        if (out == room_end) {
            starts_.commit(static_cast<std::size_t>(out - room));
            if (starts_.at_chunk_start()) {
                base = line_start;
                chunk_bases_.push_back(base);
            }
            const std::span<std::uint32_t> spare = starts_.spare();
            room = out = spare.data();
            room_end = room + spare.size();
        }
        const std::uint64_t relative = line_start - base;
        spread |= relative;
        *out++ = static_cast<std::uint32_t>(relative);
        if (readable) {
            if (first_readable_ == none) first_readable_ = static_cast<std::int64_t>(line);
            last_readable_ = static_cast<std::int64_t>(line);
            if (stamp < running) note_step_back(static_cast<std::int64_t>(line / group), stamp);
            else running = stamp;
        }
        const std::size_t in_group = line % group;
        tail_max_[in_group] = running;
        if (in_group == group - 1) group_max_.push_back(running);
        ++line;
    };
    const auto add_text = [&](std::string_view text) __attribute__((always_inline)) {
        const LineStamp s = read_nul_free_stamp(text);
        add_line(s.readable(), s.or_zero());
    };

    std::size_t from = i;   // where the line being read starts in this piece
    bool lf_first = false;  // the block begins with the LF of a CR LF
    for (std::size_t b = i; b < n; b += block) {
        std::uint64_t marks = end_marks(p + b, std::min(block, n - b));
        if (lf_first) marks &= marks - 1;
        lf_first = false;
        while (marks != 0) {
            const std::size_t stop = b + static_cast<std::size_t>(std::countr_zero(marks));
            marks &= marks - 1;
            const char c = p[stop];
            if (((1u << '\n' | 1u << '\r') >> c & 1) == 0) {
                if (c == '\0') {
                    nul_in_line = true;
                    std::string().swap(partial_);
                }
                continue;
            }
            if (nul_in_line) {
                add_line(false, 0);
            } else if (!partial_.empty()) {
                partial_.append(p + from, stop - from);
                add_text(partial_);
                partial_.clear();
            } else {
#if defined(__SSE2__)
                std::int64_t stamp;
                if (from + 16 <= n && plain_stamp(p + from, stop - from, from, stamp)) add_line(true, stamp);
                else add_text(std::string_view(p + from, stop - from));
#else
                add_text(std::string_view(p + from, stop - from));
#endif
            }
            nul_in_line = false;
            std::size_t next = stop + 1;
            if (c == '\r') {
                if (next == n) {
                    pending_cr_ = true;  // its LF may come with the next bytes
                } else if (p[next] == '\n') {
                    // The LF is the next mark, in this block or as the first of the next.
                    if (next - b < block) marks &= marks - 1;
                    else lf_first = true;
                    ++next;
                }
            }
            line_start = at + next;
            from = next;
        }
    }
    starts_.commit(static_cast<std::size_t>(out - room));
    if (!nul_in_line && from < n) partial_.append(p + from, n - from);
    line_start_ = line_start;
    max_so_far_ = running;
    nul_in_line_ = nul_in_line;
    // A chunk of lines spanning 4 GiB is no data file; the builder reports it as too large.
    if (spread > std::numeric_limits<std::uint32_t>::max()) too_large_ = true;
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

std::vector<LineSpan> DataIndex::stepped_back(std::int64_t from, std::int64_t lo, std::int64_t hi) const {
    std::vector<LineSpan> spans;
    const std::int64_t complete = complete_lines();
    auto it = std::lower_bound(step_backs_.begin(), step_backs_.end(), from / group,
                               [](const StepBack& s, std::int64_t g) { return s.group < g; });
    for (; it != step_backs_.end(); ++it) {
        if (it->hi < lo || it->lo > hi) continue;
        const std::int64_t first = std::max(from, it->group * group), end = std::min(complete, it->group * group + group);
        if (first >= end) continue;
        if (!spans.empty() && spans.back().end == first) spans.back().end = end;
        else spans.push_back({first, end});
    }
    return spans;
}

std::size_t DataIndex::memory_bytes() const {
    return starts_.memory_bytes() + chunk_bases_.capacity() * sizeof(std::uint64_t) + group_max_.memory_bytes() +
           step_backs_.capacity() * sizeof(StepBack) + partial_.capacity();
}

}  // namespace aerolyn::chart
