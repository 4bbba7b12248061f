// Built for AVX2 and entered only where the processor has it. Nothing here calls inline code of
// another header but the lanes' own, which has internal linkage.
#include "lighting/metric_float.h"

#include "lighting/metric_lanes_avx2.h"

#if defined(__AVX2__)

namespace raylight::kernels {
namespace {

// Cells the scalar kernel takes at a time, widened on the stack.
constexpr std::size_t scalarCells = 64;

RowCarry lightFloatScalar(const MetricTables& tables, const float* heights, std::size_t count,
                          RowCarry carry, const MetricOutputs& out, bool& outOfRange) {
    double widened[scalarCells];
    for (std::size_t at = 0; at < count; at += scalarCells) {
        const std::size_t n = count - at < scalarCells ? count - at : scalarCells;
        for (std::size_t k = 0; k < n; ++k)
            widened[k] = heights[at + k];
        carry = lightMetricScalar(tables, widened, n, carry, outputsFrom(out, at), outOfRange);
        if (outOfRange)
            return carry;
    }
    return carry;
}

} // namespace

// Each float widened in the load: the same doubles as a row of them, so the same lanes.
RowCarry lightMetricFloatAvx2(const MetricTables& tables, const float* heights, std::size_t count,
                              RowCarry carry, const MetricOutputs& out, bool& outOfRange) {
    return lightRowInLanes<false>(
        tables, heights, count, carry, out, outOfRange,
        [](const float* at) { return _mm256_cvtps_pd(_mm_loadu_ps(at)); },
        [&tables](const float* at, std::size_t n, RowCarry c, const MetricOutputs& to,
                  bool& refused) { return lightFloatScalar(tables, at, n, c, to, refused); });
}

} // namespace raylight::kernels

#endif
