// Heights in metres, in fixed point, and why the one pass per row stays exact.
//
// With heights h (times the z-factor), the base b (the map's lowest valid height) and the descent
// D = cell * tan(altitude) per column, ray j enters a row at its first valid column at b + j * D
// and lights the first valid cell whose height reaches it. In units of q = D / 2^p a height is
//     Hq(x) = nearest((h(x) - b) * 2^p / D)     (ties to even; heightUnits() is the one place)
// and a ray falls R = 2^p units per column, exactly. Ray j lights column x, pos(x) columns after
// the first valid one, where Hq(x) >= (j - pos(x)) * R, that is floor(Hq / R) + pos >= j: the
// 8-bit argument of lighting.cpp holds with u(x) = (Hq(x) >> p) + 1 and pos in place of x.
// NoData blocks no ray (it never raises reach) and receives none.
//
// Fine enough whatever the relief, the cell and the angle: R is D itself, so the descent is
// only as far off as the double D (2^-52 relative). p is the smallest from 20 on with
// 2^p >= 1000 * tan(altitude), so q <= cell / 1000; |Hq| < 2^(p + 29) <= 2^51 is required, so
// that (h - b) * scale, rounded within 2^-52 relative, is off by at most half a unit before the
// rounding to a unit: heights are resolved to q, within one q. u then stays within +-2^29 and
// the running maximum of at most 2^30 columns within 31 bits.
//
// Scale invariance: scaling the heights, the base and the cell by a power of two scales every
// rounding exactly, so Hq is the same to the bit. Another factor rounds each input once more
// (2^-53 relative), which moves Hq by a fraction of a unit; u changes only where that crosses
// k * R - 1/2, which is 2^-(p+1) of a descent below a whole number of descents. Round heights
// land on whole descents, not there, so only a height within about 1e-16 relative of such an
// edge can differ, as it must wherever a floor meets rounded inputs.

#include "lighting/metric.h"

#include "lighting/metric_units.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

namespace raylight {
namespace {

constexpr int minShift = 20;
constexpr int maxShift = 22;
constexpr int uBits = 29;
constexpr std::int64_t maxColumns = std::int64_t{1} << 30;

void require(bool condition, const std::string& message) {
    if (!condition)
        throw LightingError(message);
}

// Shortest text that reads back as the same value.
std::string text(double value) {
    std::array<char, 32> buffer{};
    const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
    return std::string(buffer.data(), result.ptr);
}

// Up to MetricAltitudeMax, 2^maxShift is at least 1000 * tan(altitude).
int shiftFor(double tangent) {
    int shift = minShift;
    while (shift < maxShift && std::ldexp(1.0, shift) < 1000.0 * tangent)
        ++shift;
    return shift;
}

std::uint32_t packed(Bgra p) {
    const std::uint8_t bytes[4] = {p.b, p.g, p.r, p.a};
    std::uint32_t word;
    std::memcpy(&word, bytes, sizeof word);
    return word;
}

kernels::MetricTables makeTables(const MetricParams& p, double tangent) {
    kernels::MetricTables t;
    t.base = p.base;
    t.shift = shiftFor(tangent);
    const double descent = p.cellSize * tangent;
    t.scale = std::ldexp(p.zFactor / descent, t.shift);
    t.unitsLimit = std::ldexp(1.0, t.shift + uBits);
    require(std::isnormal(descent) && std::isfinite(t.scale) && t.scale > 0,
            "the cell size " + text(p.cellSize) + " is out of reach at this altitude");
    // The colours only: the other parameters stay at their start values.
    const DerivedValues colours = derive(LightingParams{p.Ombre});
    for (int n = 0; n <= kernels::saturatingHits; ++n)
        t.byHits[n] = packed(colorForHits(colours, n));
    return t;
}

// A carry handed on between processes is checked, since the kernels rely on its bounds.
bool fits(const RowCarry& carry) {
    return carry.started ? carry.columns >= 0 && carry.columns <= maxColumns && carry.reach >= 0 &&
                               carry.reach <= carry.columns + (std::int64_t{1} << uBits) + 1
                         : carry.columns == 0 && carry.reach == 0;
}

bool avx2Usable() {
#if defined(__SSE2__)
    return __builtin_cpu_supports("avx2");
#else
    return false;
#endif
}

} // namespace

std::vector<RowKernel> metricKernels() {
    std::vector<RowKernel> kernels{RowKernel::Scalar};
    if (avx2Usable())
        kernels.push_back(RowKernel::Avx2);
    return kernels;
}

MetricPlan::MetricPlan(const MetricParams& params)
    : MetricPlan(params, defaultKernel() == RowKernel::Scalar ? RowKernel::Scalar
                                                              : metricKernels().back()) {}

MetricPlan::MetricPlan(const MetricParams& p, RowKernel kernel) : kernel_(kernel) {
    // Written so that NaN fails every test.
    require(p.cellSize > 0 && std::isfinite(p.cellSize),
            "the cell size must be a positive number (got " + text(p.cellSize) + ")");
    require(p.altitude > 0 && p.altitude <= MetricAltitudeMax,
            "the altitude must be above 0 and at most " + text(MetricAltitudeMax) +
                " degrees (got " + text(p.altitude) + ")");
    require(p.zFactor > 0 && std::isfinite(p.zFactor),
            "the z-factor must be a positive number (got " + text(p.zFactor) + ")");
    require(std::isfinite(p.base), "the base height must be a finite number");
    require(p.Ombre >= OmbreRange.min && p.Ombre <= OmbreRange.max,
            "Ombre must be between 0 and 255 (got " + std::to_string(p.Ombre) + ")");
    const std::vector<RowKernel> kernels = metricKernels();
    require(std::find(kernels.begin(), kernels.end(), kernel) != kernels.end(),
            "this processor cannot run the requested row kernel for heights in metres");

    const double tangent = std::tan(p.altitude * 0.017453292519943295);
    tables_ = makeTables(p, tangent);
    tables_.rays = std::numeric_limits<std::int64_t>::max();
    if (p.rayHmax) {
        const double ceiling = std::ldexp(*p.rayHmax / tangent, tables_.shift);
        require(*p.rayHmax > 0 && ceiling < std::ldexp(1.0, 51),
                "the rays' ceiling must be a positive number of pixel heights within reach (got " +
                    text(*p.rayHmax) + ")");
        ceilingUnits_ = kernels::nearestUnits(ceiling);
        // The k >= 0 with k * R < ceiling.
        tables_.rays = (*ceilingUnits_ + unitsPerDescent() - 1) >> tables_.shift;
    }
}

std::optional<std::int64_t> MetricPlan::heightUnits(double height) const {
    if (std::isnan(height))
        return std::nullopt;
    const double y = kernels::scaledHeight(tables_, height);
    require(std::fabs(y) < tables_.unitsLimit,
            "the height " + text(height) + " is too far from the base " + text(tables_.base) +
                " for this cell size and altitude");
    return kernels::nearestUnits(y);
}

std::uint32_t MetricPlan::colorWord(std::int64_t hits) const {
    return tables_.byHits[std::clamp<std::int64_t>(hits, 0, kernels::saturatingHits)];
}

kernels::MetricOutputs MetricPlan::outputsOf(std::size_t n, const MetricRowOutputs& out) const {
    const auto fits = [n](std::size_t size) { return size == 0 || size == n; };
    require(fits(out.light.size()) && fits(out.hits.size()) && fits(out.lit.size()),
            "an output of the row does not hold " + std::to_string(n) + " entries");
    const auto pointer = [](auto span) { return span.empty() ? nullptr : span.data(); };
    return {pointer(out.light), pointer(out.hits), pointer(out.lit)};
}

RowCarry MetricPlan::lightColumns(std::span<const double> heights, const RowCarry& carry,
                                  const MetricRowOutputs& out, bool turned) const {
    const std::size_t n = heights.size();
    const kernels::MetricOutputs to = outputsOf(n, out);
    require(fits(carry), "the row's carry is not one that lighting columns gives");
    require(static_cast<std::int64_t>(n) <= maxColumns - carry.columns,
            "a row may not go beyond 2^30 columns");
    bool outOfRange = false;
    RowCarry next;
#if defined(__SSE2__)
    if (kernel_ == RowKernel::Avx2)
        next = kernels::lightMetricAvx2(tables_, heights.data(), n, carry, to, outOfRange, turned);
    else
#endif
        next =
            kernels::lightMetricScalar(tables_, heights.data(), n, carry, to, outOfRange, turned);
    if (outOfRange)
        for (double h : heights)
            heightUnits(h); // throws, naming the first height refused
    return next;
}

// The carries become states held in their steps, the cell being the last step a line may take:
// every carry's columns then lie behind it, and its reach, at most 2^29 + 1 beyond them, within
// 32 bits.
void MetricPlan::lightAcross(std::span<const double> heights, std::span<RowCarry> carries,
                             const MetricRowOutputs& out) const {
    require(carries.size() == heights.size(), "the row has " + std::to_string(heights.size()) +
                                                  " cells but " + std::to_string(carries.size()) +
                                                  " carries");
    constexpr std::int32_t step = kernels::noFirst - 1;
    std::vector<kernels::CellLine> lines(carries.size(), kernels::lineBefore);
    for (std::size_t i = 0; i < carries.size(); ++i) {
        const RowCarry& carry = carries[i];
        require(fits(carry) && carry.columns < maxColumns,
                "a line's carry is not one that lighting columns gives");
        if (carry.started) {
            const auto first = static_cast<std::int32_t>(step - carry.columns);
            lines[i] = {static_cast<std::int32_t>(first + carry.reach), first};
        }
    }
    lightSteps(heights, step, lines, out);
    for (std::size_t i = 0; i < carries.size(); ++i) {
        const kernels::CellLine line = lines[i];
        if (line.first != kernels::noFirst)
            carries[i] = {true, std::max(line.first, line.reach) - line.first,
                          std::int64_t{step} + 1 - line.first};
    }
}

void MetricPlan::lightSteps(std::span<const double> heights, std::int32_t step,
                            std::span<kernels::CellLine> lines, const MetricRowOutputs& out) const {
    require(lines.size() == heights.size(), "the row has " + std::to_string(heights.size()) +
                                                " cells but " + std::to_string(lines.size()) +
                                                " lines");
    require(step >= 0 && step < kernels::noFirst, "a line may not go beyond 2^30 steps");
    const std::size_t n = heights.size();
    const kernels::MetricOutputs to = outputsOf(n, out);
    std::size_t done = 0;
    bool outOfRange = false;
#if defined(__SSE2__)
    if (kernel_ == RowKernel::Avx2)
        done = kernels::lightMetricStepsAvx2(tables_, heights.data(), n, step, lines.data(), to,
                                             outOfRange);
#endif
    if (outOfRange ||
        !kernels::lightMetricSteps(tables_, heights.data(), done, n, step, lines.data(), to))
        for (double h : heights)
            heightUnits(h); // throws, naming the first height refused
}

void MetricPlan::lightCells(std::span<const double> heights, const std::int32_t* runDistance,
                            const kernels::CellLine* before, kernels::CellLine* after,
                            const MetricRowOutputs& out, int longestRun, bool turned) const {
    const std::size_t n = heights.size();
    const kernels::MetricOutputs to = outputsOf(n, out);
    require(n <= static_cast<std::size_t>(maxColumns), "a row may not go beyond 2^30 columns");
    std::size_t done = 0;
    bool outOfRange = false;
#if defined(__SSE2__)
    if (kernel_ == RowKernel::Avx2)
        done = kernels::lightMetricCellsAvx2(tables_, heights.data(), n, runDistance, before, after,
                                             to, outOfRange, longestRun, turned);
#endif
    if (outOfRange || !kernels::lightMetricCells(tables_, heights.data(), done, n, runDistance,
                                                 before, after, to, turned))
        for (double h : heights)
            heightUnits(h); // throws, naming the first height refused
}

} // namespace raylight
