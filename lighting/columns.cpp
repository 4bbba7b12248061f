/*
 * Lights one chunk of a row cell by cell. A running maximum of column index plus the sample's ray
 * count gives the rays stopped so far, and its growth at a column is that column's hits, from
 * which light, hits and lit flag follow. The maximum comes in and goes out as `reach`, so the plan
 * keeps no state between calls.
 */
#include "lighting/columns.h"

#include "lighting/tables.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace raylight {
namespace {

void require(bool condition, const std::string& message) {
    if (!condition)
        throw LightingError(message);
}

// u of the sample at `pixel`, as the row kernels take it.
std::int32_t raysUpTo(const kernels::RowTables& tables, int bitsPerSample,
                      const std::uint8_t* pixel) {
    if (bitsPerSample == 8)
        return tables.raysUpTo[*pixel];
    // Copied bytewise because packed samples need not be aligned for a 16-bit read.
    std::uint16_t sample;
    std::memcpy(&sample, pixel, sizeof sample);
    return static_cast<std::int32_t>((sample * tables.wide.multiplier) >> tables.wide.shift) + 1;
}

} // namespace

// `tables_` is built from `derived_`, so the class must go on declaring `derived_` first.
ColumnPlan::ColumnPlan(const LightingParams& params, int bitsPerSample)
    : bitsPerSample_(bitsPerSample), derived_(derive(params)), tables_(makeRowTables(derived_)) {
    require(bitsPerSample == 8 || bitsPerSample == 16,
            "the height map must have 8 or 16 bits per sample (got " +
                std::to_string(bitsPerSample) + ")");
}

std::int32_t ColumnPlan::lightColumns(std::span<const std::uint8_t> samples, std::int64_t x0,
                                      std::int32_t reach, const MetricRowOutputs& out) const {
    const int bytes = bitsPerSample_ / 8;
    require(samples.size() % bytes == 0, "the samples do not fill whole pixels");
    const std::size_t n = samples.size() / bytes;
    const auto fits = [n](std::size_t size) { return size == 0 || size == n; };
    require(fits(out.light.size()) && fits(out.hits.size()) && fits(out.lit.size()),
            "an output of the row does not hold " + std::to_string(n) + " entries");
    const std::int32_t rays = tables_.rays;
    // Every column stops at least the ray of its own index, so reach(x0 - 1) >= x0.
    require(x0 >= 0 && (x0 == 0 ? reach == 0 : reach >= std::min<std::int64_t>(x0, rays)) &&
                reach <= rays,
            "the row's carry is not one that lighting columns gives");

    std::size_t i = 0;
    // Past the last ray the row is shadow: no sample is read.
    for (; i < n && reach < rays; ++i) {
        const std::int64_t stopped = static_cast<std::int64_t>(x0) + static_cast<std::int64_t>(i) +
                                     raysUpTo(tables_, bitsPerSample_, samples.data() + i * bytes);
        // The lower bound keeps a lower column from taking rays back, the upper one ends the count
        // at the last ray. With reach 6 and many rays left, column 5 with u = 3 gives 8, so 2
        // hits; column 6 with u = 1 gives 7, held at 8, so 0 hits.
        const auto next = static_cast<std::int32_t>(std::clamp<std::int64_t>(stopped, reach, rays));
        const std::int32_t hits = next - reach;
        // Only the colour index saturates; `out.hits` gets the full count.
        if (!out.light.empty())
            out.light[i] = tables_.byHits[std::min(hits, kernels::saturatingHits)];
        if (!out.hits.empty())
            out.hits[i] = hits;
        if (!out.lit.empty())
            out.lit[i] = hits > 0;
        reach = next;
    }
    // If rays are left, i equals n and these fills write nothing; if none were left on entry, they
    // cover the whole chunk.
    if (!out.light.empty())
        std::fill(out.light.begin() + i, out.light.end(), tables_.byHits[0]);
    if (!out.hits.empty())
        std::fill(out.hits.begin() + i, out.hits.end(), 0);
    if (!out.lit.empty())
        std::fill(out.lit.begin() + i, out.lit.end(), 0);
    return reach;
}

} // namespace raylight
