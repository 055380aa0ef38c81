// Counting turned-away connections and telling the trouble once per change.
#include "http/turn_aways.h"

namespace aerolyn {

// Changes trouble_ and last_ together under the mutex but calls the handler outside it, so a slow
// handler holds up no other thread here.
void TurnAways::note() {
    const std::uint64_t n = count_.fetch_add(1, std::memory_order_relaxed) + 1;
    bool began = false;
    {
        std::lock_guard lock(mutex_);
        last_ = Clock::now();
        began = !trouble_.exchange(true);
    }
    if (began) handler_.turning_away(true, n);
}

void TurnAways::note_taken() {
    if (!trouble_.load(std::memory_order_relaxed)) return;
    {
        std::lock_guard lock(mutex_);
        // Checked again under the lock, since another thread may have ended the trouble.
        if (!trouble_ || Clock::now() - last_ < Quiet) return;
        trouble_ = false;
    }
    handler_.turning_away(false, count());
}

}  // namespace aerolyn
