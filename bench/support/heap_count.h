// Heap bytes in use and their peak, counted by a replaced operator new/delete, so a benchmark can
// set what an operation takes at its height beside what the program holds idle.
#pragma once
#include <atomic>
#include <cstddef>

namespace aerolyn::bench {

extern std::atomic<std::size_t> live_bytes, peak_bytes;

}  // namespace aerolyn::bench
