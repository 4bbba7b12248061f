#include "lighting/metric_units.h"

#include <algorithm>
#include <cmath>

namespace raylight::kernels {

RowCarry lightMetricScalar(const MetricTables& tables, const double* heights, std::size_t count,
                           RowCarry carry, const MetricOutputs& out, bool& outOfRange) {
    const std::int64_t rays = tables.rays;
    bool refused = false;
    for (std::size_t i = 0; i < count; ++i) {
        const double y = scaledHeight(tables, heights[i]);
        std::int64_t n = 0;
        if (std::isnan(y)) {
            carry.columns += carry.started;
        } else {
            // Also false for infinite heights, which must not reach the integer conversion.
            if (!(std::fabs(y) < tables.unitsLimit)) {
                refused = true;
                continue;
            }
            if (!carry.started)
                carry = {true, 0, 0};
            const std::int64_t reach =
                std::max(carry.reach, carry.columns + raysUpTo(tables, nearestUnits(y)));
            n = std::min(reach, rays) - std::min(carry.reach, rays);
            carry.reach = reach;
            ++carry.columns;
        }
        if (out.light)
            out.light[i] =
                std::isnan(y) ? 0 : tables.byHits[std::min<std::int64_t>(n, saturatingHits)];
        if (out.hits)
            out.hits[i] = static_cast<std::int32_t>(n);
        if (out.lit)
            out.lit[i] = n > 0;
    }
    outOfRange = refused;
    return carry;
}

} // namespace raylight::kernels
