// The shared count of the request buffer budget and one connection's share of it.
#include "http/request_budget.h"

#include <algorithm>

namespace aerolyn {

namespace {

// Compares by division, so the product is only formed when it fits in total. 64 MiB with 4096
// connections keeps 4 MiB for heads and shares 60 MiB.
std::size_t room_after_kept(std::size_t total, std::size_t max_connections) {
    return max_connections > total / RequestBudget::HeadPart ? 0 : total - max_connections * RequestBudget::HeadPart;
}

}  // namespace

// body_room_ is computed from shared_room_, which must therefore stay declared before it. With 60
// MiB shared and 4 MiB kept, bodies may fill 56 MiB.
RequestBudget::RequestBudget(std::size_t total, std::size_t max_connections)
    : shared_room_(room_after_kept(total, max_connections)),
      body_room_(shared_room_ - std::min(shared_room_ / 2, max_connections * HeadPart)) {}

bool RequestBudget::take_shared(std::size_t n, For what) {
    const std::size_t room = what == For::head ? shared_room_ : body_room_;
    std::size_t held = shared_held_.load();
    do {
        // held can be above room, through take_shared_over or because heads went past the bodies'
        // limit; testing that first keeps room - held from wrapping.
        if (held > room || n > room - held) return false;
    } while (!shared_held_.compare_exchange_weak(held, held + n));
    return true;
}

void RequestBudget::give_back(std::size_t kept, std::size_t shared) {
    kept_held_ -= kept;
    shared_held_ -= shared;
}

bool BudgetShare::hold_head(std::size_t n) {
    std::size_t kept = head_seen_ < RequestBudget::HeadPart ? std::min(n, RequestBudget::HeadPart - head_seen_) : 0;
    // The shared part is the only step that can fail, so it comes first and a refusal leaves every
    // count unchanged. With 1000 bytes seen and n = 100, 24 are kept and 76 shared.
    if (!hold_shared(n - kept, RequestBudget::For::head)) return false;
    head_seen_ += n;
    budget_.take_kept(kept);
    kept_ += kept;
    return true;
}

std::size_t BudgetShare::head_short_by(std::size_t total) const {
    if (total <= head_seen_) return 0;
    const std::size_t n = total - head_seen_;
    const std::size_t kept = head_seen_ < RequestBudget::HeadPart ? std::min(n, RequestBudget::HeadPart - head_seen_) : 0;
    return n - kept;
}

void BudgetShare::hold_head_over(std::size_t total) {
    if (total <= head_seen_) return;
    const std::size_t n = total - head_seen_;
    const std::size_t kept = head_seen_ < RequestBudget::HeadPart ? std::min(n, RequestBudget::HeadPart - head_seen_) : 0;
    head_seen_ = total;
    budget_.take_kept(kept);
    kept_ += kept;
    budget_.take_shared_over(n - kept);
    shared_ += n - kept;
}

bool BudgetShare::hold_shared(std::size_t n, RequestBudget::For what) {
    if (n == 0) return true;
    if (!budget_.take_shared(n, what)) return false;
    shared_ += n;
    return true;
}

void BudgetShare::release() {
    budget_.give_back(kept_, shared_);
    // Zeroing the counts makes a second release, such as the destructor's, give back nothing.
    kept_ = shared_ = 0;
}

}  // namespace aerolyn
