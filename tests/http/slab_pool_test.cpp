// The connections' slab pool: every object its own place, blocks given back once empty (one kept),
// places reused, and threads allocating and freeing at once.
#include "http/slab_pool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <set>
#include <thread>
#include <vector>

namespace aerolyn {
namespace {

// Fills places from a SlabPool with known bytes and checks that they survive until the place is
// freed, which would fail if two live objects shared memory. One test does this in a single thread
// with frees in shuffled order, the other with six threads on one pool. Both end by expecting a
// single slab, so each place taken must have been given back by then.
constexpr std::size_t Size = 520;  // about a connection's

TEST(slab_pool, blocks_come_back_once_their_objects_are_freed_in_any_order) {
    SlabPool pool(Size);
    const std::size_t per_slab = (SlabPool::SlabBytes - 64) / Size;
    std::mt19937 rng(7);
    // Later rounds start from the one block kept by the round before, so reuse after emptying is
    // covered too.
    for (int round = 0; round < 3; ++round) {
        std::vector<char*> held;
        for (std::size_t i = 0; i < 10 * per_slab + 3; ++i) {
            auto* p = static_cast<char*>(pool.allocate());
            std::memset(p, static_cast<int>(i), Size);  // the whole place is the caller's
            held.push_back(p);
        }
        // Ten slabs' worth of objects and three more cannot fit in ten slabs.
        EXPECT_GE(pool.slabs(), 11u);
        // No two objects overlap.
        std::vector<char*> sorted = held;
        std::sort(sorted.begin(), sorted.end());
        for (std::size_t i = 1; i < sorted.size(); ++i) ASSERT_GE(sorted[i] - sorted[i - 1], static_cast<std::ptrdiff_t>(Size));
        // The low byte of i was written over the whole place, so a neighbour running over its end
        // would show in the last byte.
        for (std::size_t i = 0; i < held.size(); ++i) ASSERT_EQ(held[i][Size - 1], static_cast<char>(i)) << i;
        std::shuffle(held.begin(), held.end(), rng);
        // Half freed: the places are taken again before any new block is mapped.
        const std::size_t slabs = pool.slabs();
        for (std::size_t i = 0; i < held.size() / 2; ++i) pool.deallocate(held[i]);
        for (std::size_t i = 0; i < held.size() / 2; ++i) held[i] = static_cast<char*>(pool.allocate());
        EXPECT_EQ(pool.slabs(), slabs);
        for (char* p : held) pool.deallocate(p);
        EXPECT_EQ(pool.slabs(), 1u) << "one empty block is kept, the others given back";
    }
}

TEST(slab_pool, threads_allocate_and_free_at_once) {
    SlabPool pool(Size);
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; ++t)
        threads.emplace_back([&, t] {
            std::mt19937 rng(static_cast<unsigned>(t));
            std::vector<std::pair<char*, char>> mine;
            for (int i = 0; i < 20000; ++i) {
                // Two draws in three allocate, so a thread's holdings grow over the loop. The test
                // for empty comes first and keeps the modulo below from dividing by zero.
                if (mine.empty() || rng() % 3 != 0) {
                    auto* p = static_cast<char*>(pool.allocate());
                    const char mark = static_cast<char>(rng());
                    std::memset(p, mark, Size);
                    mine.emplace_back(p, mark);
                } else {
                    const std::size_t k = rng() % mine.size();
                    // A failed ASSERT leaves just this thread's lambda, with its places not freed,
                    // so the slab count at the end can fail as well.
                    ASSERT_EQ(mine[k].first[0], mine[k].second);
                    ASSERT_EQ(mine[k].first[Size - 1], mine[k].second);
                    pool.deallocate(mine[k].first);
                    // Order does not matter here, so the last entry fills the gap and nothing has
                    // to be shifted.
                    mine[k] = mine.back();
                    mine.pop_back();
                }
            }
            for (auto [p, mark] : mine) {
                ASSERT_EQ(p[Size / 2], mark);
                pool.deallocate(p);
            }
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(pool.slabs(), 1u);
}

}  // namespace
}  // namespace aerolyn
