// An index of the data file's lines: where each line starts and the running maximum of the time
// stamps, so the first line at or after a window start is a binary search, exact even when the
// clock was set back. Lines end at CR, LF or CR LF, including line ends that an append completes,
// such as a CR whose LF comes with the next append; a line the stamp reader finds unreadable (a
// NUL in it, too few fields) is indexed but never counts towards the running maximum.
// Lines stamped below the running maximum before them (the clock set back) are noted by their group
// of lines, so a range query finds them past the line where the running maximum leaves the range.
// About 4.5 bytes a line: line starts relative to their chunk, and the running maximum once for
// every group of lines, the line inside the group found by reading the group's stamps back. Its
// storage grows by chunks and never copies, so making it needs no more memory than it keeps.
#pragma once
#include <array>
#include <bit>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/file_io.h"
#include "store/stored_line.h"

namespace aerolyn::chart {

// A growing array in chunks of doubling size up to a limit: no reallocation, no copy, little slack.
template <typename T>
class ChunkedArray {
public:
    static constexpr unsigned first_bits = 6, max_bits = 14;

    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    T operator[](std::size_t i) const { return at(i); }
    T& at(std::size_t i) const {
        const auto [chunk, offset] = locate(i);
        return chunks_[chunk][offset];
    }
    T back() const { return at(size_ - 1); }
    // Whether the next element starts a chunk.
    bool at_chunk_start() const { return room_ == 0; }
    void push_back(T v) {
        *spare().data() = v;
        commit(1);
    }
    // The free places of the last chunk, a new one when it is full: the next elements are written
    // there in place, then counted by commit.
    std::span<T> spare() {
        if (room_ == 0) {
            const std::size_t c = chunks_.size();
            chunks_.push_back(std::make_unique_for_overwrite<T[]>(chunk_size(c)));
            next_ = chunks_.back().get();
            room_ = chunk_size(c);
        }
        return {next_, room_};
    }
    void commit(std::size_t written) {
        next_ += written;
        room_ -= written;
        size_ += written;
    }
    void clear() {
        std::vector<std::unique_ptr<T[]>>().swap(chunks_);
        size_ = room_ = 0;
        next_ = nullptr;
    }
    // Cleared, with the next element at index first: the ones before belong to another array,
    // which joins this one on with adopt.
    void start_at(std::size_t first) {
        clear();
        const auto [chunk, offset] = locate(first);
        chunks_.resize(chunk);
        if (offset > 0) {
            chunks_.push_back(std::make_unique_for_overwrite<T[]>(chunk_size(chunk)));
            next_ = chunks_.back().get() + offset;
            room_ = chunk_size(chunk) - offset;
        }
        size_ = first;
    }
    // Takes on the elements of later, which was started at this one's size.
    void adopt(ChunkedArray&& later) {
        if (later.size_ <= size_) return;
        const auto [chunk, offset] = locate(size_);
        std::size_t c = chunk;
        if (offset > 0) {
            // The chunk both hold part of: later's part is copied into ours.
            const std::size_t end = std::min(chunk_size(c), offset + (later.size_ - size_));
            std::copy(later.chunks_[c].get() + offset, later.chunks_[c].get() + end, chunks_[c].get() + offset);
            if (later.chunks_.size() == c + 1) next_ = chunks_[c].get() + end;
            ++c;
        }
        for (; c < later.chunks_.size(); ++c) chunks_.push_back(std::move(later.chunks_[c]));
        if (later.chunks_.size() > chunk + 1 || offset == 0) next_ = later.next_;
        size_ = later.size_;
        room_ = later.room_;
        later.clear();
    }
    std::size_t memory_bytes() const {
        std::size_t bytes = chunks_.capacity() * sizeof(std::unique_ptr<T[]>);
        for (std::size_t c = 0; c < chunks_.size(); ++c) bytes += chunk_size(c) * sizeof(T);
        return bytes;
    }
    // Chunk c holds the elements from chunk_start(c) on.
    static std::size_t chunk_size(std::size_t c) {
        return std::size_t{1} << (c + first_bits < max_bits ? c + first_bits : max_bits);
    }

    // The chunk of element i and its place in it.
    static std::pair<std::size_t, std::size_t> locate(std::size_t i) {
        if (i < geometric) {
            const std::size_t q = (i >> first_bits) + 1;
            const std::size_t c = static_cast<std::size_t>(std::bit_width(q)) - 1;
            return {c, i - ((std::size_t{1} << (c + first_bits)) - (std::size_t{1} << first_bits))};
        }
        const std::size_t j = i - geometric;
        return {max_bits - first_bits + (j >> max_bits), j & ((std::size_t{1} << max_bits) - 1)};
    }

private:
    static constexpr std::size_t geometric = (std::size_t{1} << max_bits) - (std::size_t{1} << first_bits);

    std::vector<std::unique_ptr<T[]>> chunks_;
    std::size_t size_ = 0, room_ = 0;  // room_: free places in the last chunk
    T* next_ = nullptr;
};

// The running maximum before any readable line.
inline constexpr std::int64_t no_stamp = INT64_MIN;

// Lines [first, end) of the data file.
struct LineSpan {
    std::int64_t first = 0, end = 0;
};

class DataIndex {
public:
    static constexpr std::int64_t none = -1;
    // first_at_or_after could not read the file as indexed: it changed under us.
    static constexpr std::int64_t changed = -2;
    static constexpr std::int64_t group = 16;  // lines per stored running maximum
    // A file this long or longer is indexed by up to MaxPieces threads, a piece of at least
    // PieceBytes each.
    static constexpr std::uint64_t PieceBytes = std::uint64_t{4} << 20, MaxPieces = 8;

    bool valid() const { return valid_ && !too_large_; }
    void clear();
    const FileIdentity& identity() const { return identity_; }
    void set_identity(const FileIdentity& id) { identity_ = id; }

    // Indexes the file's first id.size bytes. False when it has fewer (it changed while being
    // read); the IoError of a failed read goes on to the caller. Either way it is left cleared.
    // pieces: how many threads read it (0: as many as its length and the processor call for).
    bool rebuild(const ReadFile& file, const FileIdentity& id, unsigned pieces = 0);
    // Bytes appended at the end of the indexed text.
    void extend(std::string_view bytes);
    // Reads of the indexed text kept, and the bytes appended since it was made: they stay as they
    // are while the index is valid, so a build reads back neither the new lines nor the few it
    // looks at each time (the first, the window's start). For a ReadFile of the indexed file.
    ReadCache& cache();

    std::int64_t line_count() const;
    // Lines whose line end has been read; an append never changes them.
    std::int64_t complete_lines() const { return static_cast<std::int64_t>(starts_.size()); }
    std::uint64_t line_start(std::int64_t line) const;
    // Where the text ends: the end of the indexed bytes.
    std::uint64_t text_end() const { return scanned_; }
    // The first complete line in 0..last whose time stamp, or that of a line before it, is at or after
    // start: none when there is none, changed when the file no longer matches. A failed read throws
    // its IoError.
    std::int64_t first_at_or_after(const ReadFile& file, std::int64_t start, std::int64_t last) const;
    // The complete lines from line from on that lie in groups holding lines stamped below the running
    // maximum before them, with such a stamp in [lo, hi]: in order, whole groups but for the first.
    std::vector<LineSpan> stepped_back(std::int64_t from, std::int64_t lo, std::int64_t hi) const;
    // The first and the last complete line that the stamp reader can read, or none.
    std::int64_t first_readable() const { return first_readable_; }
    std::int64_t last_readable() const { return last_readable_; }

    // Bytes held, counting unused room in the last chunks.
    std::size_t memory_bytes() const;

private:
    // rebuild for a large file: pieces of it indexed at once, then joined.
    bool rebuild_in_pieces(const ReadFile& file, std::uint64_t size, unsigned pieces);
    // Cleared to index the piece of the file from offset from on, a line start, whose first line
    // is line first.
    void start_piece(std::uint64_t from, std::int64_t first);
    // Joins the piece indexed after this one's last line on.
    void adopt(DataIndex&& later);
    void feed(const char* p, std::size_t n);
    void lines_in(const char* p, std::size_t n);
    std::uint64_t start_of(std::size_t line) const;
    void note_step_back(std::int64_t group, std::int64_t stamp);
    // The lines of a piece from line on that lie below before, the running maximum of the pieces
    // ahead of it, up to its first line that does not. False when the file reads short.
    bool note_step_backs_from(const ReadFile& file, std::int64_t line, std::int64_t before);

    bool valid_ = false;
    FileIdentity identity_;
    // Line starts: each chunk's lines relative to the start of its first line.
    ChunkedArray<std::uint32_t> starts_;
    std::vector<std::uint64_t> chunk_bases_;
    // The running maximum at the end of each whole group of lines, and within the group being filled.
    ChunkedArray<std::int64_t> group_max_;
    std::array<std::int64_t, group> tail_max_{};
    std::int64_t max_so_far_ = no_stamp;  // the running maximum at the last complete line
    // The groups holding lines below the running maximum before them, in order, with the lowest
    // and highest of those lines' stamps.
    struct StepBack {
        std::int64_t group, lo, hi;
    };
    std::vector<StepBack> step_backs_;
    std::int64_t first_readable_ = none, last_readable_ = none;
    std::uint64_t scanned_ = 0;     // bytes of the file seen
    bool nul_in_line_ = false;      // the line being read holds a NUL
    bool too_large_ = false;
    bool pending_cr_ = false;       // the last byte seen was a CR: an LF next belongs to it
    std::uint64_t line_start_ = 0;  // start of the line being read
    std::string partial_;           // its bytes so far, when they came in an earlier piece
    ReadCache cache_;
};


}  // namespace aerolyn::chart
