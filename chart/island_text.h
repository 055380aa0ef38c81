// The points of our page's readings island (readings, and buckets of older ones) and the island
// written from them: the value texts of each point, and the whole island from scratch.
#pragma once
#include <cmath>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace aerolyn::chart {

inline constexpr double no_value = NAN;

// A stored line read as a reading. A value that is not a number text is NaN.
struct Reading {
    std::int64_t stamp = 0;
    double co2 = no_value, hum = no_value, rssi = no_value;
};
// The stamp as the stamp reader gives it (0 when it is no number); nullopt for an unreadable line.
std::optional<Reading> reading_of_line(std::string_view line);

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

// The data island: {"start":…,"w":…,"buckets":…,"t":[…],"co2":[…],"hum":[…],"rssi":[…],
// "span":[…],"co2_lo":[…],"co2_hi":[…],"hum_lo":[…],"hum_hi":[…]}. The first "buckets" points
// stand for buckets: at the bucket's first stamp, with its mean values, and in the arrays of that
// length its last stamp less its first ("span") and its lowest and highest values. The rest are
// readings, each with its signal in "rssi". Stamps after the first are differences to the one
// before; a value that is not a number is null; a mean is rounded to two places.
// It starts with "{", ends with "}" and holds no "%".
std::string island_text(std::int64_t window_start, std::int64_t width, std::span<const Bucket> buckets,
                        std::span<const Reading> full);

// A point's values as the island writes them, each appended to its list's text: a bucket's mean
// CO2 and humidity, span, lowest and highest CO2, lowest and highest humidity; a reading's CO2,
// humidity and signal.
void put_bucket_values(const Bucket& b, std::string& co2, std::string& hum, std::string& span, std::string& co2_lo,
                       std::string& co2_hi, std::string& hum_lo, std::string& hum_hi);
void put_reading_values(const Reading& r, std::string& co2, std::string& hum, std::string& rssi);

// {"t":…,"co2":…,"hum":…,"rssi":…}, or null.
std::string latest_text(const std::optional<Reading>& r);

}  // namespace aerolyn::chart
