// The chart window as data for our own page: recent readings at full resolution, older ones as
// buckets (each with its lowest, mean and highest value), within a fixed budget of points whatever
// the window's length. The bucket aggregates and the island's texts are kept from one build to
// the next, so only the lines added since are read and only the points that changed are written;
// the builder drops them whenever it drops its index.
#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "chart/island_text.h"
#include "chart/kept_island.h"
#include "chart/text_pieces.h"

namespace aerolyn::chart {

// How many points our page gets: this many readings at full resolution, and older readings in at
// most this many buckets.
struct WindowBudget {
    std::int64_t full = 1500;
    std::int64_t buckets = 1500;
};

// The bucket length for a window of days_shown days: round_bucket_seconds for one bucket more than
// the budget, between a minute and four weeks.
std::int64_t bucket_seconds(std::int64_t days_shown, std::int64_t buckets);

// Lines [from, to) of the data file in order; each one whole without its line end. The builder
// reads them through its index; tests give a list.
using LineVisitor = std::function<void(std::int64_t line, std::string_view text)>;

class LineSource {
public:
    virtual ~LineSource() = default;
    virtual std::int64_t line_count() const = 0;
    // Lines with their line end read: an append never changes them.
    virtual std::int64_t complete_lines() const = 0;
    // False when the file no longer reads as the index says.
    virtual bool read(std::int64_t from, std::int64_t to, const LineVisitor& visit) = 0;
};

// Adds a reading to the buckets, starting a new one when its bucket of time differs from the last's.
void add_to_buckets(std::vector<Bucket>& buckets, const Reading& r, std::int64_t line, std::int64_t width);

// Where the full-resolution part begins for window lines [first, n): the budget's last readings,
// moved back to the start of the bucket that the boundary would cut.
std::int64_t full_resolution_start(std::span<const Bucket> buckets, std::int64_t first, std::int64_t n,
                                   std::int64_t full_budget);

class WindowData {
public:
    explicit WindowData(WindowBudget budget = {}) : budget_(budget) {}

    void clear();
    // The island for lines [first, source.line_count()), added to out; false when the source
    // failed to read. The pieces hold views of what it keeps, good until its next call.
    bool island(LineSource& source, std::int64_t first, std::int64_t window_start, std::int64_t days_shown,
                TextPieces& out);
    // The same as one text; nullopt when the source failed to read.
    std::optional<std::string> island(LineSource& source, std::int64_t first, std::int64_t window_start,
                                      std::int64_t days_shown);
    // What it holds between builds.
    std::size_t memory_bytes() const {
        return buckets_.capacity() * sizeof(Bucket) + front_held_.capacity() * sizeof(Held) + island_.memory_bytes();
    }

private:
    struct Held {
        std::int64_t line;
        Reading reading;
    };
    bool cover(LineSource& source, std::int64_t first, std::int64_t width);
    bool cut_front(LineSource& source, std::int64_t first, std::int64_t width);
    // The full-resolution readings from line from: those of complete lines held in the island, the
    // last line without its line end (it may still grow) in tail.
    bool full_readings(LineSource& source, std::int64_t from, std::vector<Reading>& tail);

    WindowBudget budget_;
    std::int64_t width_ = 0;      // 0: nothing held
    std::int64_t covered_from_ = 0, covered_to_ = 0;  // the lines the buckets were made from
    std::vector<Bucket> buckets_;
    std::size_t front_ = 0;       // buckets before it lie before the window
    // The readings of the bucket the window starts in, so the next cut needs no reading back.
    std::vector<Held> front_held_;
    // The island as the last build wrote it: its full-resolution readings those of complete
    // lines [recent_from_, recent_to_), so a build after an append writes only what changed.
    KeptIsland island_;
    std::int64_t recent_from_ = 0, recent_to_ = 0;
};

}  // namespace aerolyn::chart
