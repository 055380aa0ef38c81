// An index of the data file's lines: where each line starts and the running maximum of the time
// stamps up to it, so the first line at or after a window start is a binary search, exact even when
// the clock was set back. Follows the line-list rule (CR, LF, CR LF; the first NUL ends the text),
// including line ends that an append completes, such as a CR whose LF comes with the next append.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "app/file_io.h"

namespace aerolyn::chart {

class DataIndex {
public:
    static constexpr std::int64_t none = -1;

    bool valid() const { return valid_ && !too_large_; }
    void clear();
    const FileIdentity& identity() const { return identity_; }
    void set_identity(const FileIdentity& id) { identity_ = id; }

    // Indexes the file's first id.size bytes. Returns the errno of a failed read, else 0.
    int rebuild(int fd, const FileIdentity& id);
    // Bytes appended at the end of the indexed text.
    void extend(std::string_view bytes);

    std::int64_t line_count() const;
    // Lines whose line end has been read; an append never changes them.
    std::int64_t complete_lines() const { return static_cast<std::int64_t>(running_max_.size()); }
    std::uint64_t line_start(std::int64_t line) const;
    // Where the text ends: the first NUL, or the end of the indexed bytes.
    std::uint64_t text_end() const { return ended_ ? text_end_ : scanned_; }
    // The first line in 0..last whose time stamp is at or after start (none when there is none).
    std::int64_t first_at_or_after(std::int64_t start, std::int64_t last) const;
    // The first line without any field, or none.
    std::int64_t first_fieldless() const { return first_fieldless_; }

    // Bytes held, counting reserved capacity.
    std::size_t memory_bytes() const;

private:
    void feed(std::string_view bytes);
    void complete_line();
    void push(std::uint64_t offset, std::int64_t running_max);

    bool valid_ = false;
    FileIdentity identity_;
    // Line starts as 48 bits (low and high columns) and the running maximum: 14 bytes a line.
    std::vector<std::uint32_t> start_lo_;
    std::vector<std::uint16_t> start_hi_;
    std::vector<std::int64_t> running_max_;
    std::int64_t first_fieldless_ = none;
    std::uint64_t scanned_ = 0;     // bytes of the file seen
    std::uint64_t text_end_ = 0;    // position of the first NUL once ended_
    bool ended_ = false;
    bool too_large_ = false;
    bool pending_cr_ = false;       // the last byte seen was a CR: an LF next belongs to it
    std::uint64_t line_start_ = 0;  // start of the line being read
    std::string partial_;           // its bytes so far
};

}  // namespace aerolyn::chart
