#pragma once

#include "parallel/workerpool.h"

#include <cstddef>
#include <functional>

namespace raylight::bench {

// Runs body(i) for every i in [0, count), spread over the pool, and returns when all are done.
// The first exception a body threw is rethrown after the others have finished.
void forEach(parallel::WorkerPool& pool, std::size_t count,
             const std::function<void(std::size_t)>& body);

} // namespace raylight::bench
