// The benchmarks' loop over indices on a worker pool.
#include "bench/foreach.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <stdexcept>
#include <vector>

namespace raylight::bench {
namespace {

using parallel::WorkerPool;

// With one thread and with five, the loop must reach each index exactly once; the counters are
// atomic because workers may bump them concurrently.
TEST(ForEach, VisitsEveryIndexOnceAndRethrowsAfterTheRest) {
    for (const int threads : {1, 5}) {
        WorkerPool pool(threads);
        std::vector<std::atomic<int>> visits(1000);
        forEach(pool, visits.size(), [&](std::size_t i) { ++visits[i]; });
        EXPECT_TRUE(std::all_of(visits.begin(), visits.end(), [](auto& v) { return v == 1; }));

        // Index 10 throws and is not counted, so 99 of 100 remain. Stopping at the first
        // exception, or rethrowing before the others are done, would leave the count short.
        std::atomic<int> finished{0};
        EXPECT_THROW(forEach(pool, 100,
                             [&](std::size_t i) {
                                 if (i == 10)
                                     throw std::invalid_argument("ten");
                                 ++finished;
                             }),
                     std::invalid_argument);
        EXPECT_EQ(finished, 99);
        forEach(pool, 0, [](std::size_t) { FAIL(); });
    }
}

} // namespace
} // namespace raylight::bench
