#include "lighting/metric_units.h"

#include <algorithm>
#include <cmath>

namespace raylight::kernels {
namespace {

// One cell after `carry`, with y its scaledHeight: the rays it gets, the carry moved past it.
// Returns false, changing nothing, for a height beyond the range (infinite ones included).
bool castCell(const MetricTables& tables, double y, RowCarry& carry, std::int64_t& hits) {
    hits = 0;
    if (std::isnan(y)) {
        carry.columns += carry.started;
        return true;
    }
    // Also false for infinite heights, which must not reach the integer conversion.
    if (!(std::fabs(y) < tables.unitsLimit))
        return false;
    if (!carry.started)
        carry = {true, 0, 0};
    const std::int64_t reach =
        std::max(carry.reach, carry.columns + raysUpTo(tables, nearestUnits(y)));
    hits = std::min(reach, tables.rays) - std::min(carry.reach, tables.rays);
    carry.reach = reach;
    ++carry.columns;
    return true;
}

void put(const MetricTables& tables, const MetricOutputs& out, std::size_t i, double y,
         std::int64_t n) {
    if (out.light)
        out.light[i] = std::isnan(y) ? 0 : tables.byHits[std::min<std::int64_t>(n, saturatingHits)];
    if (out.hits)
        out.hits[i] = static_cast<std::int32_t>(n);
    if (out.lit)
        out.lit[i] = n > 0;
}

} // namespace

RowCarry lightMetricScalar(const MetricTables& tables, const double* heights, std::size_t count,
                           RowCarry carry, const MetricOutputs& out, bool& outOfRange,
                           bool turned) {
    bool refused = false;
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t at = turned ? count - 1 - i : i;
        const double y = scaledHeight(tables, heights[at]);
        std::int64_t n = 0;
        if (!castCell(tables, y, carry, n)) {
            refused = true;
            continue;
        }
        put(tables, out, at, y, n);
    }
    outOfRange = refused;
    return carry;
}

} // namespace raylight::kernels

namespace raylight::kernels {

namespace {

// The row model in a line's steps: with first the line's first valid cell, reach(i) + first is
// max(first, highest index + u so far), and the hits are counted from first up to the rays' end,
// first + rays. Returns false, leaving the line as it was, for a height beyond the range.
bool castStep(const MetricTables& tables, double y, std::int64_t index, CellLine& line,
              std::int64_t& hits) {
    hits = 0;
    if (std::isnan(y))
        return true;
    if (!(std::fabs(y) < tables.unitsLimit))
        return false;
    const std::int64_t first = std::min<std::int64_t>(line.first, index);
    const std::int64_t reach =
        std::max<std::int64_t>(line.reach, index + raysUpTo(tables, nearestUnits(y)));
    const std::int64_t was = std::max<std::int64_t>(first, line.reach) - first;
    hits = std::min(std::max(first, reach) - first, tables.rays) - std::min(was, tables.rays);
    line = {static_cast<std::int32_t>(reach), static_cast<std::int32_t>(first)};
    return true;
}

} // namespace

bool lightMetricCells(const MetricTables& tables, const double* heights, std::size_t begin,
                      std::size_t count, const std::int32_t* runDistance, const CellLine* before,
                      CellLine* after, const MetricOutputs& out, bool turned) {
    bool refused = false;
    for (std::size_t i = begin; i < count; ++i) {
        CellLine line = runDistance[i] == 0 ? before[i] : after[i - 1];
        const std::size_t at = turned ? count - 1 - i : i;
        const double y = scaledHeight(tables, heights[at]);
        std::int64_t n = 0;
        const bool cast = castStep(tables, y, static_cast<std::int64_t>(i), line, n);
        after[i] = line;
        if (!cast) {
            refused = true;
            continue;
        }
        put(tables, out, at, y, n);
    }
    return !refused;
}

bool lightMetricSteps(const MetricTables& tables, const double* heights, std::size_t begin,
                      std::size_t count, std::int32_t step, CellLine* lines,
                      const MetricOutputs& out) {
    bool refused = false;
    for (std::size_t i = begin; i < count; ++i) {
        const double y = scaledHeight(tables, heights[i]);
        std::int64_t n = 0;
        if (!castStep(tables, y, step, lines[i], n)) {
            refused = true;
            continue;
        }
        put(tables, out, i, y, n);
    }
    return !refused;
}

} // namespace raylight::kernels
