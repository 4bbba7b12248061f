#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <type_traits>
#include <vector>

namespace raylight::parallel {

// The CPUs this process may run on (its affinity mask), at least 1.
int availableCpus();

// A fixed set of threads that run submitted tasks in the order they were submitted.
// A pool of one runs every task at once in the submitting thread, so that a single-threaded
// run has no hand-offs at all. The destructor finishes the queued tasks and joins.
class WorkerPool {
public:
    // threads <= 0: availableCpus().
    explicit WorkerPool(int threads = 0);
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;
    ~WorkerPool();

    // How many tasks can run at the same time.
    int size() const { return size_; }

    // Queues `task`; its result, or the exception it threw, arrives through the future.
    template <class F> auto submit(F&& task) -> std::future<std::invoke_result_t<std::decay_t<F>>> {
        using Result = std::invoke_result_t<std::decay_t<F>>;
        // std::function wants a copyable target; the packaged task is move-only.
        auto packaged = std::make_shared<std::packaged_task<Result()>>(std::forward<F>(task));
        std::future<Result> result = packaged->get_future();
        enqueue([packaged] { (*packaged)(); });
        return result;
    }

private:
    void enqueue(std::function<void()> task);
    void work();

    int size_ = 1;
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<std::function<void()>> queue_;
    bool stopping_ = false;
    std::vector<std::thread> threads_; // last: joined before the queue goes
};

} // namespace raylight::parallel
