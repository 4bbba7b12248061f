/*
 * Runs queued tasks on a fixed set of threads, by default one per CPU in the process's affinity
 * mask. Submitters append under the mutex and wake one worker; workers take from the front and,
 * once stopping, empty the queue before they return.
 */
#include "parallel/workerpool.h"

#include <algorithm>
#include <cerrno>
#include <sched.h>

namespace raylight::parallel {

int availableCpus() {
    // Grow the mask until the kernel accepts its size: machines may have more than 1024 CPUs.
    for (int cpus = 1024; cpus <= (1 << 20); cpus *= 2) {
        cpu_set_t* set = CPU_ALLOC(cpus);
        if (set == nullptr)
            break;
        const std::size_t bytes = CPU_ALLOC_SIZE(cpus);
        CPU_ZERO_S(bytes, set);
        const int status = sched_getaffinity(0, bytes, set);
        const int count = status == 0 ? CPU_COUNT_S(bytes, set) : 0;
        CPU_FREE(set);
        if (status == 0)
            return std::max(count, 1);
        // EINVAL means a mask too small for the kernel, so 1024 grows to 2048; other errors end
        // the search.
        if (errno != EINVAL)
            break;
    }
    return static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}

WorkerPool::WorkerPool(int threads) : size_(threads > 0 ? threads : availableCpus()) {
    // threads_ stays empty, which makes enqueue() run tasks in the caller.
    if (size_ == 1)
        return;
    threads_.reserve(static_cast<std::size_t>(size_));
    for (int i = 0; i < size_; ++i)
        threads_.emplace_back([this] { work(); });
}

WorkerPool::~WorkerPool() {
    {
        // Without the lock, a worker about to sleep could miss the notification and block join()
        // forever.
        const std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    ready_.notify_all();
    for (std::thread& thread : threads_)
        thread.join();
}

void WorkerPool::enqueue(std::function<void()> task) {
    if (threads_.empty()) {
        task();
        return;
    }
    {
        const std::lock_guard lock(mutex_);
        queue_.push_back(std::move(task));
    }
    ready_.notify_one();
}

void WorkerPool::work() {
    for (;;) {
        std::function<void()> task;
        {
            std::unique_lock lock(mutex_);
            ready_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
            if (queue_.empty())
                return;
            task = std::move(queue_.front());
            queue_.pop_front();
        }
        // Run unlocked, so that other workers can take tasks meanwhile.
        task();
    }
}

} // namespace raylight::parallel
