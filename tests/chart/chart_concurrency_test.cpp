// The chart on the store's own path: readings stored from several connection threads, whose pages
// the store's answering thread builds without DataLock while its writer appends the next batch,
// against builds from the window (taking DataLock) and readers of the index figures. Every page
// read meanwhile is whole, the builds that overlapped an append are counted (the path must make
// some), and the page at the end is the whole-file page.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <iostream>
#include <thread>

#include "chart_fixture.h"

namespace aerolyn::testing {
namespace {

// Between the store and the builder: counts the store's builds that ran while an append was
// being written.
class OverlapCounter : public DataFileListener {
public:
    explicit OverlapCounter(ChartBuilder& builder) : builder_(builder) {}

    void data_appended(const FileIdentity& before, const FileIdentity& after, std::string_view bytes) override {
        builder_.data_appended(before, after, bytes);
    }
    void data_rewritten() override { builder_.data_rewritten(); }
    void data_appending(bool underway) override {
        if (underway) {
            ++appends_;
            ++writing_;
        } else {
            --writing_;
        }
        builder_.data_appending(underway);
    }
    void data_written(const FileIdentity& before, const FileIdentity& after, std::string_view bytes) override {
        builder_.data_written(before, after, bytes);
    }
    void data_unwritten() override { builder_.data_unwritten(); }
    void data_stored() override {
        // Where a next batch is on its way, its append is waited for (briefly), so that this build
        // meets it on any machine rather than by the luck of the scheduler.
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(20);
        while (writing_ == 0 && std::chrono::steady_clock::now() < until) std::this_thread::yield();
        const int appends_before = appends_;
        const bool writing_before = writing_ > 0;
        builder_.data_stored();
        ++builds;
        if (writing_before || writing_ > 0 || appends_ != appends_before) ++overlaps;
    }

    std::atomic<int> builds{0}, overlaps{0};

private:
    ChartBuilder& builder_;
    std::atomic<int> appends_{0}, writing_{0};
};

TEST(chart_concurrency, the_stores_builds_beside_its_appends_and_the_windows_leave_the_page_of_the_whole_file) {
    ChartFolder f;
    ChartBuilder builder(f.state);
    builder.lock_and_build();
    OverlapCounter counter(builder);
    DataStore store(f.state, {&counter});

    constexpr int Connections = 4, Readings = 80;
    std::atomic<bool> done{false};
    std::atomic<int> window_builds{0}, pages_read{0};
    std::vector<std::thread> connections;
    for (int c = 0; c < Connections; ++c)
        connections.emplace_back([&, c] {
            for (int i = 0; i < Readings; ++i) store.store({std::to_string(400 + c * 100 + i), "41", "-61"});
        });
    std::thread window([&] {
        while (!done) {
            builder.lock_and_build();
            ++window_builds;
        }
    });
    // The page as a browser would fetch it at any moment: the template's four parts, never a
    // page half written, nor missing once the first reading made it.
    std::thread reader([&] {
        bool made = false;
        while (!done) {
            if (!made && !(made = f.page_exists())) continue;
            const std::string page = f.page();
            EXPECT_EQ(std::count(page.begin(), page.end(), '|'), 3) << page.substr(0, 200);
            ++pages_read;
        }
    });
    std::thread figures([&] {
        while (!done) EXPECT_LE(builder.index_bytes(), 16u * static_cast<std::size_t>(builder.indexed_lines()) + 4096);
    });
    for (auto& c : connections) c.join();
    done = true;
    window.join();
    reader.join();
    figures.join();

    std::cout << counter.builds << " builds on the store's thread, " << counter.overlaps
              << " of them beside an append; " << window_builds << " from the window\n";
    EXPECT_GT(counter.overlaps.load(), 0) << "the store's path never built beside an append";
    EXPECT_GT(window_builds.load(), 0);
    EXPECT_GT(pages_read.load(), 0);
    EXPECT_EQ(builder.indexed_lines(), Connections * Readings);
    EXPECT_EQ(builder.whole_file_reads(), 1u);
    const std::string ours = f.page();
    chart::reference_create_high_chart(f.state);
    EXPECT_EQ(ours, f.page());
}

}  // namespace
}  // namespace aerolyn::testing
