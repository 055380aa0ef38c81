// The request buffer budget: the bytes that all connections together may hold in request buffers.
// The first KiB of each head comes from a part kept for heads, one KiB for each allowed
// connection, so a short request (a reading) is never refused for memory; bodies and the rest of
// longer heads share what is left, but bodies leave the last of it (as much again as the kept
// part, at most half) to heads, so that a flood of bodies cannot keep out a reading whose headers
// run to a few KB. BudgetShare is what one connection holds of it.
#pragma once
#include <atomic>
#include <cstddef>

namespace aerolyn {

class RequestBudget {
public:
    static constexpr std::size_t HeadPart = 1024;  // of each head, from the part kept for heads

    RequestBudget(std::size_t total, std::size_t max_connections);
    RequestBudget(const RequestBudget&) = delete;
    RequestBudget& operator=(const RequestBudget&) = delete;

    // Takes n bytes of the shared part, for a head or a body; false (and nothing taken) when they
    // do not fit.
    enum class For { head, body };
    bool take_shared(std::size_t n, For what);
    // Takes n bytes of the shared part past its room, for a head whose room is being made by
    // closing idler ones (their bytes come back when they close).
    void take_shared_over(std::size_t n) { shared_held_ += n; }
    // The part kept for heads needs no check: the connection cap bounds it.
    void take_kept(std::size_t n) { kept_held_ += n; }
    void give_back(std::size_t kept, std::size_t shared);

    std::size_t held() const { return kept_held_ + shared_held_; }

private:
    const std::size_t shared_room_, body_room_;
    std::atomic<std::size_t> kept_held_{0}, shared_held_{0};
};

class BudgetShare {
public:
    explicit BudgetShare(RequestBudget& budget) : budget_(budget) {}
    BudgetShare(const BudgetShare&) = delete;
    BudgetShare& operator=(const BudgetShare&) = delete;
    ~BudgetShare() { release(); }

    // The next n bytes of the head; false when they do not fit.
    bool hold_head(std::size_t n);
    // Holds `total` bytes for the head in all (never less than held already); false when the
    // rest does not fit. head_short_by says how much of the shared part it lacks.
    bool hold_head_total(std::size_t total) { return total <= head_seen_ || hold_head(total - head_seen_); }
    std::size_t head_short_by(std::size_t total) const;
    // Holds the rest for the head regardless: room is being made for it.
    void hold_head_over(std::size_t total);
    // Of the shared part, for the head and the body together.
    std::size_t shared() const { return shared_; }
    // n more bytes of the body; false when they do not fit.
    bool hold_body(std::size_t n) { return hold_shared(n, RequestBudget::For::body); }
    // Gives back everything held.
    void release();

private:
    bool hold_shared(std::size_t n, RequestBudget::For what);

    RequestBudget& budget_;
    std::size_t head_seen_ = 0, kept_ = 0, shared_ = 0;
};

}  // namespace aerolyn
