// The daily trim of a large data file (1,580,000 lines, about 40 MB, TrimDays=1000, so it keeps
// nearly everything), measured side by side in one run: the streaming trim of the program against
// the whole file loaded into a list of lines and saved twice under DataLock. For each, readings are
// stored by one sender all the while (each as a connection thread stores it, through the queue and
// DataLock, flushed); printed are the trim's time, the longest wait of one reading while it ran
// against the median wait without a trim, and the trim's peak of heap memory over the idle program.
#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <new>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "base/file_io.h"
#include "state/shared_state.h"
#include "bench/support/heap_count.h"
#include "store/daily_trim.h"
#include "store/data_store.h"
#include "store/stored_line.h"


namespace {

using namespace aerolyn;
using bench::live_bytes;
using bench::peak_bytes;
using Steady = std::chrono::steady_clock;

constexpr std::int64_t Lines = 1580000;

double ms(Steady::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// The whole-file trim: the file read into lines, both saved from memory, all under DataLock.
void whole_file_trim(SharedState& state, DataStore& store) {
    std::lock_guard lock(state.DataLock);
    const fs::path& data = state.paths.DataFile;
    const std::int64_t limit = unix_stamp(state.clock()) - 1001 * std::int64_t{SecondsPerDay};
    std::vector<std::string> lines = read_lines(data, Nul::in_line);
    write_lines(fs::path(data.string() + "BAK"), lines);
    std::vector<std::string> kept;
    kept.reserve(lines.size());
    for (auto& line : lines) {
        const LineStamp s = read_stamp(line);
        if (s.is_number() && s.leading && s.value < limit) continue;
        kept.push_back(std::move(line));
    }
    write_lines(data, kept);
    store.note_rewritten();
}

struct Run {
    double trim_ms = 0, longest_wait_ms = 0, median_idle_wait_ms = 0;
    double peak_over_idle_mb = 0;
    int readings_during = 0;
};

Run measure(bool streaming) {
    std::random_device rd;
    const fs::path dir = fs::temp_directory_path() / ("aerolyn-trim-bench-" + std::to_string(rd()));
    fs::create_directories(dir / "Data");
    Run run;
    {
        SharedState state(Paths::for_program(dir / "aerolyn"));
        state.settings.set_trim_days(1000);
        const std::int64_t now = unix_stamp(state.clock());
        {
            std::ofstream out(state.paths.DataFile, std::ios::binary);
            std::string text;
            for (std::int64_t i = 0; i < Lines; ++i) {
                // Two days more than the retention: the oldest lines go.
                text += format_stored_line(now - 1002 * std::int64_t{SecondsPerDay} + 56 * i, {"812", "45.3", "-67"});
                if (text.size() > (1 << 20)) {
                    out << text;
                    text.clear();
                }
            }
            out << text;
        }
        DataStore store(state);
        DailyTrim trim(state, store);
        const StoredTexts reading{"900", "50.5", "-60"};

        // Waits without a trim.
        std::vector<double> idle;
        for (int i = 0; i < 50; ++i) {
            const auto t0 = Steady::now();
            store.store(reading);
            idle.push_back(ms(Steady::now() - t0));
        }
        std::nth_element(idle.begin(), idle.begin() + idle.size() / 2, idle.end());
        run.median_idle_wait_ms = idle[idle.size() / 2];

        std::atomic<bool> trimming{true};
        std::thread sender([&] {
            while (trimming) {
                const bool during = trimming.load();
                const auto t0 = Steady::now();
                store.store(reading);
                const double w = ms(Steady::now() - t0);
                if (during) {
                    run.longest_wait_ms = std::max(run.longest_wait_ms, w);
                    ++run.readings_during;
                }
            }
        });
        const std::size_t idle_bytes = live_bytes.load();
        peak_bytes = idle_bytes;
        const auto t0 = Steady::now();
        if (streaming) trim.TrimDataFile();
        else whole_file_trim(state, store);
        run.trim_ms = ms(Steady::now() - t0);
        run.peak_over_idle_mb = static_cast<double>(peak_bytes.load() - idle_bytes) / (1 << 20);
        trimming = false;
        sender.join();
    }
    std::error_code ec;
    fs::remove_all(dir, ec);
    return run;
}

}  // namespace

int main() {
    std::printf("Trim of %lld lines (TrimDays=1000), one sender storing readings throughout\n",
                static_cast<long long>(Lines));
    // Twice each, in turns, so both see the same state of the machine; the better run of each counts.
    Run best[2];
    for (int round = 0; round < 2; ++round) {
        for (int s = 0; s < 2; ++s) {
            const bool streaming = (round + s) % 2 == 0;
            const Run r = measure(streaming);
            Run& b = best[streaming ? 0 : 1];
            if (round == 0 || r.longest_wait_ms < b.longest_wait_ms) b = r;
        }
    }
    const char* names[2] = {"streaming (ours)", "whole file"};
    for (int i = 0; i < 2; ++i)
        std::printf("  %-17s trim %7.0f ms, %5d readings during it, longest wait %7.1f ms (idle median %.2f ms), "
                    "peak heap over idle %7.1f MB\n",
                    names[i], best[i].trim_ms, best[i].readings_during, best[i].longest_wait_ms,
                    best[i].median_idle_wait_ms, best[i].peak_over_idle_mb);
    std::printf("  longest wait, whole file / streaming: %.1fx\n", best[1].longest_wait_ms / best[0].longest_wait_ms);
    std::printf("  peak heap over idle, whole file / streaming: %.0fx\n",
                best[1].peak_over_idle_mb / std::max(best[0].peak_over_idle_mb, 0.001));
    return 0;
}
