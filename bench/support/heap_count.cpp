// The counting operator new/delete behind heap_count.h; linked into a benchmark once.
#include "bench/support/heap_count.h"

#include <malloc.h>

#include <cstdlib>
#include <new>

namespace aerolyn::bench {

// The replaced operators add a block's usable size to the live total on new, raise the peak when
// it is passed, and subtract the same measure on delete.
std::atomic<std::size_t> live_bytes{0}, peak_bytes{0};

}  // namespace aerolyn::bench

namespace {
void note_alloc(void* p) {
    using namespace aerolyn::bench;
    if (!p) return;
    const std::size_t now = live_bytes += malloc_usable_size(p);
    std::size_t peak = peak_bytes.load();
    // A failed exchange reloads peak, so the loop ends once another thread has stored a higher
    // one.
    while (now > peak && !peak_bytes.compare_exchange_weak(peak, now)) {}
}
}  // namespace

void* operator new(std::size_t n) {
    void* p = std::malloc(n ? n : 1);
    if (!p) throw std::bad_alloc();
    note_alloc(p);
    return p;
}
void operator delete(void* p) noexcept {
    if (!p) return;
    aerolyn::bench::live_bytes -= malloc_usable_size(p);
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept { operator delete(p); }
