#include "lighting/metric_float.h"

#include "lighting/lighting.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <string>

namespace raylight {
namespace {

// Heights widened at a time where no kernel reads floats: few enough that the doubles stay in
// the first-level cache, enough that the kernel's setup per call is lost in its work.
constexpr std::size_t widenedCells = 2048;
// The plan's bound on a row, checked on the whole row as the plan checks it: its pieces alone
// could pass it.
constexpr std::int64_t longestRow = std::int64_t{1} << 30;

template <typename T> std::span<T> part(std::span<T> whole, std::size_t at, std::size_t count) {
    return whole.empty() ? whole : whole.subspan(at, count);
}

// A row cut anywhere gives the whole row's outputs, so the widened pieces go on from one another.
RowCarry lightWidened(const MetricPlan& plan, std::span<const float> heights, RowCarry carry,
                      const MetricRowOutputs& out) {
    std::array<double, widenedCells> widened;
    const std::size_t n = heights.size();
    for (std::size_t at = 0; at < n; at += widenedCells) {
        const std::size_t count = std::min(widenedCells, n - at);
        std::copy_n(heights.begin() + static_cast<std::ptrdiff_t>(at), count, widened.begin());
        carry = plan.lightColumns(
            std::span<const double>(widened.data(), count), carry,
            {part(out.light, at, count), part(out.hits, at, count), part(out.lit, at, count)});
    }
    return carry;
}

// Lanes kept apart so that the compiler can hold them in vector registers: a comparison skips
// NaN on its own, since NaN < low is false.
constexpr std::size_t minimumLanes = 16;

template <typename T> double lowestOf(std::span<const T> heights) {
    constexpr T none = std::numeric_limits<T>::infinity();
    std::array<T, minimumLanes> low;
    low.fill(none);
    const std::size_t n = heights.size();
    std::size_t i = 0;
    for (; i + minimumLanes <= n; i += minimumLanes)
        for (std::size_t k = 0; k < minimumLanes; ++k)
            low[k] = heights[i + k] < low[k] ? heights[i + k] : low[k];
    for (; i < n; ++i)
        low[0] = heights[i] < low[0] ? heights[i] : low[0];
    const T lowest = *std::min_element(low.begin(), low.end());
    if (lowest != none)
        return lowest;
    // Infinite heights alone, or NoData alone.
    const bool valid = std::any_of(heights.begin(), heights.end(), [](T h) { return h == h; });
    return valid ? static_cast<double>(none) : std::numeric_limits<double>::quiet_NaN();
}

} // namespace

RowCarry lightFloatColumns(const MetricPlan& plan, std::span<const float> heights,
                           const RowCarry& carry, const MetricRowOutputs& out) {
    const std::size_t n = heights.size();
    const auto fits = [n](std::size_t size) { return size == 0 || size == n; };
    if (!fits(out.light.size()) || !fits(out.hits.size()) || !fits(out.lit.size()))
        throw LightingError("an output of the row does not hold " + std::to_string(n) + " entries");
    plan.lightColumns(std::span<const double>(), carry, {}); // the plan's checks of the carry
    if (static_cast<std::int64_t>(n) > longestRow - carry.columns)
        throw LightingError("a row may not go beyond 2^30 columns");
#if defined(__SSE2__)
    if (plan.kernel() == RowKernel::Avx2) {
        const auto pointer = [](auto span) { return span.empty() ? nullptr : span.data(); };
        bool outOfRange = false;
        const RowCarry next = kernels::lightMetricFloatAvx2(
            plan.tables(), heights.data(), n, carry,
            {pointer(out.light), pointer(out.hits), pointer(out.lit)}, outOfRange);
        if (outOfRange)
            for (const float h : heights)
                plan.heightUnits(h); // throws, naming the first height refused
        return next;
    }
#endif
    return lightWidened(plan, heights, carry, out);
}

double lowestHeight(std::span<const float> heights) {
    return lowestOf(heights);
}

double lowestHeight(std::span<const double> heights) {
    return lowestOf(heights);
}

} // namespace raylight
