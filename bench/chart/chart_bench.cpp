// The chart rebuild after an append, with one reading a minute and one day shown: the indexed
// builder on data files of 2,000 and 1,000,000 lines, and the whole-file builder on the same files,
// measured side by side in one run. Prints the times, their ratios and the index's bytes per line.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "app/file_io.h"
#include "app/shared_state.h"
#include "chart/chart_builder.h"
#include "reference/reference_builder.h"

namespace {

using namespace aerolyn;
using Clock = std::chrono::steady_clock;

constexpr std::int64_t first_stamp = 1700000000;

std::string line_at(std::int64_t i) {
    return std::to_string(first_stamp + 60 * i) + ";" + std::to_string(400 + i % 900) + ";" +
           std::to_string(30 + i % 50) + ".5;-67\r\n";
}

struct Folder {
    explicit Folder(std::int64_t lines) {
        std::random_device rd;
        dir = fs::temp_directory_path() / ("aerolyn-bench-" + std::to_string(rd()));
        fs::create_directories(dir / "Data");
        state = std::make_unique<SharedState>(Paths::for_program(dir / "aerolyn"));
        state->settings.set_days(1);
        std::ofstream(state->paths.TemplateFile, std::ios::binary)
            << "<p>%%TITLE%% %%DAYS%%</p>\n<script>var s = [%%LEFTDATA%% %%RIGHTDATA%%];</script>\n";
        std::string text;
        text.reserve(static_cast<std::size_t>(lines) * 32);
        for (std::int64_t i = 0; i < lines; ++i) text += line_at(i);
        std::ofstream(state->paths.DataFile, std::ios::binary) << text;
        next = lines;
    }
    ~Folder() {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    // One reading appended the way the data store does it, the builder told.
    void append(ChartBuilder* told) {
        const std::string line = line_at(next++);
        const auto old_size = fs::file_size(state->paths.DataFile);
        append_file(state->paths.DataFile, line);
        if (told) told->data_appended(old_size, line);
    }

    fs::path dir;
    std::unique_ptr<SharedState> state;
    std::int64_t next = 0;
};

// The median time of a rebuild after an append, in microseconds.
double median_rebuild_us(Folder& f, ChartBuilder* builder, const std::function<void()>& build, int rounds) {
    std::vector<double> us;
    for (int r = 0; r < rounds; ++r) {
        f.append(builder);
        const auto t0 = Clock::now();
        build();
        us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
    }
    std::nth_element(us.begin(), us.begin() + us.size() / 2, us.end());
    return us[us.size() / 2];
}

struct Result {
    double ours_us, reference_us, bytes_per_line, first_build_us;
};

Result measure(std::int64_t lines, int rounds, int reference_rounds) {
    Folder f(lines);
    ChartBuilder builder(*f.state);
    const auto t0 = Clock::now();
    builder.CreateHighChart();  // the first build makes the index
    const double first = std::chrono::duration<double, std::micro>(Clock::now() - t0).count();
    const double ours = median_rebuild_us(f, &builder, [&] { builder.CreateHighChart(); }, rounds);
    const double bytes = static_cast<double>(builder.index_bytes()) / static_cast<double>(builder.indexed_lines());
    Folder g(lines);
    const double reference =
        median_rebuild_us(g, nullptr, [&] { chart::reference_create_high_chart(*g.state); }, reference_rounds);
    return {ours, reference, bytes, first};
}

}  // namespace

int main() {
    const Result small = measure(2000, 200, 50);
    const Result large = measure(1000000, 200, 7);
    std::printf("chart rebuild after an append, spDays 1, one reading a minute (median)\n");
    std::printf("  %9s  %12s  %14s  %10s  %14s\n", "lines", "indexed us", "whole-file us", "speed-up", "index B/line");
    for (auto [n, r] : {std::pair{2000, small}, std::pair{1000000, large}})
        std::printf("  %9d  %12.1f  %14.1f  %9.1fx  %14.2f\n", n, r.ours_us, r.reference_us,
                    r.reference_us / r.ours_us, r.bytes_per_line);
    std::printf("indexed at 1,000,000 lines / at 2,000 lines: %.2f (target <= 2)\n", large.ours_us / small.ours_us);
    std::printf("whole-file / indexed at 1,000,000 lines: %.1fx (target >= 50)\n", large.reference_us / large.ours_us);
    std::printf("index bytes per line at 1,000,000 lines: %.2f (target <= 16)\n", large.bytes_per_line);
    std::printf("first build, which makes the index, at 1,000,000 lines: %.1f ms\n", large.first_build_us / 1000);
    return 0;
}
