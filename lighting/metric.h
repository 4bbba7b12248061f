#pragma once

// The height model in metres: one double per cell, NaN for NoData, a cell size, the sun's
// altitude and a z-factor. Rows may be lit whole or in column chunks with a carry between them.
// Why the fixed-point arithmetic is exact and fine enough: metric.cpp.

#include "lighting/plan.h"

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace raylight {

// Altitudes the model takes, in degrees above the horizon: above 89.98 the heights could no
// longer be resolved to 1/1000 of a cell in the fixed-point range.
inline constexpr double MetricAltitudeMax = 89.98;

// Today's RayAngle (from the vertical) as an altitude (from the horizon).
inline double altitudeFromRayAngle(double rayAngle) {
    return 90.0 - rayAngle;
}

struct MetricParams {
    double cellSize = 1;  // a cell's width along the light, in the heights' unit: one pixel height
    double altitude = 45; // degrees above the horizon, in (0, MetricAltitudeMax]
    double zFactor = 1;   // multiplies every height; applied here, by the plan, not by the caller
    // Where the rays start: the lowest valid height of the whole map, in the band's unit (before
    // the z-factor). A streaming caller needs it before the first row (from the band's
    // statistics, or a first pass). Lower cells are still exact; they are merely reached by
    // rays that have descended below the base.
    double base = 0;
    // The rays start at heights from the base up to, not including, this many pixel heights
    // (cell widths) above it, as --ray-hmax. Without it the rays fill the whole height range:
    // every cell that no higher ground shades is lit.
    std::optional<double> rayHmax;
    std::int32_t Ombre = static_cast<std::int32_t>(OmbreRange.start);
};

// Where a row stands after some of its columns, to go on with the next ones.
struct RowCarry {
    bool started = false;     // a valid cell has been met: the rays enter the row at the first one
    std::int64_t reach = 0;   // the rays stopped so far, counted from the lowest (ray 0)
    std::int64_t columns = 0; // columns since the first valid one, that one included
    friend bool operator==(const RowCarry&, const RowCarry&) = default;
};

// What one call writes, each for the call's columns or empty when not wanted.
struct MetricRowOutputs {
    std::span<std::uint32_t> light; // B, G, R, A words; NoData cells get 0 (alpha 0)
    std::span<std::int32_t> hits;   // rays per cell; 0 for NoData
    std::span<std::uint8_t> lit;    // 1 where a ray hit, 0 in shadow and for NoData
};

namespace kernels {

// What the metric kernels read, built once per plan.
struct MetricTables {
    double base = 0;
    double scale = 0;      // units per height unit above the base: 2^shift * z / (cell * tan)
    int shift = 20;        // a descent is 2^shift units
    double unitsLimit = 0; // |units| must stay below it: 2^(shift + 29)
    std::int64_t rays = 0; // rays per row; INT64_MAX without a ceiling
    std::uint32_t byHits[saturatingHits + 1] = {};
};

// MetricRowOutputs as plain pointers, null where not wanted: the AVX2 kernel calls no inline
// code that other files share.
struct MetricOutputs {
    std::uint32_t* light = nullptr;
    std::int32_t* hits = nullptr;
    std::uint8_t* lit = nullptr;
};

// Each goes on from `carry` over heights[0, count) and returns the carry after them, or sets
// `outOfRange` (and leaves the outputs unspecified) when a height is infinite or beyond the
// range. turned: a row that runs against the light, its column i being heights[count - 1 - i],
// whose outputs go to that place too.
RowCarry lightMetricScalar(const MetricTables& tables, const double* heights, std::size_t count,
                           RowCarry carry, const MetricOutputs& out, bool& outOfRange,
                           bool turned = false);
RowCarry lightMetricAvx2(const MetricTables& tables, const double* heights, std::size_t count,
                         RowCarry carry, const MetricOutputs& out, bool& outOfRange,
                         bool turned = false);

// A line along the rows where its runs are short, held in the row's cell indices so that cells of
// many lines share one update: reach is the highest i + u of its valid cells so far, first the
// index of the first one; -noFirst and noFirst before it. reach(i) of the row model is then
// max(first, reach) - first. A row has at most 2^30 cells and |u| <= 2^29, so both fit in 32
// bits, which lets the vector kernels keep four lines to a 128-bit register.
struct CellLine {
    std::int32_t reach;
    std::int32_t first;
    friend bool operator==(const CellLine&, const CellLine&) = default;
};
inline constexpr std::int32_t noFirst = std::int32_t{1} << 30;
inline constexpr CellLine lineBefore{-noFirst, noFirst};
// Cell i of a row continues its line from after[i - 1] inside a run and from before[i] at a run's
// first cell (runDistance[i] == 0), and its line's state after it goes to after[i]: the previous
// row's states, entry i + 1 for cell i, are `before`, and this row's `after`. Lights the cells
// [begin, count) of the row, whose every pointer is to its first cell. Returns false (outputs and
// states then unspecified) when a height is infinite or beyond the range. turned: a row that runs
// against the light, cell i being heights[count - 1 - i], whose outputs go to that place too.
bool lightMetricCells(const MetricTables& tables, const double* heights, std::size_t begin,
                      std::size_t count, const std::int32_t* runDistance, const CellLine* before,
                      CellLine* after, const MetricOutputs& out, bool turned = false);
// The same eight cells to a register; returns how many cells from the first it lit, a multiple of
// 8, and leaves the rest to the scalar form. longestRun, when not 0, bounds the runs' lengths:
// runs of one cell (as along the diagonals) need no scan, runs of two a single step of it. Runs
// only where the processor has AVX2.
std::size_t lightMetricCellsAvx2(const MetricTables& tables, const double* heights,
                                 std::size_t count, const std::int32_t* runDistance,
                                 const CellLine* before, CellLine* after, const MetricOutputs& out,
                                 bool& outOfRange, int longestRun = 0, bool turned = false);

// Down the map, the cells of a row each on its own line: every line takes one step a row, so a
// line's state is held in its steps as CellLine holds it in a row's cells, this row being step
// `step` (below noFirst) of every line. Cell i goes on from lines[i] and moves it past the cell;
// lights the cells [begin, count). Returns false (outputs and states then unspecified) when a
// height is infinite or beyond the range.
bool lightMetricSteps(const MetricTables& tables, const double* heights, std::size_t begin,
                      std::size_t count, std::int32_t step, CellLine* lines,
                      const MetricOutputs& out);
// The same eight cells to a register, in 32-bit lanes; returns how many cells from the first it
// lit, a multiple of 8, and leaves the rest to the scalar form. Runs only where the processor has
// AVX2.
std::size_t lightMetricStepsAvx2(const MetricTables& tables, const double* heights,
                                 std::size_t count, std::int32_t step, CellLine* lines,
                                 const MetricOutputs& out, bool& outOfRange);

} // namespace kernels

// The kernels that can light metric rows on this processor, fastest last: Scalar, and Avx2
// where the processor has it.
std::vector<RowKernel> metricKernels();

// A validated model with its fixed-point scale; const members only read it, so many threads may
// light rows at once.
class MetricPlan {
public:
    // Throws LightingError for values out of range (NaN and infinities too). The kernel is the
    // fastest one unless defaultKernel() says Scalar.
    explicit MetricPlan(const MetricParams& params);
    // With a kernel that metricKernels() lists; throws LightingError for another.
    MetricPlan(const MetricParams& params, RowKernel kernel);

    // The one conversion of a height to fixed-point units above the base, which the kernels
    // and the literal loop share: nearest((height - base) * scale), ties to even. nullopt for
    // NaN (NoData); throws LightingError for an infinite height or one too far from the base.
    std::optional<std::int64_t> heightUnits(double height) const;
    // The descent of a ray per column in units, and the spacing of the rays' start heights.
    std::int64_t unitsPerDescent() const { return std::int64_t{1} << tables_.shift; }
    // The ceiling in units: every start height is below it; nullopt without one.
    std::optional<std::int64_t> ceilingUnits() const { return ceilingUnits_; }
    // The color of a valid cell that n rays hit.
    std::uint32_t colorWord(std::int64_t hits) const;

    // Lights heights[0, n) of a row, which follow the columns that `carry` has seen; returns
    // the carry for the next columns. A row cut anywhere gives the whole row's outputs. Throws
    // LightingError for outputs of another size, for a height heightUnits() refuses, and for a
    // row longer than 2^30 columns.
    // turned: heights and outputs are in the map's order, against the light's, column i of the
    // row being heights[n - 1 - i].
    RowCarry lightColumns(std::span<const double> heights, const RowCarry& carry,
                          const MetricRowOutputs& out, bool turned = false) const;
    // A whole row.
    void lightRow(std::span<const double> heights, const MetricRowOutputs& out) const {
        lightColumns(heights, RowCarry{}, out);
    }

    // Lights cell i of heights[0, n) after carries[i] and moves that carry past it: cells that
    // lie on n different lines. Throws LightingError as lightColumns does, and for a carry that
    // lighting columns does not give.
    void lightAcross(std::span<const double> heights, std::span<RowCarry> carries,
                     const MetricRowOutputs& out) const;
    // The same with the lines' states held in their steps, as kernels::lightMetricSteps says:
    // cell i goes on from lines[i], this being step `step` of every line, from 0 to 2^30 - 1.
    // A stream down the map keeps these, which fit in 32 bits. Throws as lightAcross does.
    void lightSteps(std::span<const double> heights, std::int32_t step,
                    std::span<kernels::CellLine> lines, const MetricRowOutputs& out) const;

    // Lights a row whose cells lie on short runs of many lines, as kernels::lightMetricCells
    // says: runDistance, before and after hold an entry for each cell of `heights`. Throws
    // LightingError as lightColumns does.
    // longestRun: no run is longer, or 0 when that is not known; short runs let the kernel leave
    // out steps of its scan. turned: heights and outputs are in the map's order, against the
    // light's, as kernels::lightMetricCells says.
    void lightCells(std::span<const double> heights, const std::int32_t* runDistance,
                    const kernels::CellLine* before, kernels::CellLine* after,
                    const MetricRowOutputs& out, int longestRun = 0, bool turned = false) const;

    RowKernel kernel() const { return kernel_; }
    // What the kernels read, for kernels of other height types.
    const kernels::MetricTables& tables() const { return tables_; }

private:
    kernels::MetricOutputs outputsOf(std::size_t n, const MetricRowOutputs& out) const;

    kernels::MetricTables tables_;
    std::optional<std::int64_t> ceilingUnits_;
    RowKernel kernel_;
};

} // namespace raylight
