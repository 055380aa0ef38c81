// The bucket lengths of the window and of a range: one ladder, each caller's limits at their
// edges, and a range over every stamp drawn on one point.
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "chart/bucket_width.h"
#include "chart/range_data.h"
#include "chart/window_data.h"

namespace aerolyn::chart {
namespace {

constexpr std::int64_t Day = 86400;

TEST(bucket_width, the_window_lets_its_days_reach_one_bucket_more_between_a_minute_and_four_weeks) {
    struct Case {
        std::int64_t days, buckets, expected;
    } const cases[] = {
        {1, 1500, 60},          // 1440 minutes
        {0, 1500, 60},          // no days count as one
        {2, 1500, 120},
        {1500, 1500, Day},      // exactly the budget in days: still a day
        {1501, 1500, 2 * Day},
        {3, 3, Day},
        {1, 4, 21600},
        {1, 0, 2 * Day},        // no budget: one bucket for the whole window
        {100000, 1500, 2419200},  // never longer than four weeks
    };
    for (const Case& c : cases) EXPECT_EQ(bucket_seconds(c.days, c.buckets), c.expected) << c.days << " " << c.buckets;
}

TEST(bucket_width, a_range_keeps_within_its_buckets_from_a_second_up) {
    struct Case {
        std::uint64_t span;
        std::int64_t buckets, expected;
    } const cases[] = {
        {0, 1500, 1},
        {1499, 1500, 1},
        {1500, 1500, 2},        // 1501 buckets of a second would be one too many
        {59, 1, 60},
        {60, 1, 120},
        {3600 * 1500, 1500, 7200},
        {31536000ull * 10, 100, 31536000},
        {31536000ull * 100, 1, 31536000ull * 100 + 1},  // past a year: even lengths
        {UINT64_MAX, 1, INT64_MAX},
        {UINT64_MAX, 0, INT64_MAX},
    };
    for (const Case& c : cases)
        EXPECT_EQ(round_bucket_seconds(c.span, c.buckets), c.expected) << c.span << " " << c.buckets;
    EXPECT_EQ(even_bucket_seconds(3600, 60), 61);
    EXPECT_EQ(even_bucket_seconds(UINT64_MAX, 1), INT64_MAX);
    EXPECT_EQ(even_bucket_seconds(UINT64_MAX, 4), std::int64_t{1} << 62);
}

class Lines : public LineSource {
public:
    explicit Lines(std::vector<std::string> lines) : lines_(std::move(lines)) {}
    std::int64_t line_count() const override { return static_cast<std::int64_t>(lines_.size()); }
    std::int64_t complete_lines() const override { return line_count(); }
    bool read(std::int64_t from, std::int64_t to, const LineVisitor& visit) override {
        for (std::int64_t i = from; i < to; ++i) visit(i, lines_[static_cast<std::size_t>(i)]);
        return true;
    }

private:
    std::vector<std::string> lines_;
};

TEST(bucket_width, a_range_over_every_stamp_on_one_point_is_one_bucket) {
    Lines source({"1714564800;812;45.3;-67", "1714564860;900;46.3;-66"});
    const LineSpan all{0, 2};
    const auto island = range_island(source, {&all, 1}, TimeRange{INT64_MIN, INT64_MAX, 1});
    ASSERT_TRUE(island);
    EXPECT_NE(island->find("\"w\":" + std::to_string(INT64_MAX) + ",\"buckets\":1,"), std::string::npos) << *island;
}

}  // namespace
}  // namespace aerolyn::chart
