/*
 * Casts light along slanted lines of cells one ray at a time, as a slow reference for azimuth
 * lighting. linesOf cuts the area into lines, and both casting helpers walk these, reporting to a
 * callback that either counts hits or colours cells. Sample maps are cast here directly with the
 * literal height test, while metric heights are gathered line by line and passed to the literal
 * metric loop as if each were a row. In both cases the length of a slanted step is worked into the
 * descent beforehand.
 */
#include "tests/oracle/literal_azimuth.h"

#include "tests/oracle/literal_light.h"
#include "tests/oracle/literal_metric.h"

#include <algorithm>
#include <cmath>

namespace raylight::oracle {
namespace {

// Added per hit to the four bytes of a pixel. On a shadow of 64, 96, 127, 255 one hit gives 95,
// 175, 238, 255.
constexpr std::uint8_t lightInc[4] = {31, 79, 111, 255};

// Every ray of every line, calling hit(cell) where one stops.
double groundPerStep(const AzimuthLines& lines) {
    // A step moves one cell along the major axis and p / q along the minor one, so its length is 1
    // for p = 0 and about 1.414 for p = q.
    const double q = static_cast<double>(AzimuthLines::slopeDenominator);
    const double p = static_cast<double>(lines.slopeNumerator());
    return std::sqrt(p * p + q * q) / q;
}

// Rays start at 0, rayStep, 2 * rayStep and so on below the ceiling, and each stops at the first
// cell that reaches it. Samples are never negative, so ray k gets no further than the line's cell
// k, where its height is 0. rayStep must be above 0 for the loop to end.
template <typename Hit>
void castLines(const HeightMapView& map, int width, int height, const LightingParams& params,
               const AzimuthLines& lines, Hit hit) {
    const LiteralValues d = literalValues(params, groundPerStep(lines));
    for (const std::vector<Cell>& line : linesOf(lines, width, height))
        for (std::int32_t r = 0; r < d.rayCeiling; r += d.rayStep) {
            std::int32_t h = r;
            for (const Cell& cell : line) {
                if (literalReaches(map, cell.column, cell.row, h)) {
                    hit(cell);
                    break;
                }
                h -= d.rayStep;
            }
        }
}

// Every line's heights through the literal metric loop, calling hit(cell, hits) for each cell.
template <typename Hit>
void castMetricLines(std::span<const double> heights, int width, int height,
                     const MetricParams& params, const AzimuthLines& lines, Hit hit) {
    // A step crosses this much ground; the ceiling, in pixel heights of the cell, stays at the
    // same height when the cell grows.
    const double step = groundPerStep(lines);
    // Changed on a copy. With a step of 1.25, a cell of 10 becomes 12.5 and a ceiling of 100
    // becomes 80: 80 * 12.5 is still 1000.
    MetricParams along = params;
    along.cellSize *= step;
    if (along.rayHmax)
        *along.rayHmax /= step;
    // All lines share one slope, so one plan serves them all.
    const MetricPlan plan(along, RowKernel::Scalar);
    for (const std::vector<Cell>& line : linesOf(lines, width, height)) {
        // Heights in walking order, so that hits[i] belongs to line[i].
        std::vector<double> walked;
        for (const Cell& c : line)
            walked.push_back(heights[static_cast<std::size_t>(c.row) * width + c.column]);
        const std::vector<std::int32_t> hits = literalMetricHits(plan, walked);
        for (std::size_t i = 0; i < line.size(); ++i)
            hit(plan, line[i], walked[i], hits[i]);
    }
}

} // namespace

std::vector<std::int32_t> literalMetricAzimuthHits(std::span<const double> heights, int width,
                                                   int height, const MetricParams& params,
                                                   const AzimuthLines& lines) {
    // 0 is a real count, so -1 marks a cell that no line visited.
    std::vector<std::int32_t> out(heights.size(), -1);
    castMetricLines(heights, width, height, params, lines,
                    [&](const MetricPlan&, const Cell& c, double, std::int32_t n) {
                        out[static_cast<std::size_t>(c.row) * width + c.column] = n;
                    });
    return out;
}

std::vector<std::uint32_t> literalMetricAzimuthLight(std::span<const double> heights, int width,
                                                     int height, const MetricParams& params,
                                                     const AzimuthLines& lines) {
    // Differs from the 0 of NoData, so a cell that no line visited shows.
    std::vector<std::uint32_t> out(heights.size(), 0xDEADBEEF);
    castMetricLines(heights, width, height, params, lines,
                    [&](const MetricPlan& plan, const Cell& c, double h, std::int32_t n) {
                        out[static_cast<std::size_t>(c.row) * width + c.column] =
                            std::isnan(h) ? 0 : plan.colorWord(n);
                    });
    return out;
}

std::vector<std::vector<Cell>> linesOf(const AzimuthLines& lines, int width, int height) {
    const int major = lines.majorLength(width, height);
    const int minor = lines.minorLength(width, height);
    std::vector<std::vector<Cell>> all;
    // Cell (x, y) lies on line y - offset(x). With major 4, minor 3 and offset(3) = 2, l runs from
    // -2, which meets row 0 at the last x, to 2.
    for (std::int64_t l = -lines.offset(major - 1); l < minor; ++l) {
        std::vector<Cell> line;
        for (int x = 0; x < major; ++x) {
            const std::int64_t y = l + lines.offset(x);
            // A line may enter late or leave early; only its cells inside the area are kept, still
            // in order of x.
            if (y >= 0 && y < minor)
                line.push_back(lines.cellAt(x, static_cast<int>(y), width, height));
        }
        all.push_back(std::move(line));
    }
    return all;
}

std::vector<std::int32_t> literalAzimuthHits(const HeightMapView& map, int width, int height,
                                             const LightingParams& params,
                                             const AzimuthLines& lines) {
    std::vector<std::int32_t> hits(static_cast<std::size_t>(width) * height, 0);
    castLines(map, width, height, params, lines,
              [&](const Cell& c) { ++hits[static_cast<std::size_t>(c.row) * width + c.column]; });
    return hits;
}

void literalAzimuthLight(const HeightMapView& map, const LightRasterView& light,
                         const LightingParams& params, const AzimuthLines& lines) {
    // The step length affects only the descent, so the shadow can be taken without it.
    const LiteralValues d = literalValues(params);
    // Fills whole strides, padding included, and must come before the casting, which adds to these
    // bytes.
    for (std::ptrdiff_t i = 0; i < light.stride * light.height; i += 4)
        std::copy(d.shadow, d.shadow + 4, light.data + i);
    castLines(map, light.width, light.height, params, lines, [&](const Cell& c) {
        std::uint8_t* pixel = light.data + c.row * light.stride + c.column * 4;
        for (int k = 0; k < 4; ++k)
            pixel[k] = static_cast<std::uint8_t>(std::min(255, pixel[k] + lightInc[k]));
    });
}

} // namespace raylight::oracle
