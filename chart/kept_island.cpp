// The kept island: its lists cut and appended to in place, and written out as pieces.
#include "chart/kept_island.h"

#include <algorithm>
#include <cstring>

#include "base/json_text.h"

namespace aerolyn::chart {

void FrontText::replace_front(std::size_t n, std::string_view s) {
    if (s.size() <= begin_ + n) {
        begin_ = begin_ + n - s.size();
        if (!s.empty()) std::memcpy(bytes_.data() + begin_, s.data(), s.size());
        // The room left by what was cut goes once it outgrows what is kept, but for a little.
        if (begin_ > 4096 && begin_ > bytes_.size() - begin_) {
            bytes_.erase(0, begin_ - 64);
            begin_ = 64;
        }
        return;
    }
    // No room before it: room made for the cuts to come, so a front that keeps growing a little
    // is not copied each time.
    const std::string_view rest = view().substr(n);
    const std::size_t room = std::max<std::size_t>(64, rest.size() / 8);
    std::string bytes;
    bytes.reserve(room + s.size() + rest.size());
    bytes.append(room, ' ');
    bytes += s;
    bytes += rest;
    bytes_ = std::move(bytes);
    begin_ = room;
}

void FrontText::clear() {
    bytes_.clear();
    begin_ = 0;
}

namespace {

// A point's step as the island writes it: stamps of a damaged file may lie further apart than 64
// bits hold, so it wraps, never overflows.
void put_step(std::string& out, std::int64_t stamp, std::int64_t before) {
    put_json_int(out, static_cast<std::int64_t>(static_cast<std::uint64_t>(stamp) - static_cast<std::uint64_t>(before)));
}

}  // namespace

template <std::size_t Lists>
void PointTexts<Lists>::clear() {
    std::vector<Point>().swap(points_);
    head_ = 0;
    for (FrontText& l : lists_) l.clear();
    steps_.clear();
}

template <std::size_t Lists>
void PointTexts<Lists>::push_back(std::int64_t first_line, std::int64_t last_line, std::int64_t stamp,
                                  const Texts& texts) {
    Point p{first_line, last_line, stamp, {}};
    for (std::size_t i = 0; i < Lists; ++i) {
        lists_[i].append(",");
        lists_[i].append(texts[i]);
        p.sizes[i] = static_cast<std::uint16_t>(texts[i].size() + 1);
    }
    if (!empty()) {
        scratch_.assign(1, ',');
        put_step(scratch_, stamp, back().stamp);
        steps_.append(scratch_);
        p.sizes[Lists] = static_cast<std::uint16_t>(scratch_.size());
    }
    points_.push_back(p);
}

template <std::size_t Lists>
void PointTexts<Lists>::pop_front(std::size_t count) {
    if (count == 0) return;
    if (count >= size()) return clear();
    std::array<std::size_t, Lists + 1> cut{};
    for (std::size_t k = 0; k < count; ++k)
        for (std::size_t i = 0; i <= Lists; ++i) cut[i] += points_[head_ + k].sizes[i];
    // The new first point's step goes too: the island writes its stamp against what is before it.
    Point& first = points_[head_ + count];
    cut[Lists] += first.sizes[Lists];
    first.sizes[Lists] = 0;
    for (std::size_t i = 0; i < Lists; ++i) lists_[i].replace_front(cut[i], {});
    steps_.replace_front(cut[Lists], {});
    head_ += count;
    if (head_ > 1024 && head_ > size()) {
        points_.erase(points_.begin(), points_.begin() + static_cast<std::ptrdiff_t>(head_));
        head_ = 0;
    }
}

template <std::size_t Lists>
void PointTexts<Lists>::replace_front(std::int64_t first_line, std::int64_t last_line, std::int64_t stamp,
                                      const Texts& texts) {
    Point& p = points_[head_];
    for (std::size_t i = 0; i < Lists; ++i) {
        scratch_.assign(1, ',');
        scratch_ += texts[i];
        lists_[i].replace_front(p.sizes[i], scratch_);
        p.sizes[i] = static_cast<std::uint16_t>(scratch_.size());
    }
    p.first_line = first_line;
    p.last_line = last_line;
    p.stamp = stamp;
    if (size() > 1) {
        Point& next = points_[head_ + 1];
        scratch_.assign(1, ',');
        put_step(scratch_, next.stamp, stamp);
        steps_.replace_front(next.sizes[Lists], scratch_);
        next.sizes[Lists] = static_cast<std::uint16_t>(scratch_.size());
    }
}

template <std::size_t Lists>
std::size_t PointTexts<Lists>::memory_bytes() const {
    std::size_t n = points_.capacity() * sizeof(Point) + steps_.capacity() + scratch_.capacity();
    for (const FrontText& l : lists_) n += l.capacity();
    return n;
}

template class PointTexts<3>;
template class PointTexts<7>;

void KeptIsland::clear() {
    buckets_.clear();
    readings_.clear();
}

void KeptIsland::add_bucket(const Bucket& b, bool front) {
    for (std::string& s : scratch_) s.clear();
    put_bucket_values(b, scratch_[0], scratch_[1], scratch_[2], scratch_[3], scratch_[4], scratch_[5], scratch_[6]);
    PointTexts<7>::Texts texts;
    for (std::size_t i = 0; i < texts.size(); ++i) texts[i] = scratch_[i];
    if (front)
        buckets_.replace_front(b.first_line, b.last_line, b.first_stamp, texts);
    else
        buckets_.push_back(b.first_line, b.last_line, b.first_stamp, texts);
}

void KeptIsland::set_buckets(std::span<const Bucket> used) {
    if (used.empty()) return buckets_.clear();
    // Those wholly before the window's start.
    std::size_t gone = 0;
    while (gone < buckets_.size() && buckets_[gone].last_line < used.front().first_line) ++gone;
    buckets_.pop_front(gone);
    const auto same = [](const PointTexts<7>::Point& p, const Bucket& b) {
        return p.first_line == b.first_line && p.last_line == b.last_line;
    };
    if (!buckets_.empty() && !same(buckets_.front(), used.front())) {
        // Cut by the window's start: the same bucket with fewer of its first lines.
        if (buckets_.front().last_line == used.front().last_line && buckets_.front().first_line < used.front().first_line)
            add_bucket(used.front(), true);
        else
            buckets_.clear();
    }
    // A bucket's values follow from its lines, so the same lines need no new texts. The window's
    // buckets change only at their two ends, so the same first and last mean the same between.
    if (buckets_.size() > used.size() || (!buckets_.empty() && !same(buckets_.back(), used[buckets_.size() - 1])))
        buckets_.clear();
    for (std::size_t i = buckets_.size(); i < used.size(); ++i) add_bucket(used[i], false);
}

void KeptIsland::add_reading(std::int64_t line, const Reading& r) {
    for (std::size_t i = 0; i < 3; ++i) scratch_[i].clear();
    put_reading_values(r, scratch_[0], scratch_[1], scratch_[2]);
    readings_.push_back(line, line, r.stamp, {scratch_[0], scratch_[1], scratch_[2]});
}

void KeptIsland::drop_readings_before(std::int64_t line) {
    std::size_t gone = 0;
    while (gone < readings_.size() && readings_[gone].first_line < line) ++gone;
    readings_.pop_front(gone);
}

namespace {

// One list: its parts one after the other, each of whose values has a "," before it, less the
// very first ",".
void put_list(TextPieces& out, std::string_view key, std::initializer_list<std::string_view> kept,
              std::string_view tail) {
    out.add_copy(key);
    bool first = true;
    for (std::string_view part : kept) {
        if (part.empty()) continue;
        out.add(first ? part.substr(1) : part);
        first = false;
    }
    if (!tail.empty()) out.add_copy(first ? tail.substr(1) : tail);
    out.add_copy("]");
}

}  // namespace

void KeptIsland::write(TextPieces& out, std::int64_t window_start, std::int64_t width,
                       std::span<const Reading> tail) const {
    std::string head = "{\"start\":";
    put_json_int(head, window_start);
    head += ",\"w\":";
    put_json_int(head, width);
    head += ",\"buckets\":";
    put_json_int(head, static_cast<std::int64_t>(buckets_.size()));
    head += ",\"t\":[";
    out.add_copy(head);
    // Each part's first stamp against what comes before it, the rest as kept.
    std::int64_t before = 0;
    bool any = false;
    std::string step;
    const auto first_step = [&](std::int64_t stamp) {
        step.clear();
        if (any) step += ',';
        put_step(step, stamp, before);
        out.add_copy(step);
        any = true;
    };
    if (!buckets_.empty()) {
        first_step(buckets_.front().stamp);
        out.add(buckets_.steps());
        before = buckets_.back().stamp;
    }
    if (!readings_.empty()) {
        first_step(readings_.front().stamp);
        out.add(readings_.steps());
        before = readings_.back().stamp;
    }
    for (const Reading& r : tail) {
        first_step(r.stamp);
        before = r.stamp;
    }
    out.add_copy("]");
    std::string co2, hum, rssi;
    for (const Reading& r : tail) {
        co2 += ',';
        hum += ',';
        rssi += ',';
        put_reading_values(r, co2, hum, rssi);
    }
    put_list(out, ",\"co2\":[", {buckets_.list(0), readings_.list(0)}, co2);
    put_list(out, ",\"hum\":[", {buckets_.list(1), readings_.list(1)}, hum);
    put_list(out, ",\"rssi\":[", {readings_.list(2)}, rssi);
    put_list(out, ",\"span\":[", {buckets_.list(2)}, {});
    put_list(out, ",\"co2_lo\":[", {buckets_.list(3)}, {});
    put_list(out, ",\"co2_hi\":[", {buckets_.list(4)}, {});
    put_list(out, ",\"hum_lo\":[", {buckets_.list(5)}, {});
    put_list(out, ",\"hum_hi\":[", {buckets_.list(6)}, {});
    out.add_copy("}");
}

}  // namespace aerolyn::chart
