#pragma once

// Float32 heights in metres, as GIS rasters and NumPy hand them over, lit without first copying
// each row out as doubles: a float widens to a double exactly, so the kernels see the same
// numbers as they would in a row of doubles, and the outputs are the same to the bit.

#include "lighting/metric.h"

#include <span>

namespace raylight {

// MetricPlan::lightColumns on float heights: the same outputs and carry as on the same row of
// doubles, the same LightingError for a height it refuses or outputs of another size.
RowCarry lightFloatColumns(const MetricPlan& plan, std::span<const float> heights,
                           const RowCarry& carry, const MetricRowOutputs& out);
inline void lightFloatRow(const MetricPlan& plan, std::span<const float> heights,
                          const MetricRowOutputs& out) {
    lightFloatColumns(plan, heights, RowCarry{}, out);
}

// The lowest height that is not NaN (NoData), NaN when there is none: where the rays of a map
// start unless the caller knows its base.
double lowestHeight(std::span<const float> heights);
double lowestHeight(std::span<const double> heights);

namespace kernels {

// lightMetricAvx2 on float heights, each widened as it is loaded; runs only where the processor
// has AVX2.
RowCarry lightMetricFloatAvx2(const MetricTables& tables, const float* heights, std::size_t count,
                              RowCarry carry, const MetricOutputs& out, bool& outOfRange);

} // namespace kernels

} // namespace raylight
