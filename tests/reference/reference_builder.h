// The chart page built the straightforward way: the whole data file read into lines on every run,
// and every value of the page made from those lines by this library's own rules, sharing no text
// or number rule with the product (only its file layer). The oracle the indexed builder is held to
// in tests, fuzzing and benchmarks; never part of the program.
#pragma once
#include "state/shared_state.h"
#include "chart/window_data.h"

namespace aerolyn::chart {

void reference_create_high_chart(SharedState& state, WindowBudget budget = {});

// The range data's CSV from the whole file: every readable line stamped from from to to, in file
// order, whatever the order of the stamps.
std::string reference_range_csv(const fs::path& data_file, std::int64_t from, std::int64_t to);

}  // namespace aerolyn::chart
