/*
 * Checks that the default pool size follows the CPUs the calling thread may use, and that a pool
 * runs tasks side by side, passes results and exceptions through futures, and drains its queue on
 * destruction. A pool of one thread is a case of its own: submit runs the task in the caller. The
 * tests share no state, and each builds its own pools.
 */
#include "parallel/workerpool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <sched.h>
#include <set>
#include <stdexcept>

namespace raylight::parallel {
namespace {

using namespace std::chrono_literals;

TEST(AvailableCpus, FollowsTheAffinityOfTheCallingThread) {
    const int all = availableCpus();
    EXPECT_GE(all, 1);
    EXPECT_LE(all, static_cast<int>(std::thread::hardware_concurrency()));
    int pinned = 0;
    // A thread of its own, so that the test process keeps its mask.
    std::thread([&] {
        cpu_set_t set;
        CPU_ZERO(&set);
        ASSERT_EQ(sched_getaffinity(0, sizeof set, &set), 0);
        // Takes the lowest CPU the mask allows; CPU 0 may be outside it, and pinning to a
        // forbidden CPU fails.
        int first = 0;
        while (!CPU_ISSET(first, &set))
            ++first;
        CPU_ZERO(&set);
        CPU_SET(first, &set);
        ASSERT_EQ(sched_setaffinity(0, sizeof set, &set), 0);
        pinned = availableCpus();
    }).join();
    EXPECT_EQ(pinned, 1);
    // The pool is built on the test's own thread, whose mask the pinned thread left alone.
    EXPECT_EQ(WorkerPool().size(), all);
}

TEST(WorkerPool, RunsAsManyTasksAtOnceAsItHasThreads) {
    WorkerPool pool(4);
    ASSERT_EQ(pool.size(), 4);
    // Each task waits until all four have started: they can only finish if they run together.
    std::atomic<int> started{0};
    std::vector<std::future<bool>> results;
    for (int i = 0; i < 4; ++i)
        results.push_back(pool.submit([&started] {
            ++started;
            // The deadline turns a pool that runs fewer than four tasks at once into a failed
            // expectation instead of a hang.
            const auto giveUp = std::chrono::steady_clock::now() + 10s;
            while (started < 4 && std::chrono::steady_clock::now() < giveUp)
                std::this_thread::yield();
            return started == 4;
        }));
    for (auto& result : results)
        EXPECT_TRUE(result.get());
}

TEST(WorkerPool, HandsBackResultsAndExceptions) {
    // With one thread the throwing task runs inside submit, yet its exception must wait in the
    // future until get.
    for (const int threads : {1, 3}) {
        WorkerPool pool(threads);
        std::future<int> answer = pool.submit([] { return 42; });
        std::future<int> failure = pool.submit([]() -> int { throw std::runtime_error("no"); });
        EXPECT_EQ(answer.get(), 42);
        EXPECT_THROW(failure.get(), std::runtime_error);
    }
}

TEST(WorkerPool, OfOneThreadRunsEachTaskAtOnceInTheCaller) {
    WorkerPool pool(1);
    std::thread::id ranOn;
    std::future<void> done = pool.submit([&] { ranOn = std::this_thread::get_id(); });
    EXPECT_EQ(done.wait_for(0s), std::future_status::ready);
    EXPECT_EQ(ranOn, std::this_thread::get_id());
}

TEST(WorkerPool, FinishesQueuedTasksBeforeItGoes) {
    std::atomic<int> ran{0};
    {
        // The pool's destructor runs at the closing brace, most likely with tasks still queued;
        // the counter is declared outside so that it outlives them.
        WorkerPool pool(2);
        for (int i = 0; i < 50; ++i)
            pool.submit([&ran] {
                std::this_thread::sleep_for(100us);
                ++ran;
            });
    }
    EXPECT_EQ(ran, 50);
}

} // namespace
} // namespace raylight::parallel
