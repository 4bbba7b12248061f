#pragma once

#include <exception>
#include <future>
#include <vector>

namespace raylight::parallel {

// Waits for every task, then passes on the first fault: no task may still be writing into
// what the caller is about to free or read.
inline void waitAll(std::vector<std::future<void>>& tasks) {
    std::exception_ptr fault;
    for (std::future<void>& task : tasks) {
        try {
            task.get();
        } catch (...) {
            if (!fault)
                fault = std::current_exception();
        }
    }
    if (fault)
        std::rethrow_exception(fault);
}

} // namespace raylight::parallel
