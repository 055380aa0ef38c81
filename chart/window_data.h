// The chart window as data for our own page: recent readings at full resolution, older ones as
// buckets (each with its lowest, mean and highest value), within a fixed budget of points whatever
// the window's length. The bucket aggregates are kept from one build to the next and only the
// lines added since are read; the builder drops them whenever it drops its index.
#pragma once
#include <cmath>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace aerolyn::chart {

inline constexpr double no_value = NAN;

// A stored line read as a reading. A value that is not a number text is NaN.
struct Reading {
    std::int64_t stamp = 0;
    double co2 = no_value, hum = no_value, rssi = no_value;
};
// The stamp as the stamp reader gives it (0 when it is no number); nullopt for an unreadable line.
std::optional<Reading> reading_of_line(std::string_view line);

// How many points our page gets: this many readings at full resolution, and older readings in at
// most this many buckets.
struct WindowBudget {
    std::int64_t full = 1500;
    std::int64_t buckets = 1500;
};

// The bucket length for a window of days_shown days: round_bucket_seconds for one bucket more than
// the budget, between a minute and four weeks.
std::int64_t bucket_seconds(std::int64_t days_shown, std::int64_t buckets);

// One series of a bucket: its lowest and highest value and, for the mean, the sum and count of
// its values (readings whose value is no number are not counted).
struct Summary {
    double min = no_value, max = no_value;
    double sum = 0;
    std::int64_t count = 0;
    void add(double v);
    double mean() const { return count ? sum / static_cast<double>(count) : no_value; }
};

// Consecutive readings (in file order) whose stamps fall into one bucket of time.
struct Bucket {
    std::int64_t slot = 0;
    std::int64_t first_line = 0, last_line = 0;
    std::int64_t first_stamp = 0, last_stamp = 0;
    Summary co2, hum;
};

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

// The data island: {"start":…,"w":…,"buckets":…,"t":[…],"co2":[…],"hum":[…],"rssi":[…],
// "span":[…],"co2_lo":[…],"co2_hi":[…],"hum_lo":[…],"hum_hi":[…]}. The first "buckets" points
// stand for buckets: at the bucket's first stamp, with its mean values, and in the arrays of that
// length its last stamp less its first ("span") and its lowest and highest values. The rest are
// readings, each with its signal in "rssi". Stamps after the first are differences to the one
// before; a value that is not a number is null; a mean is rounded to two places.
std::string island_text(std::int64_t window_start, std::int64_t width, std::span<const Bucket> buckets,
                        std::span<const Reading> full);

// A reading's values as the island writes them: formatted once, when its line is first read.
struct ReadingText {
    std::string co2, hum, rssi;
};
ReadingText reading_text(const Reading& r);
// A reading of the full-resolution part, its values already written out.
struct PlottedReading {
    std::int64_t line = 0;
    Reading reading;
    ReadingText text;
};
// A bucket's values as the island writes them, for the bucket of these lines.
struct BucketText {
    std::int64_t first_line = -1, last_line = -1;
    std::string co2, hum, span, co2_lo, co2_hi, hum_lo, hum_hi;
};
BucketText bucket_text(const Bucket& b);
// The same island from buckets and readings whose values are written out already (bucket_texts[i]
// those of buckets[i]).
std::string island_text(std::int64_t window_start, std::int64_t width, std::span<const Bucket> buckets,
                        std::span<const BucketText> bucket_texts, std::span<const PlottedReading> recent,
                        std::span<const PlottedReading> tail);
// {"t":…,"co2":…,"hum":…,"rssi":…}, or null.
std::string latest_text(const std::optional<Reading>& r);

// Where the full-resolution part begins for window lines [first, n): the budget's last readings,
// moved back to the start of the bucket that the boundary would cut.
std::int64_t full_resolution_start(std::span<const Bucket> buckets, std::int64_t first, std::int64_t n,
                                   std::int64_t full_budget);

class WindowData {
public:
    explicit WindowData(WindowBudget budget = {}) : budget_(budget) {}

    void clear();
    // The island for lines [first, source.line_count()); nullopt when the source failed to read.
    std::optional<std::string> island(LineSource& source, std::int64_t first, std::int64_t window_start,
                                      std::int64_t days_shown);
    // What it holds between builds (a value's text of up to 15 bytes needs nothing more).
    std::size_t memory_bytes() const {
        return buckets_.capacity() * sizeof(Bucket) + bucket_texts_.capacity() * sizeof(BucketText) +
               recent_.capacity() * sizeof(PlottedReading) + front_held_.capacity() * sizeof(Held);
    }

private:
    struct Held {
        std::int64_t line;
        Reading reading;
    };
    bool cover(LineSource& source, std::int64_t first, std::int64_t width);
    bool cut_front(LineSource& source, std::int64_t first, std::int64_t width);
    // The full-resolution readings from line from: those of complete lines held in recent_, the
    // last line without its line end (it may still grow) in tail.
    bool full_readings(LineSource& source, std::int64_t from, std::vector<PlottedReading>& tail);

    WindowBudget budget_;
    std::int64_t width_ = 0;      // 0: nothing held
    std::int64_t covered_from_ = 0, covered_to_ = 0;  // the lines the buckets were made from
    std::vector<Bucket> buckets_;
    std::size_t front_ = 0;       // buckets before it lie before the window
    // The readings of the bucket the window starts in, so the next cut needs no reading back.
    std::vector<Held> front_held_;
    // The last full-resolution readings, of complete lines [recent_from_, recent_to_), with their
    // values written out, so a build after an append formats only the new readings.
    std::vector<PlottedReading> recent_;
    // The held buckets' values written out, one for each of buckets_ (made again when its lines differ).
    std::vector<BucketText> bucket_texts_;
    std::int64_t recent_from_ = 0, recent_to_ = 0;
};

}  // namespace aerolyn::chart
