/*
 * Casts metric rays one by one over a single row of heights, in the plan's integer units, and
 * counts where they stop.
 */
#include "tests/oracle/literal_metric.h"

#include <optional>

namespace raylight::oracle {

std::vector<std::int32_t> literalMetricHits(const MetricPlan& plan, std::span<const double> row) {
    const std::size_t width = row.size();
    std::vector<std::optional<std::int64_t>> units(width);
    // Rays begin their descent at the first cell with a height; if there is none, first stays at
    // width and nothing is hit.
    std::size_t first = width;
    for (std::size_t x = 0; x < width; ++x) {
        units[x] = plan.heightUnits(row[x]);
        if (units[x] && first == width)
            first = x;
    }
    std::vector<std::int32_t> hits(width, 0);
    const std::int64_t step = plan.unitsPerDescent();
    const std::optional<std::int64_t> ceiling = plan.ceilingUnits();
    for (std::int64_t start = 0; !ceiling || start < *ceiling; start += step) {
        std::int64_t h = start;
        bool lit = false;
        // The ray also descends over cells without a height, though they can't stop it.
        for (std::size_t x = first; x < width; ++x, h -= step)
            if (units[x] && *units[x] >= h) {
                ++hits[x];
                lit = true;
                break;
            }
        // Without a ceiling: every higher ray passes over the row too.
        if (!lit && !ceiling)
            break;
    }
    return hits;
}

} // namespace raylight::oracle
