// Builds from the window (taking DataLock) against appends and rebuilds on connection threads
// (holding it), and readers of the index figures: the page at the end is the whole-file page.
#include <gtest/gtest.h>

#include <thread>

#include "chart_fixture.h"

namespace aerolyn::testing {
namespace {

TEST(chart_concurrency, window_builds_and_appends_leave_the_page_of_the_whole_file) {
    ChartFolder f;
    ChartBuilder builder(f.state);
    const auto t = stamp_of(2024, 5, 1);
    f.data(data_line(t) + data_line(t + 60));
    builder.lock_and_build();

    std::atomic<bool> done{false};
    std::atomic<int> window_builds{0};
    std::vector<std::thread> connections;
    for (int c = 0; c < 3; ++c) {
        connections.emplace_back([&, c] {
            for (int i = 0; i < 60; ++i) {
                std::lock_guard lock(f.state.DataLock);
                const std::string line = data_line(t + 120 + 60 * (c * 1000 + i));
                const Appended a = append_file(f.state.paths.DataFile, line);
                builder.data_appended(a.before, a.after, line);
                builder.CreateHighChart();
            }
        });
    }
    std::thread window([&] {
        while (!done) {
            builder.lock_and_build();
            ++window_builds;
        }
    });
    std::thread figures([&] {
        while (!done) EXPECT_LE(builder.index_bytes(), 16u * static_cast<std::size_t>(builder.indexed_lines()) + 4096);
    });
    for (auto& c : connections) c.join();
    done = true;
    window.join();
    figures.join();

    EXPECT_EQ(builder.indexed_lines(), 2 + 3 * 60);
    EXPECT_EQ(builder.whole_file_reads(), 1u);
    const std::string ours = f.page();
    chart::reference_create_high_chart(f.state);
    EXPECT_EQ(ours, f.page());
    EXPECT_GT(window_builds.load(), 0);
}

}  // namespace
}  // namespace aerolyn::testing
