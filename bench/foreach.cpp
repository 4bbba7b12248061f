#include "bench/foreach.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <future>
#include <mutex>
#include <vector>

namespace raylight::bench {

void forEach(parallel::WorkerPool& pool, std::size_t count,
             const std::function<void(std::size_t)>& body) {
    if (count == 0)
        return;
    // Each runner takes the next index until none is left; the caller is one of the runners,
    // so a busy pool never leaves the call waiting on a queue it cannot drain.
    std::atomic<std::size_t> next{0};
    std::mutex failureMutex;
    std::exception_ptr failure;
    const auto run = [&] {
        for (std::size_t i = next++; i < count; i = next++) {
            try {
                body(i);
            } catch (...) {
                const std::lock_guard lock(failureMutex);
                if (!failure)
                    failure = std::current_exception();
            }
        }
    };
    // A pool of one runs a task in the submitting thread, so the caller alone is the runner.
    const auto threads = static_cast<std::size_t>(pool.size());
    const std::size_t helpers = threads == 1 ? 0 : std::min(count, threads) - 1;
    std::vector<std::future<void>> done;
    done.reserve(helpers);
    for (std::size_t i = 0; i < helpers; ++i)
        done.push_back(pool.submit(run));
    run();
    for (std::future<void>& f : done)
        f.wait();
    if (failure)
        std::rethrow_exception(failure);
}

} // namespace raylight::bench
