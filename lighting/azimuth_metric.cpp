// Heights in metres from any azimuth. The argument of azimuth.cpp holds with the metres model
// in place of the grey levels: along a line the model is the row's with steps for columns, the
// carry of metric.h (whether a valid cell has been met, reach, steps since the first valid one)
// is all a line needs to go on, so a line is lit piece by piece as the rows bring its cells.
// Along the rows each run goes through MetricPlan::lightColumns with its line's carry; down the
// map each cell of a row goes on from the state of its own line, held in 32 bits.

#include "lighting/azimuth_metric.h"

#include <algorithm>
#include <string>

namespace raylight {
namespace {

// Along the rows, runs shorter than this on average are lit cell by cell.
constexpr int shortRun = 16;

template <typename T> std::span<T> part(std::span<T> all, std::size_t from, std::size_t count) {
    return all.empty() ? all : all.subspan(from, count);
}

MetricRowOutputs part(const MetricRowOutputs& out, std::size_t from, std::size_t count) {
    return {part(out.light, from, count), part(out.hits, from, count), part(out.lit, from, count)};
}

} // namespace

MetricParams paramsAlongLines(const MetricParams& params, const AzimuthLines& lines) {
    const double length = lines.stepLength();
    MetricParams along = params;
    along.cellSize = params.cellSize * length;
    if (params.rayHmax)
        along.rayHmax = *params.rayHmax / length; // pixel heights of the longer cell
    return along;
}

MetricAzimuthPlan::MetricAzimuthPlan(const MetricParams& params, const AzimuthLines& lines)
    : lines_(lines), plan_(paramsAlongLines(params, lines)) {}

MetricAzimuthPlan::MetricAzimuthPlan(const MetricParams& params, const AzimuthLines& lines,
                                     RowKernel kernel)
    : lines_(lines), plan_(paramsAlongLines(params, lines), kernel) {}

MetricAzimuthStream::MetricAzimuthStream(const MetricAzimuthPlan& plan, int width, int height)
    : plan_(&plan), width_(width), height_(height), crossing_(plan.lines(), width, height) {
    // A call per run costs more than the run's cells once runs are this short.
    byCell_ = crossing_.alongRows() && crossing_.runs() > width / shortRun;
    if (!crossing_.alongRows())
        lines_.resize(crossing_.lineSlots());
    else if (!byCell_)
        carries_.resize(crossing_.lineSlots());
    if (byCell_) {
        runDistance_.resize(static_cast<std::size_t>(width));
        for (int j = 0; j < crossing_.runs(); ++j) {
            for (int x = crossing_.runBegin(j); x < crossing_.runBegin(j + 1); ++x)
                runDistance_[static_cast<std::size_t>(x)] = x - crossing_.runBegin(j);
            longestRun_ = std::max(longestRun_, crossing_.runBegin(j + 1) - crossing_.runBegin(j));
        }
        for (auto& row : cellLines_)
            row.resize(static_cast<std::size_t>(width) + 1);
    }
}

int MetricAzimuthStream::nextRow() const {
    if (rowsDone_ == height_ || failed_)
        return -1;
    return plan_->rowOrder() == RowOrder::TopDown ? rowsDone_ : height_ - 1 - rowsDone_;
}

void MetricAzimuthStream::lightRow(std::span<const double> heights, const MetricRowOutputs& out) {
    if (failed_)
        throw LightingError("the stream stopped at a height it could not light");
    if (rowsDone_ == height_)
        throw LightingError("every row of the map has been lit already");
    const auto width = static_cast<std::size_t>(width_);
    const auto fits = [width](std::size_t size) { return size == 0 || size == width; };
    if (heights.size() != width || !fits(out.light.size()) || !fits(out.hits.size()) ||
        !fits(out.lit.size()))
        throw LightingError("a row of the map and each of its outputs must hold " +
                            std::to_string(width_) + " entries");
    try {
        crossing_.alongRows() ? alongRows(heights.data(), out) : acrossRows(heights.data(), out);
    } catch (const LightingError&) {
        failed_ = true;
        throw;
    }
    ++rowsDone_;
}

// A reversed row's run j, cells [begin, begin + count) in x' order, is the map row's
// [width - begin - count, width - begin) read from its end, which the kernels do in place.
void MetricAzimuthStream::alongRows(const double* cells, const MetricRowOutputs& out) {
    if (byCell_) {
        cellByCell(cells, out);
        return;
    }
    const int y = rowsDone_;
    const bool reversed = crossing_.reversed();
    for (int j = 0; j < crossing_.runs(); ++j) {
        const int begin = crossing_.runBegin(j);
        const int end = crossing_.runBegin(j + 1);
        const auto at = static_cast<std::size_t>(reversed ? width_ - end : begin);
        const auto count = static_cast<std::size_t>(end - begin);
        RowCarry& carry = carries_[crossing_.slot(y, j)];
        if (RowCrossing::enters(y, j))
            carry = RowCarry{};
        carry = plan_->alongLines().lightColumns(std::span(cells + at, count), carry,
                                                 part(out, at, count), reversed);
    }
}

// Cell i continues its line from cell i - 1 of this row inside a run and from cell i - 1 of the
// previous row at a run's first cell, so two rows of line states serve every line; on the first
// row, and before the first cell, a line has not begun.
void MetricAzimuthStream::cellByCell(const double* cells, const MetricRowOutputs& out) {
    const int t = rowsDone_;
    auto& before = cellLines_[static_cast<std::size_t>(t % 2)];
    auto& after = cellLines_[static_cast<std::size_t>(1 - t % 2)];
    if (t == 0)
        for (auto& row : cellLines_)
            std::fill(row.begin(), row.end(), kernels::lineBefore);
    plan_->alongLines().lightCells(std::span(cells, static_cast<std::size_t>(width_)),
                                   runDistance_.data(), before.data(), after.data() + 1, out,
                                   longestRun_, crossing_.reversed());
}

// Cell y' of row t is on the line in slot firstSlot(t) + y' of the ring (modulo its width). A
// reversed row keeps slot s at entry width - 1 - s: map cell x, whose y' is width - 1 - x, then
// finds its line at entry width - firstSlot(t) + x, so either way the map row's cells from the
// first on go with the entries from one point to the ring's end, then from its start, and no row
// is turned. Every line steps once a row, so row t is step t of each.
void MetricAzimuthStream::acrossRows(const double* cells, const MetricRowOutputs& out) {
    const int t = rowsDone_;
    const auto width = static_cast<std::size_t>(width_);
    const std::size_t slot = crossing_.firstSlot(t);
    const bool reversed = crossing_.reversed();
    if (t == 0)
        std::fill(lines_.begin(), lines_.end(), kernels::lineBefore);
    else if (crossing_.entersAcross(t))
        lines_[reversed ? width - 1 - slot : slot] = kernels::lineBefore;
    const std::size_t first = reversed ? (width - slot) % width : slot;
    const std::size_t head = width - first;
    const MetricPlan& plan = plan_->alongLines();
    plan.lightSteps(std::span(cells, head), t, std::span(lines_).subspan(first, head),
                    part(out, 0, head));
    plan.lightSteps(std::span(cells + head, first), t, std::span(lines_).subspan(0, first),
                    part(out, head, first));
}

} // namespace raylight
