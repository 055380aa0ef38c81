// The range data held to the whole-file reference on data files whose clock was set back: by an
// hour, by two, by a day, at random lines and where the index's pieces meet, every range's CSV
// holds the same readings in the same order.
#include <gtest/gtest.h>

#include <random>

#include "chart/chart_builder.h"
#include "reference/reference_builder.h"
#include "support/temp_dir.h"

namespace aerolyn::testing {
namespace {

TEST(range_reference, every_reading_of_a_range_after_the_clock_was_set_back) {
    for (unsigned seed = 1; seed <= 12; ++seed) {
        TempDir dir;
        SharedState state(Paths::for_program(dir / "aerolyn-server"));
        fs::create_directories(state.paths.DataFile.parent_path());
        std::mt19937_64 rng(seed);
        const auto pick = [&](std::int64_t lo, std::int64_t hi) { return std::uniform_int_distribution<std::int64_t>(lo, hi)(rng); };
        // One file long enough to be indexed in pieces (over 8 MiB), with a day's step back half
        // way through: the lines after it stay below the maximum past where the pieces meet.
        const std::int64_t lines = seed == 1 ? 440000 : pick(50, 4000);
        std::string data;
        std::int64_t t = 1700000000;
        std::vector<std::int64_t> stamps;
        for (std::int64_t i = 0; i < lines; ++i) {
            t += pick(0, 60);
            if (seed == 1 && i == lines / 2) {
                t -= 86400;
            } else if (pick(0, 400) == 0) {
                static const std::int64_t steps[] = {1, 3600, 7200, 86400};
                t -= steps[pick(0, 3)];
            }
            const std::int64_t kind = pick(0, 60);
            if (kind == 0) data += "abc;1;2\r\n";
            else if (kind == 1) data += std::to_string(t) + ";41.5\r\n";  // too few fields
            else data += std::to_string(t) + ";" + std::to_string(pick(400, 2000)) + ";4" + std::to_string(pick(0, 9)) + ".5;-67\r\n";
            stamps.push_back(t);
        }
        write_bytes(state.paths.DataFile, data);
        ChartBuilder builder(state);
        const std::int64_t lo = *std::min_element(stamps.begin(), stamps.end());
        const std::int64_t hi = *std::max_element(stamps.begin(), stamps.end());
        for (int q = 0; q < 20; ++q) {
            // Ranges from anywhere, ranges that start at a stamp of the file, and in the long file
            // the stamps of the day after its step back.
            std::int64_t from = q % 2 ? pick(lo - 100, hi) : stamps[static_cast<std::size_t>(pick(0, lines - 1))];
            if (seed == 1 && q >= 12) from = stamps[static_cast<std::size_t>(lines / 2 + (q - 12) * 350)];
            const std::int64_t to = from + pick(0, q % 3 == 0 ? 90000 : 4000);
            ASSERT_EQ(builder.range_data({from, to}, true), chart::reference_range_csv(state.paths.DataFile, from, to))
                << "seed " << seed << " range " << from << ".." << to;
        }
    }
}

}  // namespace
}  // namespace aerolyn::testing
