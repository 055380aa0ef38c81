// The indexed builder held to the whole-file reference: appends it is told of, changes it is not
// told of, line ends split across appends, and random data files of every awkward kind.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <random>

#include "base/convert.h"
#include "chart/data_index.h"
#include "chart_fixture.h"
#include "store/stored_line.h"

namespace aerolyn::testing {
namespace {

// A budget small enough that a few dozen lines already have buckets.
constexpr chart::WindowBudget small_budget{8, 4};

// Our builder and the reference on the same data file and template, each with its own page.
class Pair {
public:
    Pair() {
        Paths p = f.state.paths;
        p.ChartFile = f.dir / "reference.htm";
        ref = std::make_unique<SharedState>(p);
        f.templ("<p>%%DAYS%%</p>\n<script>var s = [%%LEFTDATA%% %%RIGHTDATA%%];</script>%%HTML%%\n"
                "<script type=\"application/json\">%%READINGS%%</script>%%LATEST%%\n"
                "<h1>%%TITLE%%</h1><script type=\"application/json\">%%TITLES%%</script>");
        // Titles that hold what the page and the placeholders act on, one of them no UTF-8.
        for (SharedState* s : {&f.state, ref.get()}) {
            s->settings.set_title("Luft </script> \"%%DAYS%%\" & \xe4");
            s->settings.set_left_title("CO2 \xe2\x82\xac %%HGRID%%");
        }
    }

    void set_days(int d) {
        f.state.settings.set_days(d);
        ref->settings.set_days(d);
    }

    // The program's own append: the bytes go on the end and the builder is told.
    void append(const std::string& bytes) {
        const Appended a = append_file(f.state.paths.DataFile, bytes);
        builder.data_appended(a.before, a.after, bytes);
    }

    void expect_same(const std::string& context) {
        const Outcome ours = run_build([&] { builder.CreateHighChart(); }, f.state.paths.ChartFile);
        const Outcome theirs =
            run_build([&] { chart::reference_create_high_chart(*ref, small_budget); }, ref->paths.ChartFile);
        ASSERT_EQ(ours, theirs) << context;
    }

    ChartFolder f;
    std::unique_ptr<SharedState> ref;
    ChartBuilder builder{f.state, small_budget};
};

// A real edit lands on a later clock tick than the build before it; a test is quicker than one.
void later_tick(const fs::path& file, int seconds = 10) {
    const timespec times[2] = {{0, UTIME_OMIT}, {::time(nullptr) + seconds, 0}};
    ::utimensat(AT_FDCWD, file.c_str(), times, 0);
}

std::string lines(std::initializer_list<std::int64_t> stamps) {
    std::string s;
    for (auto t : stamps) s += data_line(t);
    return s;
}

TEST(chart_index, follows_appends_it_is_told_of) {
    Pair p;
    const auto t = stamp_of(2024, 5, 1, 12);
    p.append(lines({t, t + 60}));
    p.expect_same("first build");
    for (int i = 2; i < 200; ++i) {
        p.append(data_line(t + 60 * i));
        if (i % 37 == 0) p.expect_same("after append " + std::to_string(i));
    }
    p.expect_same("after all appends");
    EXPECT_EQ(p.builder.indexed_lines(), 200);
    EXPECT_EQ(p.builder.whole_file_reads(), 1u);  // only the first build read the file whole
}

TEST(chart_index, buckets_follow_a_window_that_slides_with_each_append) {
    Pair p;
    p.set_days(1);
    const auto t = stamp_of(2024, 5, 1, 12);
    std::string file;
    for (int i = 0; i < 2000; ++i) {
        std::string values = ";";  // built piece by piece: GCC 12 warns (-Wrestrict) on a chained +
        values += std::to_string(400 + i % 97);
        values += ';';
        values += std::to_string(30 + i % 41);
        values += ";-67";
        file += data_line(t + 60 * i, values);
    }
    p.f.data(file);
    p.expect_same("start");
    for (int i = 2000; i < 2400; ++i) {
        // A spike, an outage and a clock set back on the way.
        const std::int64_t at = i < 2200 ? t + 60 * i : i < 2300 ? t + 60 * i + 3000 : t + 60 * i - 7200;
        p.append(data_line(at, i == 2100 ? ";1600;50;-60" : ";500;45;-67"));
        if (i % 7 == 0) p.expect_same("after append " + std::to_string(i));
    }
    EXPECT_EQ(p.builder.whole_file_reads(), 1u);
    EXPECT_NE(p.f.page().find("\"w\":21600,"), std::string::npos) << "a day in four buckets of six hours";
}

TEST(chart_index, joins_line_ends_and_lines_split_across_appends) {
    Pair p;
    const auto t = stamp_of(2024, 5, 1, 12);
    p.append(std::to_string(t) + ";1;50;x\r");
    p.expect_same("a CR at the end");
    p.append("\n" + std::to_string(t + 60) + ";2;5");  // its LF, then half a line
    p.expect_same("half a line");
    p.append("0;x\n\n");
    p.expect_same("an empty line after it");
    p.append(data_line(t + 120));
    p.expect_same("an empty line examined");
    p.append(std::string(1, '\0') + data_line(t + 180));
    p.expect_same("after a NUL");
    p.append(data_line(t + 240));
    p.expect_same("more after the NUL");
    p.append(std::string(5000, '\0'));
    p.expect_same("a run of zeros at the end");
    p.append("\r\n" + data_line(t + 300));
    p.expect_same("a line after the zeros");
    EXPECT_EQ(p.builder.whole_file_reads(), 1u);
}

TEST(chart_index, notices_changes_it_was_not_told_of) {
    Pair p;
    const auto t = stamp_of(2024, 5, 1, 12);
    const fs::path data = p.f.state.paths.DataFile;
    p.append(lines({t, t + 60, t + 120, t + 180}));
    p.expect_same("start");
    p.append(data_line(t + 200));
    p.expect_same("our append");
    EXPECT_EQ(p.builder.whole_file_reads(), 1u);

    append_file(data, data_line(t + 240));  // another program appends
    p.expect_same("foreign append");
    append_file(data, data_line(t + 270));
    p.append(data_line(t + 300));  // and then ours, onto a file we no longer know
    p.expect_same("our append after a foreign one");

    p.f.data(lines({t + 1, t + 61, t + 121, t + 181, t + 201, t + 241, t + 271, t + 301}));  // same size
    later_tick(data);
    p.expect_same("rewritten in place");

    write_bytes(p.f.dir / "other", lines({t - 86400, t + 2, t + 62, t + 122, t + 182, t + 202, t + 242, t + 272}));
    fs::rename(p.f.dir / "other", data);  // replaced by another file of the same size
    p.expect_same("replaced");

    fs::resize_file(data, fs::file_size(data) - 30);
    p.expect_same("cut short");

    p.f.data(lines({t + 5000}));
    p.builder.data_rewritten();
    p.expect_same("trimmed");

    EXPECT_EQ(p.builder.whole_file_reads(), 7u);  // once more for each change
    fs::remove(data);
    p.expect_same("removed");
    p.append(lines({t, t + 60}));
    p.expect_same("created again");
}

TEST(chart_index, holds_at_most_eight_bytes_a_line) {
    Pair p;
    std::string file;
    const auto t = stamp_of(2024, 1, 1);
    for (int i = 0; i < 100000; ++i) file += data_line(t + 60 * i);
    p.f.data(file);
    p.expect_same("a large file");
    for (int i = 0; i < 1000; ++i) p.append(data_line(t + 60 * (100000 + i)));
    p.expect_same("after appends");
    EXPECT_EQ(p.builder.whole_file_reads(), 1u);
    EXPECT_EQ(p.builder.indexed_lines(), 101000);
    EXPECT_LE(static_cast<double>(p.builder.index_bytes()) / 101000, 8.0);
}

// Random data files of every awkward kind, changed between builds in every way, built by both.
class RandomFiles {
public:
    explicit RandomFiles(unsigned seed) : rng_(seed) {}

    std::string file(int max_lines) {
        std::string s;
        const int n = pick(0, max_lines);
        for (int i = 0; i < n; ++i) s += line();
        return s;
    }

    std::string line() {
        std::string s;
        switch (pick(0, 19)) {
            case 0: s = ""; break;
            case 1: s = ";;"; break;
            case 2: s = stamp(); break;
            case 3: s = stamp() + ";" + value(); break;
            case 4: s = stamp() + ";;" + value() + ";" + value(); break;
            case 5: s = stamp() + ";\"" + value() + ";" + value(); break;
            case 6: s = stamp() + ";'" + value() + "';" + value() + ";" + value(); break;
            default: s = stamp() + ";" + value() + ";" + value() + ";" + value();
        }
        if (pick(0, 150) == 0) s.insert(static_cast<std::size_t>(pick(0, static_cast<int>(s.size()))), 1, '\0');
        if (pick(0, 300) == 0) s += std::string(static_cast<std::size_t>(pick(1, 600)), '\0');  // zeros a power cut left
        static const char* const ends[] = {"\r\n", "\r\n", "\r\n", "\n", "\r", "\n\r"};
        return s + ends[pick(0, 5)];
    }

    std::string stamp() {
        switch (pick(0, 14)) {
            case 0: return "abc";
            case 1: return std::to_string(static_cast<std::int64_t>(rng_()));
            case 2: return "  " + std::to_string(now_);
            case 3: now_ -= pick(0, 2 * 86400); return std::to_string(now_);  // clock set back
            case 4: return "$" + std::to_string(pick(0, 99));
            default: now_ += pick(0, 7200); return std::to_string(now_);
        }
    }

    std::string value() {
        // Every kind of number text the series and the island tell apart.
        static const char* const values[] = {"415", "41.5", "-3",  "abc", "1.2.3", "08", "", "\"",  "12,5", ".5",
                                             "010", "07",   "00",  "01.5", "-.5",  "-",  ".", "0x1F", "1e3",  "-0"};
        return values[pick(0, static_cast<int>(std::size(values)) - 1)];
    }

    int pick(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }

private:
    std::mt19937_64 rng_;
    std::int64_t now_ = 1700000000;
};

TEST(chart_index, agrees_with_the_reference_on_random_files_and_changes) {
    for (unsigned seed = 1; seed <= 60; ++seed) {
        Pair p;
        RandomFiles r(seed);
        const fs::path data = p.f.state.paths.DataFile;
        p.set_days(r.pick(1, 3));
        p.f.data(r.file(40));
        p.expect_same("seed " + std::to_string(seed) + " start");
        for (int step = 0; step < 25; ++step) {
            const int op = r.pick(0, 9);
            std::string what;
            if (op <= 4) {
                what = "append";
                std::string bytes;
                for (int i = r.pick(1, 3); i > 0; --i) bytes += r.line();
                p.append(bytes);
            } else if (op == 5) {
                what = "foreign append";
                append_file(data, r.line());
            } else if (op == 6) {
                what = "replaced";
                write_bytes(p.f.dir / "new", r.file(40));
                fs::rename(p.f.dir / "new", data);
            } else if (op == 7) {
                what = "edited in place";
                std::string bytes = read_bytes(data);
                if (!bytes.empty()) bytes[static_cast<std::size_t>(r.pick(0, static_cast<int>(bytes.size()) - 1))] = '9';
                p.f.data(bytes);
                later_tick(data, 10 + step);
            } else if (op == 8) {
                what = "rewritten by the program";
                p.f.data(r.file(20));
                p.builder.data_rewritten();
            } else {
                what = "days changed";
                p.set_days(r.pick(1, 4));
            }
            p.expect_same("seed " + std::to_string(seed) + " step " + std::to_string(step) + " " + what);
        }
    }
}

// A long file is indexed in pieces by several threads; the pieces joined must be the index read
// in one go, at every chunk and group boundary a piece may start at, and go on alike after appends.
TEST(chart_index, made_in_pieces_it_is_the_index_made_in_one) {
    for (unsigned seed = 1; seed <= 12; ++seed) {
        RandomFiles r(seed);
        ChartFolder f;
        std::string bytes;
        const int lines = seed <= 3 ? r.pick(0, 40) : seed <= 8 ? r.pick(100, 5000) : r.pick(20000, 45000);
        for (int i = 0; i < lines; ++i) bytes += r.line();
        if (r.pick(0, 1) == 0) bytes += r.stamp() + ";41";  // a last line without its end
        f.data(bytes);
        const ReadFile file(f.state.paths.DataFile);
        chart::DataIndex one;
        ASSERT_TRUE(one.rebuild(file, file.identity(), 1));
        for (unsigned pieces : {2u, 3u, 5u, 8u}) {
            const std::string context = "seed " + std::to_string(seed) + ", " + std::to_string(pieces) + " pieces";
            chart::DataIndex joined;
            ASSERT_TRUE(joined.rebuild(file, file.identity(), pieces)) << context;
            const std::string tail = r.line() + r.line();
            auto same = [&](chart::DataIndex& a, chart::DataIndex& b, const std::string& when) {
                ASSERT_EQ(a.line_count(), b.line_count()) << context << when;
                ASSERT_EQ(a.complete_lines(), b.complete_lines()) << context << when;
                EXPECT_EQ(a.text_end(), b.text_end()) << context << when;
                EXPECT_EQ(a.first_readable(), b.first_readable()) << context << when;
                EXPECT_EQ(a.last_readable(), b.last_readable()) << context << when;
                for (std::int64_t i = 0; i < a.line_count(); ++i)
                    ASSERT_EQ(a.line_start(i), b.line_start(i)) << context << when << " line " << i;
                const ReadFile now(f.state.paths.DataFile);
                for (int k = 0; k < 40; ++k) {
                    const std::int64_t start = 1700000000 + r.pick(-3 * 86400, 40 * 86400);
                    const std::int64_t last = r.pick(0, static_cast<int>(std::max<std::int64_t>(1, a.line_count())));
                    ASSERT_EQ(a.first_at_or_after(now, start, last), b.first_at_or_after(now, start, last))
                        << context << when << " start " << start << " last " << last;
                }
            };
            same(one, joined, "");
            chart::DataIndex one_more;
            ASSERT_TRUE(one_more.rebuild(file, file.identity(), 1));
            append_file(f.state.paths.DataFile, tail);
            one_more.extend(tail);
            joined.extend(tail);
            same(one_more, joined, " after an append");
            f.data(bytes);
        }
    }
}

}  // namespace
}  // namespace aerolyn::testing
