#pragma once

#include "lighting/metric.h"

#include <cstdint>
#include <span>
#include <vector>

namespace raylight::oracle {

// Hit counts of one row of heights in metres, casting ray after ray column by column in the
// plan's fixed-point units: ray j enters at the first valid column at j * R above the base and
// falls R per column; it lights the first valid cell whose units reach it. Without a ceiling
// the rays go on until one passes the whole row. NoData cells get 0.
// Only for tests and benchmarks: its cost grows with the number of rays.
std::vector<std::int32_t> literalMetricHits(const MetricPlan& plan, std::span<const double> row);

} // namespace raylight::oracle
