// Our own page made from what changed since the build before, held byte for byte to a build from
// nothing and to the whole-file reference: over appends that slide the window (its start cutting a
// reading or a bucket each time), a burst in one second, a line written in two appends, a trim,
// a file rewritten by another program, one edited in place, and the days changed.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include "chart_fixture.h"

namespace aerolyn::testing {
namespace {

// One builder kept for the whole run; each check builds the same file afresh and by the reference.
class KeptPage {
public:
    explicit KeptPage(chart::WindowBudget budget) : budget_(budget), builder_(f.state, budget) {
        f.templ(read_bytes(fs::path(AEROLYN_SOURCE_DIR) / "web" / "HighChart-template.htm"));
        for (const char* name : {"afresh.htm", "reference.htm"}) {
            Paths p = f.state.paths;
            p.ChartFile = f.dir / name;
            others_.push_back(std::make_unique<SharedState>(p));
        }
    }

    void set_days(int d) {
        f.state.settings.set_days(d);
        for (auto& s : others_) s->settings.set_days(d);
    }
    // The program's own append, told to the kept builder.
    void append(const std::string& bytes) {
        const Appended a = append_file(f.state.paths.DataFile, bytes);
        builder_.data_appended(a.before, a.after, bytes);
    }
    ChartBuilder& builder() { return builder_; }

    void expect_same(const std::string& context) {
        const Outcome kept = run_build([&] { builder_.CreateHighChart(); }, f.state.paths.ChartFile);
        ASSERT_FALSE(kept.failed) << context << ": " << kept.text;
        ASSERT_NE(kept.text.find("\"buckets\":"), std::string::npos) << context << ": our page holds the island";
        ChartBuilder fresh(*others_[0], budget_);
        const Outcome afresh = run_build([&] { fresh.CreateHighChart(); }, others_[0]->paths.ChartFile);
        ASSERT_EQ(kept, afresh) << context << ": against a build from nothing";
        const Outcome reference = run_build([&] { chart::reference_create_high_chart(*others_[1], budget_); },
                                            others_[1]->paths.ChartFile);
        ASSERT_EQ(kept, reference) << context << ": against the reference";
    }

    ChartFolder f;

private:
    chart::WindowBudget budget_;
    ChartBuilder builder_;
    std::vector<std::unique_ptr<SharedState>> others_;
};

std::string reading_line(std::int64_t stamp, int i) {
    std::string s = std::to_string(stamp);
    s += ';';
    s += i % 23 == 0 ? std::string("n/a") : std::to_string(400 + i * 7 % 900);
    s += ';';
    s += std::to_string(30 + i % 50);
    s += ".5;-";
    s += std::to_string(40 + i % 40);
    s += "\r\n";
    return s;
}

TEST(kept_page, made_from_what_changed_it_is_the_page_a_full_build_makes) {
    // The default budget with more than a day of readings every 30 s, and a small one whose
    // buckets turn over quickly.
    for (const chart::WindowBudget budget : {chart::WindowBudget{}, chart::WindowBudget{12, 5}}) {
        const std::string which = budget.full == 12 ? "small budget, " : "default budget, ";
        KeptPage p(budget);
        p.set_days(1);
        std::int64_t t = stamp_of(2024, 5, 1, 12);
        int i = 0;
        const auto history = [&](int lines) {
            std::string bytes;
            for (int k = 0; k < lines; ++k, t += 30) bytes += reading_line(t, i++);
            return bytes;
        };
        const auto appends = [&](int count, const std::string& what, int every = 30) {
            for (int k = 0; k < count; ++k, t += every) {
                p.append(reading_line(t, i++));
                if (k % 7 == 6 || k == count - 1) p.expect_same(which + what + " " + std::to_string(k));
            }
        };
        p.f.data(history(3400));
        p.expect_same(which + "start");
        appends(60, "a window that slides");
        appends(25, "a burst in one second", 0);
        p.append(std::to_string(t) + ";777;5");
        p.expect_same(which + "half a line");
        p.append("5.5;-50\r\n");
        t += 30;
        p.expect_same(which + "the line's end");
        appends(10, "after it");

        // The daily trim: the file rewritten with its last 2,000 lines, and the builder told.
        std::string bytes = read_bytes(p.f.state.paths.DataFile);
        std::size_t cut = bytes.size();
        for (int k = 0; k < 2000; ++k) cut = bytes.rfind('\n', cut - 1);
        p.f.data(bytes.substr(cut + 1));
        p.builder().data_rewritten();
        p.expect_same(which + "trimmed");
        appends(20, "after the trim");

        // Another program puts a file of its own in its place, untold.
        write_bytes(p.f.dir / "other", history(3600));
        fs::rename(p.f.dir / "other", p.f.state.paths.DataFile);
        p.expect_same(which + "rewritten");
        appends(15, "after the rewrite");

        // An editor changes a value in the middle, the size kept.
        bytes = read_bytes(p.f.state.paths.DataFile);
        const std::size_t at = bytes.find(";4", bytes.size() / 2);
        bytes[at + 1] = '9';
        p.f.data(bytes);
        const timespec times[2] = {{0, UTIME_OMIT}, {::time(nullptr) + 10, 0}};
        ::utimensat(AT_FDCWD, p.f.state.paths.DataFile.c_str(), times, 0);
        p.expect_same(which + "edited");
        appends(15, "after the edit");

        p.set_days(2);
        p.expect_same(which + "two days");
        appends(15, "two days");
        EXPECT_EQ(p.builder().whole_file_reads(), 4u) << which << "the file read whole only after each change";
    }
}

}  // namespace
}  // namespace aerolyn::testing
