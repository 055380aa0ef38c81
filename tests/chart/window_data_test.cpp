// The window's data as our page gets it: buckets with their span and lowest, mean and highest
// values, readings at full resolution, values that are no number, and the island kept from one
// build to the next against one made afresh.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "chart/window_data.h"

namespace aerolyn::chart {
namespace {

Reading at(std::int64_t stamp, double co2, double hum, double rssi = -67) { return {stamp, co2, hum, rssi}; }

TEST(window_island, a_bucket_carries_its_span_lowest_mean_and_highest_values) {
    std::vector<Bucket> buckets;
    // Two buckets of an hour: the first with a short peak, the second with a value that is no number.
    const std::vector<Reading> older = {at(3600, 500, 40), at(3660, 1600, 41), at(3720, 530, 42.5),
                                        at(7200, no_value, 50), at(7500, 700, 52)};
    for (std::size_t i = 0; i < older.size(); ++i) add_to_buckets(buckets, older[i], static_cast<std::int64_t>(i), 3600);
    ASSERT_EQ(buckets.size(), 2u);
    const std::vector<Reading> full = {at(10800, 650, 45.5, -61), at(10860, 651, no_value, no_value)};
    EXPECT_EQ(island_text(3000, 3600, buckets, full),
              "{\"start\":3000,\"w\":3600,\"buckets\":2,\"t\":[3600,3600,3600,60],\"co2\":[876.67,700,650,651],"
              "\"hum\":[41.17,51,45.5,null],\"rssi\":[-61,null],\"span\":[120,300],\"co2_lo\":[500,700],"
              "\"co2_hi\":[1600,700],\"hum_lo\":[40,50],\"hum_hi\":[42.5,52]}");
}

TEST(window_island, readings_alone_and_nothing_at_all) {
    EXPECT_EQ(island_text(0, 0, {}, std::vector<Reading>{at(60, 415, 41.5)}),
              "{\"start\":0,\"w\":0,\"buckets\":0,\"t\":[60],\"co2\":[415],\"hum\":[41.5],\"rssi\":[-67],\"span\":[],"
              "\"co2_lo\":[],\"co2_hi\":[],\"hum_lo\":[],\"hum_hi\":[]}");
    EXPECT_EQ(island_text(5, 0, {}, {}),
              "{\"start\":5,\"w\":0,\"buckets\":0,\"t\":[],\"co2\":[],\"hum\":[],\"rssi\":[],\"span\":[],"
              "\"co2_lo\":[],\"co2_hi\":[],\"hum_lo\":[],\"hum_hi\":[]}");
}

TEST(window_island, a_bucket_without_any_number_has_null_values) {
    std::vector<Bucket> buckets;
    add_to_buckets(buckets, at(100, no_value, no_value), 0, 60);
    EXPECT_EQ(island_text(0, 60, buckets, {}),
              "{\"start\":0,\"w\":60,\"buckets\":1,\"t\":[100],\"co2\":[null],\"hum\":[null],\"rssi\":[],\"span\":[0],"
              "\"co2_lo\":[null],\"co2_hi\":[null],\"hum_lo\":[null],\"hum_hi\":[null]}");
}

}  // namespace
}  // namespace aerolyn::chart

namespace aerolyn::chart {
namespace {

// Lines held in memory; the last one may still lack its line end.
class ListSource : public LineSource {
public:
    std::int64_t line_count() const override { return static_cast<std::int64_t>(lines.size()); }
    std::int64_t complete_lines() const override { return line_count() - (open_end && !lines.empty()); }
    bool read(std::int64_t from, std::int64_t to, const LineVisitor& visit) override {
        for (std::int64_t i = from; i < std::min(to, line_count()); ++i) visit(i, lines[static_cast<std::size_t>(i)]);
        return true;
    }
    std::vector<std::string> lines;
    bool open_end = false;
};

// Builds kept from one to the next against a build from nothing, over a window that slides with
// appends (its start cutting a bucket or a reading each time), bursts in one minute, a last line
// growing, the clock set back, unreadable lines, a window that grows and one that starts again.
TEST(window_island, kept_from_build_to_build_it_is_the_island_made_afresh) {
    const WindowBudget budgets[] = {{8, 4}, {5, 2}, {1, 1}, {40, 10}};
    for (const WindowBudget budget : budgets) {
        for (unsigned seed = 1; seed <= 8; ++seed) {
            std::mt19937_64 rng(seed);
            const auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
            ListSource source;
            std::int64_t stamp = 1700000000, first = 0, days = 1;
            const auto line = [&] {
                stamp += pick(0, 9) == 0 ? -pick(0, 4000) : pick(0, 2) * 60 + pick(0, 1);
                const int co2 = pick(0, 9);
                return std::to_string(stamp) + ";" + (co2 == 0 ? std::string("x") : std::to_string(400 + co2 * 37)) +
                       ";4" + std::to_string(co2) + ".5;-" + std::to_string(60 + co2);
            };
            for (int i = 0; i < 30; ++i) source.lines.push_back(line());
            WindowData kept(budget);
            for (int step = 0; step < 300; ++step) {
                const int op = pick(0, 19);
                if (op <= 8) {
                    if (source.open_end) source.lines.back() += "0";  // the growing line ends
                    source.open_end = false;
                    for (int k = pick(1, 3); k > 0; --k) source.lines.push_back(pick(0, 15) ? line() : "junk");
                } else if (op <= 10) {
                    if (!source.open_end) source.lines.push_back(line());
                    source.lines.back() += "1";
                    source.open_end = true;
                } else if (op <= 15) {
                    first = std::min<std::int64_t>(first + pick(1, 6), source.line_count() - 1);
                } else if (op == 16) {
                    first = std::max<std::int64_t>(0, first - pick(1, 10));
                } else if (op == 17) {
                    days = pick(1, 30);
                } else {
                    for (int k = pick(5, 20); k > 0; --k) source.lines.push_back(line());
                }
                const std::int64_t start = stamp - days * 86400;
                WindowData afresh(budget);
                const auto ours = kept.island(source, first, start, days);
                const auto theirs = afresh.island(source, first, start, days);
                ASSERT_TRUE(ours && theirs);
                ASSERT_EQ(*ours, *theirs) << "budget " << budget.full << "/" << budget.buckets << ", seed " << seed
                                          << ", step " << step << ", op " << op;
            }
        }
    }
}

}  // namespace
}  // namespace aerolyn::chart
