/*
 * Checks that lighting a row of floats gives what the double path gives for the same heights,
 * which makes the double path the reference here. Rows are made as doubles, narrowed to floats,
 * then widened again for the reference, so both sides start from equal heights. Whole rows, pieces
 * joined by a carry, and refused input are compared on the kernels that metricKernels() lists. The
 * last test covers lowestHeight alone, with expected values written out by hand.
 */
#include "lighting/metric_float.h"
#include "tests/lighting/metric_fixtures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace raylight {
namespace {

using namespace lightingtest;

using FloatRow = std::vector<float>;

// Rays that stop in the first columns and rays that cross the whole row, z-factor included.
const std::vector<MetricParams>& plans() {
    // Built on the first call and kept, so the returned reference stays valid for the whole run.
    static const std::vector<MetricParams> all = [] {
        std::vector<MetricParams> p(4);
        p[0].cellSize = 30, p[0].altitude = 25, p[0].base = -40;
        p[1].cellSize = 1, p[1].altitude = 45, p[1].rayHmax = 50.0;
        p[2].cellSize = 20, p[2].altitude = 5, p[2].zFactor = 1.5, p[2].base = 100;
        p[2].rayHmax = 400.0;
        p[3].cellSize = 0.5, p[3].altitude = 80, p[3].zFactor = 0.25, p[3].base = -40;
        return p;
    }();
    return all;
}

// Rounds each height to a float; NaN stays NaN, so NoData survives.
FloatRow narrowed(const Row& row) {
    return {row.begin(), row.end()};
}
// A float converts to double exactly, so the reference row holds the very same heights.
Row widened(const FloatRow& row) {
    return {row.begin(), row.end()};
}

// Rows of every length around the kernels' groups of four and their pieces of 64 and 2048
// cells, with NoData in runs, at the start beyond one piece, and alone.
std::vector<FloatRow> floatRows() {
    SplitMix rng(3517);
    std::vector<FloatRow> rows;
    for (int width : {1, 2, 3, 4, 5, 7, 63, 64, 65, 1023, 2048, 2049, 4099})
        for (double gaps : {0.0, 0.05, 0.4})
            rows.push_back(narrowed(randomRow(rng, width, -40, 3000, gaps)));
    // The 70 NaNs fill the first piece of 64 and six cells of the next, so the first valid height
    // comes after a piece without one.
    FloatRow late = narrowed(randomRow(rng, 300, -40, 3000, 0.02));
    std::fill(late.begin(), late.begin() + 70, std::numeric_limits<float>::quiet_NaN());
    rows.push_back(late);
    rows.push_back(FloatRow(97, std::numeric_limits<float>::quiet_NaN()));
    return rows;
}

// One output at a time as well as all three: each kernel writes only what is asked.
MetricRowOutputs only(RowProducts& products, int which) {
    // The outputs are views into `products`, which must outlive them. Any `which` outside 0 to 2
    // asks for all three.
    const MetricRowOutputs all = products.outputs();
    switch (which) {
    case 0:
        return {all.light, {}, {}};
    case 1:
        return {{}, all.hits, {}};
    case 2:
        return {{}, {}, all.lit};
    }
    return all;
}

TEST(FloatMetres, LightsAsTheWidenedRowOnEveryKernel) {
    const std::vector<FloatRow> rows = floatRows();
    for (const MetricParams& p : plans())
        for (RowKernel kernel : metricKernels()) {
            const MetricPlan plan(p, kernel);
            for (const FloatRow& row : rows)
                for (int which = 0; which < 4; ++which) {
                    // Fresh products for each choice: an output that was not asked for must still
                    // hold its initial values, or the comparison below fails.
                    RowProducts expected(row.size()), got(row.size());
                    plan.lightRow(widened(row), only(expected, which));
                    lightFloatRow(plan, row, only(got, which));
                    ASSERT_TRUE(got == expected)
                        << describe(p) << ", " << kernelName(kernel) << ", width " << row.size()
                        << ", outputs " << which;
                }
        }
}

// Pieces cut anywhere, as Dask's column chunks cut a row: each piece's outputs and carry as the
// double row's.
TEST(FloatMetres, GoesOnFromACarryAsTheDoubleRowDoes) {
    SplitMix rng(88);
    for (const MetricParams& p : plans())
        for (RowKernel kernel : metricKernels()) {
            const MetricPlan plan(p, kernel);
            for (const FloatRow& row : floatRows()) {
                const Row doubles = widened(row);
                RowProducts expected(row.size()), got(row.size());
                // Each path continues from its own carry, so a difference in one piece is not
                // hidden by the other path's state.
                RowCarry fromDoubles, fromFloats;
                for (std::size_t at = 0; at < row.size();) {
                    // The draw gives 1 to 3000 cells, so the loop always advances and some pieces
                    // exceed 2048. The minimum ends the last piece at the row's end: after 3000 of
                    // 4099 cells, at most 1099 remain.
                    const std::size_t count =
                        std::min<std::size_t>(row.size() - at, 1 + rng.below(3000));
                    fromDoubles = plan.lightColumns(std::span(doubles).subspan(at, count),
                                                    fromDoubles, expected.outputs(at, count));
                    fromFloats = lightFloatColumns(plan, std::span(row).subspan(at, count),
                                                   fromFloats, got.outputs(at, count));
                    // Stops at the first carry that differs, since later pieces would start from
                    // it.
                    ASSERT_EQ(fromFloats, fromDoubles)
                        << kernelName(kernel) << ", width " << row.size() << " at " << at;
                    at += count;
                }
                EXPECT_TRUE(got == expected) << kernelName(kernel) << ", width " << row.size();
            }
        }
}

// Turns a refusal into its message, so two paths can be compared by text. Other exception types
// pass through and fail the test.
std::string refusal(const std::function<void()>& light) {
    try {
        light();
    } catch (const LightingError& e) {
        return e.what();
    }
    return "nothing refused";
}

TEST(FloatMetres, RefusesWhatTheDoubleRowRefuses) {
    constexpr float inf = std::numeric_limits<float>::infinity();
    // Eleven cells are two groups of four and a tail of three; cell 9 lies in the tail.
    FloatRow tail(11, 5.0f);
    tail[9] = inf;
    // Forty cells leave no tail, so cells 17 and 30 both lie in whole groups.
    FloatRow grouped(40, 5.0f);
    grouped[17] = -inf;
    grouped[30] = 1e30f;
    // Everest on a cell of 10 micrometres at 1 degree, and an infinite height after NoData.
    const FloatRow far{0, 0, 8848, 0, 0, 0, 0, 0, 0};
    const FloatRow first{std::numeric_limits<float>::quiet_NaN(), inf, 1};
    // Counts the compared refusals. Without it, a double path that refused nothing would skip
    // every case and the test would still pass.
    std::size_t refused = 0;
    // Everest is about 511 descents of 17.3 m on the coarse plan, but about 5e10 descents of
    // 1.7e-7 m on the fine one.
    std::vector<MetricParams> coarseAndFine(2);
    coarseAndFine[0].cellSize = 30, coarseAndFine[0].altitude = 30;
    coarseAndFine[1].cellSize = 1e-5, coarseAndFine[1].altitude = 1,
    coarseAndFine[1].rayHmax = 10.0;
    for (const MetricParams& p : coarseAndFine)
        for (RowKernel kernel : metricKernels()) {
            const MetricPlan plan(p, kernel);
            for (const FloatRow& row : {tail, grouped, far, first}) {
                RowProducts expected(row.size()), got(row.size());
                const std::string asDoubles =
                    refusal([&] { plan.lightRow(widened(row), expected.outputs()); });
                if (asDoubles == "nothing refused")
                    continue; // Everest is within reach of 30 m cells
                EXPECT_EQ(refusal([&] { lightFloatRow(plan, row, got.outputs()); }), asDoubles)
                    << kernelName(kernel) << ", width " << row.size();
                ++refused;
            }
        }
    // Two plans times four rows, less the one skipped, gives 7 for each kernel.
    EXPECT_EQ(refused, 7 * metricKernels().size()); // all but Everest on 30 m cells
    const MetricPlan plan(plans().front());
    RowProducts shorter(2);
    EXPECT_THROW(lightFloatRow(plan, FloatRow{1, 2, 3}, shorter.outputs()), LightingError);
    // The outputs fit the row this time, so only the carry can be refused: its flag is false
    // although its second value is 4.
    RowProducts three(3);
    EXPECT_THROW(lightFloatColumns(plan, FloatRow{1, 2, 3}, RowCarry{false, 4, 0}, three.outputs()),
                 LightingError);
}

TEST(LowestHeight, SkipsNoDataInEveryLane) {
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    constexpr double inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* what;
        Row heights;
        double lowest;
    };
    const std::vector<Case> cases{
        {"nothing", {}, nan},
        {"NoData alone", Row(40, nan), nan},
        {"one height", {7.5}, 7.5},
        {"below zero after NoData", {nan, 3, -2.25, nan, 8}, -2.25},
        {"infinite heights alone", {inf, nan, inf}, inf},
        {"minus infinity", {1, -inf, 2}, -inf},
    };
    for (const Case& c : cases) {
        // The finite heights in the cases are exact as floats, so both overloads share one
        // expected value.
        const FloatRow floats = narrowed(c.heights);
        for (const double got : {lowestHeight(c.heights), lowestHeight(floats)}) {
            // NaN equals nothing, itself included, so it needs its own check.
            if (std::isnan(c.lowest))
                EXPECT_TRUE(std::isnan(got)) << c.what;
            else
                EXPECT_EQ(got, c.lowest) << c.what;
        }
    }
    // The lowest in each place of the vector lanes and of the tail, among NoData.
    for (std::size_t width : {15, 16, 17, 40, 1001})
        for (std::size_t at = 0; at < width; ++at) {
            Row row(width, 500);
            for (std::size_t x = 0; x < width; x += 3)
                row[x] = nan;
            // Written after the NaNs, so the lowest height survives where `at` is a multiple of 3.
            // A step of 3 also moves NoData through the lanes: with four lanes, cells 0, 3, 6 and
            // 9 fall in lanes 0, 3, 2 and 1.
            row[at] = -1.5;
            EXPECT_EQ(lowestHeight(row), -1.5) << width << ", " << at;
            EXPECT_EQ(lowestHeight(narrowed(row)), -1.5) << width << ", " << at;
        }
}

} // namespace
} // namespace raylight
