// A temporary program folder with a data file and a template, and both chart builders (indexed and
// whole-file) working on it, for the chart tests.
#pragma once
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/file_io.h"
#include "state/shared_state.h"
#include "chart/chart_builder.h"
#include "reference/reference_builder.h"
#include "support/temp_dir.h"

namespace aerolyn::testing {

class CountingEvents : public CoreEvents {
public:
    void reading_arrived(const DecidedReading&) override {}
    void chart_written(const fs::path& chart_file) override {
        ++pages;
        last = chart_file;
    }
    std::atomic<int> pages{0};
    fs::path last;
};

// The stamp of a wall-clock moment.
inline std::int64_t stamp_of(int y, int mo, int d, int h = 0, int mi = 0, int s = 0) {
    return unix_stamp(LocalDateTime{y, mo, d, h, mi, s, 0});
}

inline std::string data_line(std::int64_t stamp, const std::string& rest = ";415;41.5;-67") {
    return std::to_string(stamp) + rest + "\r\n";
}

// What the builders must agree on: the page's bytes, or the failure's text.
struct Outcome {
    bool failed = false;
    std::string text;
    friend bool operator==(const Outcome&, const Outcome&) = default;
};

inline std::ostream& operator<<(std::ostream& os, const Outcome& o) {
    return os << (o.failed ? "failure: " : "page: ") << o.text;
}

class ChartFolder {
public:
    // A one-line template that shows every value the builder puts in.
    static constexpr const char* probe_template = "%%DAYS%%|%%LEFTDATA%%|%%RIGHTDATA%%|%%HTML%%";

    ChartFolder() : state(Paths::for_program(dir / "aerolyn")) {
        fs::create_directories(state.paths.DataFile.parent_path());
        write_bytes(state.paths.TemplateFile, probe_template);
        state.events = &events;
    }

    void data(const std::string& bytes) { write_bytes(state.paths.DataFile, bytes); }
    void templ(const std::string& bytes) { write_bytes(state.paths.TemplateFile, bytes); }
    std::string page() const { return read_bytes(state.paths.ChartFile); }
    bool page_exists() const { return fs::exists(state.paths.ChartFile); }

    TempDir dir;
    SharedState state;
    CountingEvents events;
};

// Runs one builder and reports what it did: the page it wrote, or the failure.
inline Outcome run_build(const std::function<void()>& build, const fs::path& page_file) {
    std::error_code ec;
    fs::remove(page_file, ec);
    try {
        build();
    } catch (const std::exception& e) {
        return {true, e.what()};
    }
    return {false, fs::exists(page_file) ? read_bytes(page_file) : std::string("<no page>")};
}

}  // namespace aerolyn::testing
