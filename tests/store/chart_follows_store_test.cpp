// The chart index follows the data store's appends and nothing else: an edit of the data file by
// someone else between two appends, even one that keeps its size, shows at the next build.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include "chart/chart_fixture.h"
#include "store/data_store.h"

namespace aerolyn {
namespace {

using namespace testing;

TEST(chart_follows_store, an_edit_that_keeps_the_size_between_two_appends_is_seen) {
    ChartFolder f;
    f.state.clock = [] { return LocalDateTime{2024, 5, 2, 12, 0, 0, 0}; };
    const std::int64_t t = stamp_of(2024, 5, 2, 11);
    f.data(data_line(t) + data_line(t + 60, ";500;40;-60") + data_line(t + 120, ";600;40;-60"));
    ChartBuilder builder(f.state);
    DataStore store(f.state);
    store.add_listener(&builder);
    builder.lock_and_build();

    auto save = [&](const StoredTexts& texts) {
        std::lock_guard lock(f.state.DataLock);
        store.SaveHCData(texts);
    };
    save({"700", "41", "-61"});

    // The first stamp rewritten in place, two days back: same size, same file, and the line at 500
    // is now the first inside the window, so it is no longer plotted. The file's time is set apart
    // from our own write, which may fall in the same clock tick.
    std::string bytes = read_bytes(f.state.paths.DataFile);
    const std::string old_stamp = std::to_string(t), new_stamp = std::to_string(t - 2 * 86400);
    ASSERT_EQ(bytes.compare(0, old_stamp.size(), old_stamp), 0);
    bytes.replace(0, old_stamp.size(), new_stamp);
    const int fd = ::open(f.state.paths.DataFile.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pwrite(fd, bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
    const timespec long_ago[2] = {{1000000000, 0}, {1000000000, 0}};
    ::futimens(fd, long_ago);
    ::close(fd);

    save({"800", "42", "-62"});
    const Outcome ours{false, f.page()};
    const Outcome whole = run_build([&] { chart::reference_create_high_chart(f.state); }, f.state.paths.ChartFile);
    EXPECT_EQ(ours, whole);
    EXPECT_EQ(ours.text.find(",500]"), std::string::npos) << ours;
}

// A rebuild after stored readings that fails is told to the chart's watch, where it happened, and
// never reaches the store: the line stays, and the next good rebuild shows it.
TEST(chart_follows_store, a_failed_rebuild_is_told_to_the_watch_and_the_line_stays) {
    ChartFolder f;
    f.state.clock = [] { return LocalDateTime{2024, 5, 2, 12, 0, 0, 0}; };
    f.data(data_line(stamp_of(2024, 5, 2, 11)));
    struct Watch : ChartWatch {
        void chart_built() override { told.push_back("built"); }
        void chart_failed(const std::string& message) override { told.push_back(message); }
        std::vector<std::string> told;
    } watch;
    ChartBuilder builder(f.state);
    builder.set_watch(&watch);
    DataStore store(f.state);
    store.add_listener(&builder);
    auto save = [&](const StoredTexts& texts) {
        std::lock_guard lock(f.state.DataLock);
        store.SaveHCData(texts);
    };

    std::filesystem::remove(f.state.paths.TemplateFile);
    EXPECT_NO_THROW(save({"700", "41", "-61"}));
    ASSERT_EQ(watch.told.size(), 1u);
    EXPECT_EQ(watch.told[0].rfind("Cannot open file \"" + f.state.paths.TemplateFile.string() + "\".", 0), 0u)
        << watch.told[0];
    EXPECT_NE(read_bytes(f.state.paths.DataFile).find(";700;41;-61\r\n"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(f.state.paths.ChartFile));

    f.templ(ChartFolder::probe_template);
    save({"800", "42", "-62"});
    EXPECT_EQ(watch.told, (std::vector<std::string>{watch.told[0], "built"}));
    EXPECT_NE(f.page().find(",700]"), std::string::npos) << f.page();
}

}  // namespace
}  // namespace aerolyn
