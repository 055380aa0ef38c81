// The chart page built the straightforward way: the whole data file read into lines on every run.
// The yardstick the indexed builder is held to in tests and benchmarks.
#pragma once
#include "app/shared_state.h"

namespace aerolyn::chart {

void reference_create_high_chart(SharedState& state);

}  // namespace aerolyn::chart
