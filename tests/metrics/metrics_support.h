// Checks of a metrics answer shared by the metrics tests: promtool's verdict and one sample's value.
#pragma once
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <regex>
#include <string>

#include "install/process.h"
#include "support/temp_dir.h"

namespace aerolyn::testing {

// promtool's check of an exposition text: its exit status and what it said.
inline RunResult promtool_check(const std::string& exposition) {
    TempDir tmp;
    const auto file = tmp / "metrics.txt";
    write_bytes(file, exposition);
    return run_command({"sh", "-c", "promtool check metrics < \"$1\"", "sh", file.string()});
}

// The value of the sample with this name and labels (as written, e.g. `x_total{reason="a"}`).
inline std::optional<std::string> sample_value(const std::string& exposition, const std::string& series) {
    std::string pattern;
    for (char c : series) {
        if (std::string("\\^$.|?*+()[]{}").find(c) != std::string::npos) pattern += '\\';
        pattern += c;
    }
    std::smatch m;
    if (!std::regex_search(exposition, m, std::regex("(^|\n)" + pattern + " ([^\n]*)\n"))) return std::nullopt;
    return m[2].str();
}

}  // namespace aerolyn::testing
