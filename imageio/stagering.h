#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

namespace raylight::imageio {

// Counts how far each stage of a chain has got through a run of numbered batches that share a
// fixed ring of slots: stage s may take batch b once stage s - 1 has passed it, and the first
// stage may reuse a slot once the last stage has passed the batch that held it. The stages may
// run on threads of their own or one after another on the same thread.
class StageRing {
public:
    StageRing(std::size_t slots, int stages)
        : slots_(slots), done_(static_cast<std::size_t>(stages)) {}

    std::size_t slots() const { return slots_; }

    // Waits until `stage` may take `batch`; false when the ring was stopped.
    bool awaitTurn(int stage, std::uint64_t batch) {
        if (stage == 0)
            return batch < slots_ || awaitPassed(lastStage(), batch - slots_ + 1);
        return awaitPassed(stage - 1, batch + 1);
    }

    // Waits until `stage` has passed `count` batches; false when the ring was stopped.
    bool awaitPassed(int stage, std::uint64_t count) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return stopped_ || done_[index(stage)] >= count; });
        return !stopped_;
    }

    // `stage` is done with its next batch.
    void pass(int stage) {
        {
            const std::lock_guard lock(mutex_);
            ++done_[index(stage)];
        }
        changed_.notify_all();
    }

    // Every wait returns false from now on.
    void stop() {
        {
            const std::lock_guard lock(mutex_);
            stopped_ = true;
        }
        changed_.notify_all();
    }

private:
    int lastStage() const { return static_cast<int>(done_.size()) - 1; }
    static std::size_t index(int stage) { return static_cast<std::size_t>(stage); }

    const std::size_t slots_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::uint64_t> done_; // batches passed, per stage
    bool stopped_ = false;
};

} // namespace raylight::imageio
