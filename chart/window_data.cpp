// The window as data: readings from stored lines, the bucket aggregates, and the cache that keeps
// them from one build to the next so a build reads only the lines added since.
#include "chart/window_data.h"

#include <algorithm>
#include <climits>

#include "base/clock.h"
#include "chart/bucket_width.h"
#include "chart/chart_text.h"

namespace aerolyn::chart {

namespace {

// C++ division truncates toward zero, so the quotient is lowered by one when the signs differ and
// a remainder is left: -30 / 60 gives 0, but here -1. Otherwise stamps on both sides of zero would
// share slot 0.
std::int64_t floor_div(std::int64_t a, std::int64_t b) {
    const std::int64_t q = a / b;
    return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

}  // namespace

std::int64_t bucket_seconds(std::int64_t days_shown, std::int64_t buckets) {
    // One bucket more than the budget, and a minute to four weeks: the window's pages keep the
    // lengths they have been drawn with.
    constexpr std::int64_t shortest = 60, longest = 2419200;
    // Zero or negative days count as one day, so the span is positive.
    const std::int64_t span = std::max<std::int64_t>(days_shown, 1) * SecondsPerDay;
    const std::int64_t most = std::max<std::int64_t>(buckets, 0);
    // The extra bucket is added only below INT64_MAX, where the sum cannot overflow.
    return std::clamp(round_bucket_seconds(static_cast<std::uint64_t>(span), most < INT64_MAX ? most + 1 : most),
                      shortest, longest);
}

void add_to_buckets(std::vector<Bucket>& buckets, const Reading& r, std::int64_t line, std::int64_t width) {
    // Only the last bucket is compared, so readings must come in line order. If stamps step back
    // to an earlier slot, a second bucket with that slot starts; line ranges stay ascending, which
    // the binary searches over buckets rely on.
    const std::int64_t slot = floor_div(r.stamp, width);
    if (buckets.empty() || buckets.back().slot != slot) {
        Bucket b;
        b.slot = slot;
        b.first_line = line;
        b.first_stamp = r.stamp;
        buckets.push_back(b);
    }
    Bucket& b = buckets.back();
    b.last_line = line;
    b.last_stamp = r.stamp;
    b.co2.add(r.co2);
    b.hum.add(r.hum);
}

std::int64_t full_resolution_start(std::span<const Bucket> buckets, std::int64_t first, std::int64_t n,
                                   std::int64_t full_budget) {
    const std::int64_t b = std::max(first, n - full_budget);
    auto it = std::upper_bound(buckets.begin(), buckets.end(), b,
                               [](std::int64_t line, const Bucket& k) { return line < k.first_line; });
    if (it == buckets.begin()) return b;
    // The last bucket starting at or before the boundary is the only one that can contain it. One
    // starting exactly there is not cut, and a boundary between two buckets stays put.
    --it;
    return it->first_line < b && it->last_line >= b ? it->first_line : b;
}

void WindowData::clear() {
    width_ = 0;
    covered_from_ = covered_to_ = 0;
    // Swapping with an empty vector gives up the capacity too, which memory_bytes counts.
    std::vector<Bucket>().swap(buckets_);
    front_ = 0;
    std::vector<Held>().swap(front_held_);
    island_.clear();
    recent_from_ = recent_to_ = 0;
}

bool WindowData::cut_front(LineSource& source, std::int64_t first, std::int64_t width) {
    Bucket& b = buckets_[front_];
    // The held readings serve only if they begin at this bucket's first line and fall in its slot;
    // otherwise they belong to another bucket.
    const bool held = !front_held_.empty() && front_held_.front().line == b.first_line &&
                      floor_div(front_held_.front().reading.stamp, width) == b.slot;
    if (!held) {
        front_held_.clear();
        if (!source.read(first, b.last_line + 1, [&](std::int64_t line, std::string_view text) {
                if (auto r = reading_of_line(text)) front_held_.push_back({line, *r});
            }))
            return false;
    } else {
        std::erase_if(front_held_, [&](const Held& h) { return h.line < first; });
        // The bucket may have grown by appends since the last cut, so only lines after the last
        // held reading are fetched.
        const std::int64_t have = front_held_.empty() ? first : front_held_.back().line + 1;
        if (have <= b.last_line && !source.read(have, b.last_line + 1, [&](std::int64_t line, std::string_view text) {
                if (auto r = reading_of_line(text)) front_held_.push_back({line, *r});
            }))
            return false;
    }
    std::vector<Bucket> again;
    for (const Held& h : front_held_) add_to_buckets(again, h.reading, h.line, width);
    // The remade readings must again form one bucket ending on the same line. Anything else means
    // the file no longer matches what was aggregated, and the caller drops everything.
    if (again.size() != 1 || again.front().last_line != b.last_line) return false;
    b = again.front();
    return true;
}

bool WindowData::full_readings(LineSource& source, std::int64_t from, std::vector<Reading>& tail) {
    const std::int64_t n = source.line_count(), complete = source.complete_lines();
    // The kept readings are one unbroken run of lines. A start before it or past its end would
    // leave a gap, and an end beyond the complete lines means the source has shrunk; each starts
    // the run afresh.
    if (from < recent_from_ || from > recent_to_ || recent_to_ > complete) {
        island_.drop_readings();
        recent_from_ = recent_to_ = from;
    }
    island_.drop_readings_before(from);
    recent_from_ = from;
    if (recent_to_ < complete) {
        if (!source.read(recent_to_, complete, [&](std::int64_t line, std::string_view text) {
                if (auto r = reading_of_line(text)) island_.add_reading(line, *r);
            }))
            return false;
        recent_to_ = complete;
    }
    // A last line without its line end may still grow: read every time.
    return source.read(std::max(complete, from), n, [&](std::int64_t, std::string_view text) {
        if (auto r = reading_of_line(text)) tail.push_back(*r);
    });
}

bool WindowData::cover(LineSource& source, std::int64_t first, std::int64_t width) {
    // Aggregates can be extended only at the end and trimmed only at the front, so another width,
    // an earlier start or a start past the covered lines begins again from first.
    if (width_ != width || first < covered_from_ || first > covered_to_) {
        clear();
        width_ = width;
        covered_from_ = covered_to_ = first;
    }
    while (front_ < buckets_.size() && buckets_[front_].last_line < first) ++front_;
    // The window starts inside this bucket: made again from its readings inside the window.
    if (front_ < buckets_.size() && buckets_[front_].first_line < first && !cut_front(source, first, width))
        return false;
    covered_from_ = first;
    // Passed buckets are erased only once they are more than half of the list, so moving the rest
    // down stays cheap: with 100 of 150 passed, 50 move.
    if (front_ > 64 && front_ > buckets_.size() / 2) {
        buckets_.erase(buckets_.begin(), buckets_.begin() + static_cast<std::ptrdiff_t>(front_));
        front_ = 0;
    }
    const std::int64_t complete = source.complete_lines();
    // Only complete lines are aggregated, since a bucket cannot take back a reading whose line
    // later grows.
    if (covered_to_ < complete) {
        const bool ok = source.read(covered_to_, complete, [&](std::int64_t line, std::string_view text) {
            if (auto r = reading_of_line(text)) add_to_buckets(buckets_, *r, line, width);
        });
        if (!ok) return false;
        covered_to_ = complete;
    }
    return true;
}

bool WindowData::island(LineSource& source, std::int64_t first, std::int64_t window_start, std::int64_t days_shown,
                        TextPieces& out) {
    const std::int64_t n = source.line_count();
    std::int64_t full_from = first, width = 0;
    std::span<const Bucket> used;
    if (n - first > budget_.full) {
        width = bucket_seconds(days_shown, budget_.buckets);
        if (!cover(source, first, width)) {
            clear();
            return false;
        }
        // Taken after cover, which may reallocate or shift the buckets.
        const std::span<const Bucket> held(buckets_.data() + front_, buckets_.size() - front_);
        full_from = full_resolution_start(held, first, n, budget_.full);
        // Buckets ending before the full part are kept, so no reading is shown both in a bucket
        // and at full resolution.
        const auto end = std::partition_point(held.begin(), held.end(),
                                              [&](const Bucket& b) { return b.last_line < full_from; });
        used = held.first(static_cast<std::size_t>(end - held.begin()));
    } else if (width_ != 0) {
        clear();
    }
    std::vector<Reading> tail;
    // Both failure paths return before the write, so out gains nothing, and the next build starts
    // from empty state.
    if (!full_readings(source, full_from, tail)) {
        clear();
        return false;
    }
    island_.set_buckets(used);
    island_.write(out, window_start, width, tail);
    return true;
}

std::optional<std::string> WindowData::island(LineSource& source, std::int64_t first, std::int64_t window_start,
                                              std::int64_t days_shown) {
    TextPieces out;
    if (!island(source, first, window_start, days_shown, out)) return std::nullopt;
    // Joined at once, while the views into the kept island are still good.
    return out.joined();
}

}  // namespace aerolyn::chart
