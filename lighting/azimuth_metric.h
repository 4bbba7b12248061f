#pragma once

// Heights in metres lit from any azimuth: the metres model of metric.h along the lines of
// azimuth.h, the rows streamed in the order the light needs.

#include "lighting/azimuth.h"
#include "lighting/metric.h"

#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace raylight {

// The model along a line: a step crosses stepLength() cells of ground, so a cell along the light
// is that many times the cell size; the rays' ceiling stays at the same height above the base.
// From 270 and the other cardinals the factor is 1 and nothing changes.
MetricParams paramsAlongLines(const MetricParams& params, const AzimuthLines& lines);

// A validated model and one azimuth; the const members only read it, so many threads may light
// different maps with it at once.
class MetricAzimuthPlan {
public:
    // Throws LightingError as MetricPlan does.
    MetricAzimuthPlan(const MetricParams& params, const AzimuthLines& lines);
    // With a kernel that metricKernels() lists.
    MetricAzimuthPlan(const MetricParams& params, const AzimuthLines& lines, RowKernel kernel);

    const AzimuthLines& lines() const { return lines_; }
    RowOrder rowOrder() const { return lines_.rowOrder(); }
    // The model with paramsAlongLines(): the one each line is lit with.
    const MetricPlan& alongLines() const { return plan_; }

private:
    AzimuthLines lines_;
    MetricPlan plan_;
};

// One pass of a plan over a map of width x height whose rows come one call at a time, in the
// plan's row order; memory as AzimuthStream's (a carry per line that crosses a row).
class MetricAzimuthStream {
public:
    // Throws LightingError for an empty map or one of 2^30 cells or more along a side.
    MetricAzimuthStream(const MetricAzimuthPlan& plan, int width, int height);

    // The map row the next call takes; -1 once every row has been taken.
    int nextRow() const;
    // Lights that row of width heights (NaN for NoData) into outputs of width entries each, or
    // empty. Throws LightingError for other sizes and for a height the model refuses; after that
    // the stream takes no more rows.
    void lightRow(std::span<const double> heights, const MetricRowOutputs& out);

private:
    void alongRows(const double* cells, const MetricRowOutputs& out);
    void cellByCell(const double* cells, const MetricRowOutputs& out);
    void acrossRows(const double* cells, const MetricRowOutputs& out);

    const MetricAzimuthPlan* plan_;
    int width_;
    int height_;
    int rowsDone_ = 0;
    bool failed_ = false;
    RowCrossing crossing_;
    // One per line that crosses a row, in a ring: along the rows where runs are long, carries;
    // down the map, states held in the lines' steps, in the map row's order.
    std::vector<RowCarry> carries_;
    std::vector<kernels::CellLine> lines_;
    // Along the rows, where runs are short: each cell's line for the previous row and this one in
    // turn, entry i + 1 for cell i (entry 0 stands before the first cell).
    bool byCell_ = false;
    std::vector<std::int32_t> runDistance_;
    int longestRun_ = 0;
    std::array<std::vector<kernels::CellLine>, 2> cellLines_;
};

} // namespace raylight
