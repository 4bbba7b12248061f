#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <future>
#include <utility>

namespace raylight::parallel {

// Results of tasks handed to a pool, oldest first, at most `limit` at a time, so that the
// memory they hold stays bounded whatever the input. Leaving early waits for every task, so
// that none still writes into a buffer that is being freed.
template <class T> class InFlight {
public:
    explicit InFlight(std::size_t limit) : limit_(limit) {}
    InFlight(const InFlight&) = delete;
    InFlight& operator=(const InFlight&) = delete;
    ~InFlight() {
        for (std::future<T>& f : futures_)
            if (f.valid())
                f.wait();
    }

    std::size_t limit() const { return limit_; }
    bool empty() const { return futures_.empty(); }
    bool full() const { return futures_.size() >= limit_; }
    // Whether the oldest task has finished, without waiting for it.
    bool oldestDone() const {
        return futures_.front().wait_for(std::chrono::seconds(0)) == std::future_status::ready;
    }
    void push(std::future<T> f) { futures_.push_back(std::move(f)); }
    // Waits for the oldest task; its result, or rethrows what it threw.
    T takeOldest() {
        std::future<T> oldest = std::move(futures_.front());
        futures_.pop_front();
        return oldest.get();
    }

private:
    std::size_t limit_;
    std::deque<std::future<T>> futures_;
};

} // namespace raylight::parallel
