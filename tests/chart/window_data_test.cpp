// The window's data as our page gets it: buckets with their span and lowest, mean and highest
// values, readings at full resolution, and values that are no number.
#include <gtest/gtest.h>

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
