// Our page's readings island kept from one build to the next: each of its lists is a text that
// points are appended to at the end and cut from at the window's start in place, so a build after
// an append writes out only the points that changed, and the page is written from these texts
// without joining them. island_text (chart/island_text.h) writes the same bytes from scratch.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "chart/text_pieces.h"
#include "chart/island_text.h"

namespace aerolyn::chart {

// Bytes with room before them, so the front is cut or written anew in place.
class FrontText {
public:
    std::string_view view() const { return std::string_view(bytes_).substr(begin_); }
    void append(std::string_view s) { bytes_ += s; }
    // The first n bytes become s.
    void replace_front(std::size_t n, std::string_view s);
    void clear();
    std::size_t capacity() const { return bytes_.capacity(); }

private:
    std::string bytes_;
    std::size_t begin_ = 0;  // the bytes before it are room
};

// The texts of a run of points in file order, each point's in every list side by side: "," and
// its value text in each list, and in the steps "," and its stamp less the one before's (none for
// the first point, whose stamp the island writes against what comes before it).
template <std::size_t Lists>
class PointTexts {
public:
    struct Point {
        std::int64_t first_line = 0, last_line = 0;
        std::int64_t stamp = 0;
        std::array<std::uint16_t, Lists + 1> sizes{};  // its texts' in each list, then its step's
    };
    using Texts = std::array<std::string_view, Lists>;

    std::size_t size() const { return points_.size() - head_; }
    bool empty() const { return size() == 0; }
    const Point& operator[](std::size_t i) const { return points_[head_ + i]; }
    const Point& front() const { return points_[head_]; }
    const Point& back() const { return points_.back(); }

    void clear();
    void push_back(std::int64_t first_line, std::int64_t last_line, std::int64_t stamp, const Texts& texts);
    void pop_front(std::size_t count);
    // The first point made anew (a bucket that the window's start cut).
    void replace_front(std::int64_t first_line, std::int64_t last_line, std::int64_t stamp, const Texts& texts);

    std::string_view steps() const { return steps_.view(); }
    std::string_view list(std::size_t i) const { return lists_[i].view(); }
    std::size_t memory_bytes() const;

private:
    std::vector<Point> points_;
    std::size_t head_ = 0;  // points before it are gone
    std::array<FrontText, Lists> lists_;
    FrontText steps_;
    std::string scratch_;
};

class KeptIsland {
public:
    void clear();

    // The buckets before the full-resolution readings made those of used: the ones the window's
    // start left behind dropped, the one it cuts written anew, the new ones added. Any other
    // difference at either end (which a window sliding with appends never makes) writes them all
    // anew; between the ends, buckets are taken to be those held (the window's own never change).
    void set_buckets(std::span<const Bucket> used);

    // The full-resolution readings of complete lines, in file order, as the window reads them.
    void add_reading(std::int64_t line, const Reading& r);
    void drop_readings_before(std::int64_t line);
    void drop_readings() { readings_.clear(); }

    // The island (as island_text writes it) from the kept points, then tail (the readings of lines
    // that may still change, written here).
    void write(TextPieces& out, std::int64_t window_start, std::int64_t width, std::span<const Reading> tail) const;

    std::size_t memory_bytes() const { return buckets_.memory_bytes() + readings_.memory_bytes(); }

private:
    void add_bucket(const Bucket& b, bool front);

    // Each list as the island holds them: co2, hum, span, co2_lo, co2_hi, hum_lo, hum_hi.
    PointTexts<7> buckets_;
    // co2, hum, rssi.
    PointTexts<3> readings_;
    std::array<std::string, 7> scratch_;
};

}  // namespace aerolyn::chart
