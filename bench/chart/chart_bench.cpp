// The chart page's costs, measured side by side in one run, one reading a minute:
// - the rebuild after an append, indexed against whole-file, at 2,000 and 1,000,000 lines;
// - our own page (the program's template) at Days=1 and Days=365: its size and the rebuild after
//   an append, the year against the day;
// - the chart's range data for a day inside a year against the page's rebuild, and on a year whose
//   clock was set back an hour in the autumn against one without;
// - the index made at start for 3,000,000 lines against a plain scan of the file, by one thread and
//   by the threads the program uses, and its memory: bytes a line, and the peak while it is made
//   against what it keeps.
#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <new>
#include <random>
#include <string>
#include <vector>

#include "base/file_io.h"
#include "state/shared_state.h"
#include "bench/support/heap_count.h"
#include "chart/chart_builder.h"
#include "chart/data_index.h"
#include "reference/reference_builder.h"


namespace {

using namespace aerolyn;
using bench::live_bytes;
using bench::peak_bytes;
using Steady = std::chrono::steady_clock;

constexpr std::int64_t first_stamp = 1700000000;

// back: seconds the clock was set back before this line.
std::string line_at(std::int64_t i, std::int64_t back = 0) {
    std::string s = std::to_string(first_stamp + 60 * i - back);
    s += ';';
    s += std::to_string(400 + i % 900);
    s += ';';
    s += std::to_string(30 + i % 50);
    s += ".5;-67\r\n";
    return s;
}

struct Folder {
    // step_at: the line from which on the clock stands an hour back (none when negative).
    Folder(std::int64_t lines, const std::string& template_text, int days = 1, std::int64_t step_at = -1)
        : step_at(step_at) {
        std::random_device rd;
        dir = fs::temp_directory_path() / ("aerolyn-bench-" + std::to_string(rd()));
        fs::create_directories(dir / "Data");
        state = std::make_unique<SharedState>(Paths::for_program(dir / "aerolyn"));
        state->settings.set_days(days);
        std::ofstream(state->paths.TemplateFile, std::ios::binary) << template_text;
        std::ofstream out(state->paths.DataFile, std::ios::binary);
        std::string text;
        for (std::int64_t i = 0; i < lines; ++i) {
            text += line_at(i, back_at(i));
            if (text.size() > (1 << 20)) {
                out << text;
                text.clear();
            }
        }
        out << text;
        next = lines;
    }
    ~Folder() {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    // One reading appended the way the data store does it, the builder told.
    void append(ChartBuilder* told) {
        const std::string line = line_at(next, back_at(next));
        ++next;
        const Appended a = append_file(state->paths.DataFile, line);
        if (told) told->data_appended(a.before, a.after, line);
    }

    std::int64_t back_at(std::int64_t i) const { return step_at >= 0 && i >= step_at ? 3600 : 0; }

    fs::path dir;
    std::unique_ptr<SharedState> state;
    std::int64_t step_at = -1;
    std::int64_t next = 0;
};

const std::string series_template = "<p>%%TITLE%% %%DAYS%%</p>\n<script>var s = [%%LEFTDATA%% %%RIGHTDATA%%];</script>\n";

std::string our_template() {
    return read_file(fs::path(AEROLYN_SOURCE_DIR) / "web" / "HighChart-template.htm");
}

double us_since(Steady::time_point t0) { return std::chrono::duration<double, std::micro>(Steady::now() - t0).count(); }

// The median time of a rebuild after an append, in microseconds.
double median_rebuild_us(Folder& f, ChartBuilder* builder, const std::function<void()>& build, int rounds) {
    std::vector<double> us;
    for (int r = 0; r < rounds; ++r) {
        f.append(builder);
        const auto t0 = Steady::now();
        build();
        us.push_back(us_since(t0));
    }
    std::nth_element(us.begin(), us.begin() + us.size() / 2, us.end());
    return us[us.size() / 2];
}

struct Result {
    double ours_us, reference_us, bytes_per_line;
};

Result measure(std::int64_t lines, int rounds, int reference_rounds) {
    Folder f(lines, series_template);
    ChartBuilder builder(*f.state);
    builder.CreateHighChart();  // the first build makes the index
    const double ours = median_rebuild_us(f, &builder, [&] { builder.CreateHighChart(); }, rounds);
    const double bytes = static_cast<double>(builder.index_bytes()) / static_cast<double>(builder.indexed_lines());
    Folder g(lines, series_template);
    const double reference =
        median_rebuild_us(g, nullptr, [&] { chart::reference_create_high_chart(*g.state); }, reference_rounds);
    return {ours, reference, bytes};
}

struct OurPage {
    double rebuild_us;
    std::uintmax_t page_bytes;
};

double median(std::vector<double> v) {
    std::nth_element(v.begin(), v.begin() + v.size() / 2, v.end());
    return v[v.size() / 2];
}

// Our page at Days=1 and Days=365, rebuilt after an append in turns, so that whatever else the
// machine does falls on both alike.
std::pair<OurPage, OurPage> our_pages(int rounds) {
    Folder day(2 * 1440, our_template(), 1), year(366 * 1440, our_template(), 365);
    ChartBuilder day_builder(*day.state), year_builder(*year.state);
    day_builder.CreateHighChart();
    year_builder.CreateHighChart();
    std::vector<double> day_us, year_us;
    for (int r = 0; r < rounds; ++r) {
        day_us.push_back(median_rebuild_us(day, &day_builder, [&] { day_builder.CreateHighChart(); }, 1));
        year_us.push_back(median_rebuild_us(year, &year_builder, [&] { year_builder.CreateHighChart(); }, 1));
    }
    return {{median(day_us), fs::file_size(day.state->paths.ChartFile)},
            {median(year_us), fs::file_size(year.state->paths.ChartFile)}};
}

// The chart's range data for a day inside a year (200 days back, the index kept), against the
// page's rebuild after an append, in turns; medians in microseconds, and the island's size.
struct RangeCost {
    double day_us, rebuild_us;
    std::size_t bytes;
};
RangeCost range_against_rebuild(int rounds) {
    Folder year(366 * 1440, our_template(), 365);
    ChartBuilder builder(*year.state);
    builder.CreateHighChart();
    const std::int64_t from = first_stamp + 60 * (166 * 1440);
    std::vector<double> day_us, rebuild_us;
    std::size_t bytes = 0;
    for (int r = 0; r < rounds; ++r) {
        const auto t0 = Steady::now();
        bytes = builder.range_data({from, from + 86400}, false).value_or("").size();
        day_us.push_back(us_since(t0));
        rebuild_us.push_back(median_rebuild_us(year, &builder, [&] { builder.CreateHighChart(); }, 1));
    }
    return {median(day_us), median(rebuild_us), bytes};
}

// The range data for a day inside a year (200 days back) and for the day of the autumn's clock
// change, on a year whose clock went back an hour on day 300 against the same year without;
// medians in microseconds, taken in turns.
struct StepBackCost {
    double day_us, day_plain_us, change_us, change_plain_us;
};
StepBackCost range_with_step_back(int rounds) {
    const std::int64_t lines = 366 * 1440, step = 300 * 1440;
    Folder plain(lines, our_template(), 365), stepped(lines, our_template(), 365, step);
    ChartBuilder plain_builder(*plain.state), stepped_builder(*stepped.state);
    plain_builder.CreateHighChart();
    stepped_builder.CreateHighChart();
    const std::int64_t day = first_stamp + 60 * (166 * 1440), change = first_stamp + 60 * step - 43200;
    std::vector<double> day_us, day_plain_us, change_us, change_plain_us;
    const auto time = [](ChartBuilder& b, std::int64_t from, std::vector<double>& into) {
        const auto t0 = Steady::now();
        if (b.range_data({from, from + 86400}, true).value_or("").empty()) std::abort();
        into.push_back(us_since(t0));
    };
    for (int r = 0; r < rounds; ++r) {
        time(stepped_builder, day, day_us);
        time(plain_builder, day, day_plain_us);
        time(stepped_builder, change, change_us);
        time(plain_builder, change, change_plain_us);
    }
    return {median(day_us), median(day_plain_us), median(change_us), median(change_plain_us)};
}

// Reads the file through once, counting its lines: the least any index made at start must do.
double plain_scan_us(const fs::path& file, std::int64_t& lines) {
    const auto t0 = Steady::now();
    std::FILE* in = std::fopen(file.c_str(), "rb");
    std::vector<char> buf(1 << 20);
    lines = 0;
    std::size_t n;
    while ((n = std::fread(buf.data(), 1, buf.size(), in)) > 0) {
        const char* p = buf.data();
        const char* end = p + n;
        while ((p = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p))))) {
            ++lines;
            ++p;
        }
    }
    std::fclose(in);
    return us_since(t0);
}

}  // namespace

int main(int argc, char** argv) {
    // "page": only our page's figures, for a profiler.
    const bool page_only = argc > 1 && std::strcmp(argv[1], "page") == 0;
    if (page_only) {
        const OurPage year = our_pages(300).second;
        std::printf("Days=365: %.1f us, page %.1f KB\n", year.rebuild_us, year.page_bytes / 1024.0);
        return 0;
    }
    const bool index_only = argc > 1 && std::strcmp(argv[1], "index") == 0;
    const Result small = index_only ? Result{1, 1, 1} : measure(2000, 200, 50);
    const Result large = index_only ? Result{1, 1, 1} : measure(1000000, 200, 5);
    if (!index_only) {
    std::printf("chart rebuild after an append, spDays 1, one reading a minute (median)\n");
    std::printf("  %9s  %12s  %14s  %10s  %14s\n", "lines", "indexed us", "whole-file us", "speed-up", "index B/line");
    for (auto [n, r] : {std::pair{2000, small}, std::pair{1000000, large}})
        std::printf("  %9d  %12.1f  %14.1f  %9.1fx  %14.2f\n", n, r.ours_us, r.reference_us,
                    r.reference_us / r.ours_us, r.bytes_per_line);
    std::printf("indexed at 1,000,000 lines / at 2,000 lines: %.2f (target <= 2)\n", large.ours_us / small.ours_us);
    std::printf("whole-file / indexed at 1,000,000 lines: %.1fx (target >= 50)\n\n", large.reference_us / large.ours_us);

    const auto [day, year] = our_pages(400);
    std::printf("our page (the program's template), one reading a minute, rebuild after an append (median)\n");
    std::printf("  Days=1:   %8.1f us, page %7.1f KB\n", day.rebuild_us, day.page_bytes / 1024.0);
    std::printf("  Days=365: %8.1f us, page %7.1f KB (target <= 1024 KB)\n", year.rebuild_us, year.page_bytes / 1024.0);
    std::printf("  rebuild at Days=365 / at Days=1: %.2f (target <= 3)\n\n", year.rebuild_us / day.rebuild_us);

    const RangeCost range = range_against_rebuild(200);
    std::printf("the chart's range data for a day inside a year (1,440 readings, %.1f KB) against the page rebuild\n",
                range.bytes / 1024.0);
    std::printf("  range %.1f us, rebuild %.1f us: %.2f of a rebuild (median)\n\n", range.day_us, range.rebuild_us,
                range.day_us / range.rebuild_us);

    const StepBackCost stepped = range_with_step_back(200);
    std::printf("the range data (CSV) of a day, a year whose clock went back an hour on day 300 against one without\n");
    std::printf("  a day 200 days back:     %8.1f us against %8.1f us: %.2f\n", stepped.day_us, stepped.day_plain_us,
                stepped.day_us / stepped.day_plain_us);
    std::printf("  the day of the change:   %8.1f us against %8.1f us: %.2f (median)\n\n", stepped.change_us,
                stepped.change_plain_us, stepped.change_us / stepped.change_plain_us);
    }

    {
        constexpr std::int64_t lines = 3000000;
        Folder f(lines, series_template);
        std::int64_t counted = 0;
        double scan = plain_scan_us(f.state->paths.DataFile, counted);
        scan = std::min(scan, plain_scan_us(f.state->paths.DataFile, counted));  // the file is in the cache
        ChartBuilder builder(*f.state);
        const std::size_t before = live_bytes.load();
        peak_bytes = before;
        const auto t0 = Steady::now();
        builder.CreateHighChart();
        const double start_up = us_since(t0);
        // The same build again, the index kept: what the first build spent on the page.
        const auto t1 = Steady::now();
        builder.CreateHighChart();
        const double page = us_since(t1);
        const double kept = static_cast<double>(builder.index_bytes());
        const double peak = static_cast<double>(peak_bytes.load() - before);
        // The index alone, made from the open file: what it holds at its peak against what it keeps.
        double alone_peak = 0, alone_kept = 0;
        {
            const ReadFile file(f.state->paths.DataFile);
            chart::DataIndex index;
            const std::size_t base = live_bytes.load();
            peak_bytes = base;
            index.rebuild(file, file.identity());
            alone_peak = static_cast<double>(peak_bytes.load() - base);
            alone_kept = static_cast<double>(index.memory_bytes());
        }
        std::printf("index made at start, %lld lines (%lld counted by the scan)\n", static_cast<long long>(lines),
                    static_cast<long long>(counted));
        std::printf("  plain scan %.1f ms; first build %.1f ms, of which the page %.1f ms (a build with the index kept)\n",
                    scan / 1000, start_up / 1000, page / 1000);
        std::printf("  index made in %.1f ms: %.2fx the plain scan (target <= 1.5); the whole first build %.2fx\n",
                    (start_up - page) / 1000, (start_up - page) / scan, start_up / scan);
        std::printf("  index %.2f bytes a line (target <= 8); peak while building %.1f MB against %.1f MB kept: %.2fx "
                    "(target <= 1; the peak includes the page being written)\n",
                    kept / lines, peak / 1e6, kept / 1e6, peak / kept);
        std::printf("  the index alone: peak %.2f MB against %.2f MB kept: %.3fx (the difference is its read buffer)\n",
                    alone_peak / 1e6, alone_kept / 1e6, alone_peak / alone_kept);
        // The index read by one thread against the threads the program uses, in turns.
        std::vector<double> one_us, many_us, scan_us;
        for (int round = 0; round < 5; ++round) {
            const ReadFile file(f.state->paths.DataFile);
            for (unsigned pieces : {1u, 0u}) {
                chart::DataIndex index;
                const auto t = Steady::now();
                index.rebuild(file, file.identity(), pieces);
                (pieces == 1 ? one_us : many_us).push_back(us_since(t));
            }
            scan_us.push_back(plain_scan_us(f.state->paths.DataFile, counted));
        }
        std::printf("  the index alone, median of 5 in turns: one thread %.1f ms, as the program makes it %.1f ms, "
                    "plain scan %.1f ms: %.2fx and %.2fx the scan (target <= 1.5)\n",
                    median(one_us) / 1000, median(many_us) / 1000, median(scan_us) / 1000,
                    median(one_us) / median(scan_us), median(many_us) / median(scan_us));
    }
    return 0;
}
