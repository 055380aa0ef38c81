// The chart index follows the data store's appends and nothing else: an edit of the data file by
// someone else between two appends, even one that keeps its size, shows at the next build. Readings
// stored through the store's writer find their line on the page when they are answered, while the
// page is made as the next readings are written, and a failed flush leaves no line on it.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <thread>

#include "base/error.h"
#include "chart/chart_fixture.h"
#include "store/data_store.h"
#include "support/fault_guard.h"

namespace aerolyn {
namespace {

using namespace testing;

// A program folder at noon of 2 May 2024 holding these lines, its page and a store that tells it.
struct StoreAndPage {
    explicit StoreAndPage(const std::string& lines) {
        f.state.clock = [] { return LocalDateTime{2024, 5, 2, 12, 0, 0, 0}; };
        f.data(lines);
    }
    void save(const StoredTexts& texts) {
        std::lock_guard lock(f.state.DataLock);
        store.SaveHCData(texts);
    }
    ChartFolder f;
    ChartBuilder builder{f.state};
    DataStore store{f.state, {&builder}};  // last, so its threads end before the builder goes
};

TEST(chart_follows_store, an_edit_that_keeps_the_size_between_two_appends_is_seen) {
    const std::int64_t t = stamp_of(2024, 5, 2, 11);
    StoreAndPage s(data_line(t) + data_line(t + 60, ";500;40;-60") + data_line(t + 120, ";600;40;-60"));
    ChartFolder& f = s.f;
    s.builder.lock_and_build();
    s.save({"700", "41", "-61"});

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

    s.save({"800", "42", "-62"});
    const Outcome ours{false, f.page()};
    const Outcome whole = run_build([&] { chart::reference_create_high_chart(f.state); }, f.state.paths.ChartFile);
    EXPECT_EQ(ours, whole);
    EXPECT_EQ(ours.text.find(",500]"), std::string::npos) << ours;
}

// A rebuild after stored readings that fails is told to the chart's watch, where it happened, and
// never reaches the store: the line stays, and the next good rebuild shows it.
// A build after our own append needs nothing read back: the index holds the new line and the
// few it looks at (the first, the window's start) from before, and the store looked at the name
// just before its write. A file put in its place is read afresh by the next build that looks.
TEST(chart_follows_store, a_build_after_an_append_reads_nothing_back_but_a_replaced_file_is_read) {
    const std::int64_t t = stamp_of(2024, 5, 2, 11);
    StoreAndPage s(data_line(t) + data_line(t + 60, ";500;40;-60"));
    ChartFolder& f = s.f;
    s.builder.lock_and_build();
    s.save({"700", "41", "-61"});  // the pieces a build looks at are read once
    std::vector<std::string> calls;
    std::mutex calls_mutex;
    FaultGuard guard([&](std::string_view op, const fs::path& p) {
        std::lock_guard lock(calls_mutex);
        if (p == f.state.paths.DataFile && op != "write" && op != "fdatasync") calls.emplace_back(op);
        return 0;
    });
    s.save({"710", "42", "-62"});
    EXPECT_EQ(calls, std::vector<std::string>{"stat"}) << "only the store's look before its write";
    EXPECT_NE(f.page().find("710"), std::string::npos);

    write_file_atomic(f.state.paths.DataFile,
                      data_line(t + 600, ";900;45;-65") + data_line(t + 660, ";910;45;-65") + data_line(t + 720, ";920;45;-65"));
    calls.clear();
    s.builder.lock_and_build();
    EXPECT_NE(std::find(calls.begin(), calls.end(), "read"), calls.end());
    EXPECT_NE(f.page().find("920"), std::string::npos) << f.page();
    EXPECT_EQ(f.page().find("710"), std::string::npos);
}

TEST(chart_follows_store, a_failed_rebuild_is_told_to_the_watch_and_the_line_stays) {
    struct Watch : ChartWatch {
        void chart_built() override { told.push_back("built"); }
        void chart_failed(const std::string& message) override { told.push_back(message); }
        std::vector<std::string> told;
    } watch;
    StoreAndPage s(data_line(stamp_of(2024, 5, 2, 11)));
    ChartFolder& f = s.f;
    s.builder.set_watch(&watch);

    std::filesystem::remove(f.state.paths.TemplateFile);
    EXPECT_NO_THROW(s.save({"700", "41", "-61"}));
    ASSERT_EQ(watch.told.size(), 1u);
    EXPECT_EQ(watch.told[0].rfind("Cannot open file \"" + f.state.paths.TemplateFile.string() + "\".", 0), 0u)
        << watch.told[0];
    EXPECT_NE(read_bytes(f.state.paths.DataFile).find(";700;41;-61\r\n"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(f.state.paths.ChartFile));

    f.templ(ChartFolder::probe_template);
    s.save({"800", "42", "-62"});
    EXPECT_EQ(watch.told, (std::vector<std::string>{watch.told[0], "built"}));
    EXPECT_NE(f.page().find(",700]"), std::string::npos) << f.page();
}

TEST(chart_follows_store, readings_from_many_senders_are_each_on_the_page_at_their_answer) {
    StoreAndPage s(data_line(stamp_of(2024, 5, 2, 11)));
    ChartFolder& f = s.f;
    DataStore& store = s.store;
    s.builder.lock_and_build();

    constexpr int Senders = 8, Each = 25;
    std::vector<std::thread> senders;
    std::vector<std::string> missing(Senders);
    for (int t = 0; t < Senders; ++t)
        senders.emplace_back([&, t] {
            for (int i = 0; i < Each; ++i) {
                const std::string value = std::to_string(1000 + t * 100 + i);
                store.store({value, "41", "-61"});
                if (f.page().find("," + value + "]") == std::string::npos) missing[t] += value + " ";
            }
        });
    for (auto& s : senders) s.join();
    for (int t = 0; t < Senders; ++t) EXPECT_EQ(missing[t], "") << "answered before the page showed them";
    // Every line once, and the pages made while later readings were written never read the file anew.
    const std::string data = read_bytes(f.state.paths.DataFile);
    for (int t = 0; t < Senders; ++t)
        for (int i = 0; i < Each; ++i) {
            const std::string line = ";" + std::to_string(1000 + t * 100 + i) + ";41;-61\r\n";
            const auto at = data.find(line);
            ASSERT_NE(at, std::string::npos) << line;
            EXPECT_EQ(data.find(line, at + 1), std::string::npos) << line;
        }
    EXPECT_EQ(s.builder.whole_file_reads(), 1u);
}

// The store makes the page while its next append is being written: the page then keeps to the
// lines the index holds instead of reading the whole file again. A file that grew while no append
// of ours was under way is someone else's doing and is read anew.
TEST(chart_follows_store, a_page_made_while_an_append_is_written_shows_the_lines_told) {
    ChartFolder f;
    f.state.clock = [] { return LocalDateTime{2024, 5, 2, 12, 0, 0, 0}; };
    const std::int64_t t = stamp_of(2024, 5, 2, 11);
    f.data(data_line(t));
    ChartBuilder builder(f.state);
    builder.lock_and_build();
    const fs::path& data = f.state.paths.DataFile;
    auto told = [&](const std::string& line) {
        const Appended a = append_file(data, line);
        builder.data_written(a.before, a.after, line);
    };

    told(data_line(t + 60, ";500;40;-60"));
    builder.data_appending(true);
    const std::string line = data_line(t + 120, ";600;40;-60");
    const Appended a = append_file(data, line);
    builder.data_stored();
    EXPECT_NE(f.page().find(",500]"), std::string::npos) << f.page();
    EXPECT_EQ(f.page().find(",600]"), std::string::npos) << f.page();
    builder.data_written(a.before, a.after, line);
    builder.data_appending(false);
    builder.data_stored();
    EXPECT_NE(f.page().find(",600]"), std::string::npos) << f.page();
    EXPECT_EQ(builder.whole_file_reads(), 1u);

    append_file(data, data_line(t + 180, ";700;40;-60"));  // someone else's
    told(data_line(t + 240, ";800;40;-60"));
    builder.data_stored();
    EXPECT_EQ(builder.whole_file_reads(), 2u);
    EXPECT_NE(f.page().find(",700]"), std::string::npos) << f.page();
    EXPECT_NE(f.page().find(",800]"), std::string::npos) << f.page();
}

// The page is made while the flush runs, so it can show a line whose flush then fails; the answer
// waits until the page is made again without it.
TEST(chart_follows_store, a_failed_flush_is_answered_only_once_the_page_no_longer_shows_its_line) {
    StoreAndPage s(data_line(stamp_of(2024, 5, 2, 11)));
    ChartFolder& f = s.f;
    DataStore& store = s.store;
    s.builder.lock_and_build();
    const std::string before = read_bytes(f.state.paths.DataFile);

    bool page_showed_it = false;
    {
        const fs::path data = f.state.paths.DataFile;
        FaultGuard guard([&](std::string_view op, const fs::path& p) {
            if (op != "fdatasync" || p != data) return 0;
            for (int i = 0; i < 400 && !page_showed_it; ++i) {
                page_showed_it = f.page().find(",700]") != std::string::npos;
                if (!page_showed_it) std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
            return EIO;
        });
        EXPECT_THROW(store.store({"700", "41", "-61"}), IoError);
    }
    EXPECT_TRUE(page_showed_it) << "the page was not made while the flush ran";
    EXPECT_EQ(read_bytes(f.state.paths.DataFile), before);
    EXPECT_EQ(f.page().find(",700]"), std::string::npos) << f.page();

    store.store({"800", "42", "-62"});
    EXPECT_EQ(read_bytes(f.state.paths.DataFile), before + data_line(stamp_of(2024, 5, 2, 12), ";800;42;-62"));
    EXPECT_NE(f.page().find(",800]"), std::string::npos) << f.page();
    EXPECT_EQ(f.page().find(",700]"), std::string::npos) << f.page();
}

}  // namespace
}  // namespace aerolyn
