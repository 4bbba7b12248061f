// What the metric model means for a user: shadow lengths, units that do not matter, NoData, and
// rows lit in column chunks.
#include "tests/lighting/metric_fixtures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <optional>
#include <vector>

namespace raylight {
namespace {

using namespace lightingtest;

MetricParams metric(double cell, double altitude, double base = 0,
                    std::optional<double> rayHmax = std::nullopt) {
    MetricParams p;
    p.cellSize = cell;
    p.altitude = altitude;
    p.base = base;
    p.rayHmax = rayHmax;
    return p;
}

// A plain at `ground` with a wall one cell wide at column 5.
Row wall(int width, double ground, double height) {
    Row row(static_cast<std::size_t>(width), ground);
    row[5] = ground + height;
    return row;
}

TEST(MetricLight, AWallCastsItsPhysicalShadow) {
    for (double altitude : {1.0, 5.0, 30.0, 45.0, 60.0, 80.0, 89.0})
        for (double cell : {0.5, 1.0, 30.0, 90.0})
            for (double height : {10.0, 123.4, 2000.0}) {
                const double expected = height / (cell * std::tan(altitude * M_PI / 180));
                if (expected > 3000)
                    continue; // longer than the row
                for (double ground : {0.0, 812.5}) {
                    const std::vector<std::int32_t> hits =
                        hitsOf(metric(cell, altitude, ground), wall(3010, ground, height));
                    ASSERT_GT(hits[5], 0);
                    std::size_t x = 6;
                    while (hits[x] == 0)
                        ++x;
                    const double shadow = static_cast<double>(x - 6);
                    EXPECT_LT(std::fabs(shadow - expected), 1.0)
                        << height << " m, " << cell << " m cells, " << altitude << " degrees";
                    // Beyond it the plain is lit, one ray per cell.
                    for (; x < hits.size(); ++x)
                        ASSERT_EQ(hits[x], 1) << x;
                }
            }
}

TEST(MetricLight, ScalingCellsAndHeightsTogetherChangesNothing) {
    SplitMix rng(1601);
    std::vector<Row> rows;
    for (int i = 0; i < 6; ++i)
        rows.push_back(randomRow(rng, 200, 100, 900, 0.03));
    // Round heights on whole descents and between them, where rounding would show first.
    rows.push_back(wall(200, 100, 400));
    Row steps(200);
    for (std::size_t x = 0; x < steps.size(); ++x)
        steps[x] = 100 + 10.0 * static_cast<double>((x * 7) % 23);
    rows.push_back(steps);

    for (double altitude : {1.0, 30.0, 45.0, 60.0, 89.0})
        for (std::optional<double> rayHmax : {std::optional<double>{}, std::optional(150.0)}) {
            const MetricParams unscaled = metric(10, altitude, 100, rayHmax);
            // Heights on whole descents, up to the last bit: a floor of the raw ratio would
            // split them one way here and the other way once scaled.
            Row descents(200);
            const double descent = 10 * std::tan(altitude * M_PI / 180);
            for (std::size_t x = 0; x < descents.size(); ++x)
                descents[x] = 100 + descent * static_cast<double>((x * 5) % 31);
            std::vector<Row> all = rows;
            all.push_back(descents);
            for (double factor :
                 {2.0, 0.5, 1024.0, 3.0, 0.3048, 1.0 / 3, 10.0, 1000.0, 1e-3, 7.1}) {
                MetricParams scaled = unscaled;
                scaled.cellSize *= factor;
                scaled.base *= factor;
                for (const Row& row : all) {
                    Row scaledRow = row;
                    for (double& h : scaledRow)
                        h *= factor;
                    ASSERT_EQ(hitsOf(scaled, scaledRow), hitsOf(unscaled, row))
                        << "factor " << factor << ", " << describe(unscaled);
                }
            }
        }
}

TEST(MetricLight, TheZFactorStretchesTheHeights) {
    SplitMix rng(1602);
    const Row row = randomRow(rng, 300, 0, 50, 0.05);
    Row stretched = row;
    for (double& h : stretched)
        h *= 4;
    MetricParams p = metric(5, 20);
    const std::vector<std::int32_t> expected = hitsOf(p, stretched);
    p.zFactor = 4;
    EXPECT_EQ(hitsOf(p, row), expected);
}

TEST(MetricLight, WithoutACeilingEveryUnshadedCellIsLit) {
    for (RowKernel kernel : metricKernels()) {
        const MetricPlan plan(metric(2, 3, 50), kernel);
        // Rising ground: nothing shades anything, the first cell takes the rays below its top.
        Row ramp(400);
        for (std::size_t x = 0; x < ramp.size(); ++x)
            ramp[x] = 50 + 0.5 * static_cast<double>(x);
        const std::vector<std::int32_t> hits = lightRow(plan, ramp).hits;
        for (std::size_t x = 0; x < hits.size(); ++x)
            ASSERT_GE(hits[x], 1) << x;
        EXPECT_EQ(hits[0], 1);
        // A cliff at the row's start: one ray for each descent below its top, and one more.
        const double descent = 2 * std::tan(3 * M_PI / 180);
        EXPECT_EQ(lightRow(plan, Row{50 + 10.5 * descent, 50}).hits,
                  (std::vector<std::int32_t>{11, 0}));
    }
}

TEST(MetricLight, ACeilingLimitsTheRays) {
    // 40 pixel heights at 45 degrees: rays 0 to 39 reach a flat plain, one each.
    for (RowKernel kernel : metricKernels()) {
        const std::vector<std::int32_t> hits =
            lightRow(MetricPlan(metric(30, 45, 0, 40.0), kernel), Row(100, 0.0)).hits;
        for (std::size_t x = 0; x < hits.size(); ++x)
            ASSERT_EQ(hits[x], x < 40 ? 1 : 0) << x;
    }
}

TEST(MetricLight, NoDataBlocksNoRayAndReceivesNone) {
    for (RowKernel kernel : metricKernels()) {
        const MetricPlan plan(metric(1, 45, 0), kernel);
        // A margin of NoData before the map: the light meets the first valid cell as it meets
        // the edge of a row that has none, whatever the margin's width.
        SplitMix rng(1603);
        const Row row = randomRow(rng, 50, 0, 30, 0);
        const RowProducts plain = lightRow(plan, row);
        for (std::size_t margin : {1u, 7u, 33u}) {
            Row padded(margin, noData);
            padded.insert(padded.end(), row.begin(), row.end());
            const RowProducts lit = lightRow(plan, padded);
            for (std::size_t x = 0; x < margin; ++x) {
                ASSERT_EQ(lit.hits[x], 0);
                ASSERT_EQ(lit.light[x], 0u); // transparent
                ASSERT_EQ(lit.lit[x], 0);
            }
            EXPECT_EQ(std::vector<std::int32_t>(lit.hits.begin() + margin, lit.hits.end()),
                      plain.hits);
        }
        // A hole in a plain: the rays pass over it and the far side takes those that fell in.
        Row hole(20, 0.0);
        for (std::size_t x = 8; x < 12; ++x)
            hole[x] = noData;
        const std::vector<std::int32_t> hits = lightRow(plan, hole).hits;
        EXPECT_EQ(hits[7], 1);
        EXPECT_EQ(hits[8], 0);
        EXPECT_EQ(hits[12], 5);
        EXPECT_EQ(hits[13], 1);
        // A wall's shadow runs over a hole as over the ground.
        Row shaded(30, 0.0);
        shaded[2] = 10.5;
        shaded[5] = shaded[6] = noData;
        const std::vector<std::int32_t> behind = lightRow(plan, shaded).hits;
        for (std::size_t x = 3; x < 13; ++x)
            ASSERT_EQ(behind[x], 0) << x;
        EXPECT_EQ(behind[13], 1);
    }
}

TEST(MetricLight, RowsLitInChunksEqualTheWholeRow) {
    SplitMix rng(1604);
    for (RowKernel kernel : metricKernels())
        for (std::optional<double> rayHmax : {std::optional<double>{}, std::optional(90.0)}) {
            const MetricPlan plan(metric(10, 15, 0, rayHmax), kernel);
            for (int trial = 0; trial < 40; ++trial) {
                Row row = randomRow(rng, 1 + rng.below(300), 0, 400, 0.05);
                for (std::size_t x = 0; x < row.size() && trial % 3 == 0 && x < 40; ++x)
                    row[x] = noData; // chunks that see no valid cell yet
                const RowProducts whole = lightRow(plan, row);
                RowProducts chunked(row.size());
                RowCarry carry;
                for (std::size_t from = 0; from < row.size();) {
                    // Empty, one-column and long chunks.
                    const std::size_t n = std::min(
                        row.size() - from,
                        static_cast<std::size_t>(rng.below(4) == 0 ? rng.below(2) : rng.below(60)));
                    carry = plan.lightColumns(std::span(row).subspan(from, n), carry,
                                              chunked.outputs(from, n));
                    from += n;
                }
                ASSERT_TRUE(chunked == whole) << kernelName(kernel) << ", trial " << trial;
                RowProducts again(row.size());
                EXPECT_EQ(carry, plan.lightColumns(row, RowCarry{}, again.outputs()));
            }
        }
}

TEST(MetricLight, OutputsMayBeLeftOut) {
    SplitMix rng(1605);
    const Row row = randomRow(rng, 77, 0, 100, 0.1);
    for (RowKernel kernel : metricKernels()) {
        const MetricPlan plan(metric(3, 25), kernel);
        const RowProducts all = lightRow(plan, row);
        std::vector<std::int32_t> hits(row.size());
        plan.lightRow(row, {{}, hits, {}});
        EXPECT_EQ(hits, all.hits);
        std::vector<std::uint32_t> light(row.size());
        plan.lightRow(row, {light, {}, {}});
        EXPECT_EQ(light, all.light);
    }
}

} // namespace
} // namespace raylight
