#include "tests/lighting/metric_fixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace raylight {
namespace {

using namespace lightingtest;

MetricParams metric(double cell, double altitude, double base = 0,
                    std::optional<double> rayHmax = std::nullopt, double z = 1) {
    MetricParams p;
    p.cellSize = cell;
    p.altitude = altitude;
    p.base = base;
    p.rayHmax = rayHmax;
    p.zFactor = z;
    return p;
}

// Random rows and the awkward ones: all NoData, one column, NoData at both ends, flat at the
// base, a NoData margin before a cliff.
std::vector<Row> rowsFor(SplitMix& rng, int width, double low, double high) {
    std::vector<Row> rows;
    for (double gaps : {0.0, 0.05, 0.3})
        rows.push_back(randomRow(rng, width, low, high, gaps));
    rows.push_back(Row(static_cast<std::size_t>(width), noData));
    rows.push_back(randomRow(rng, 1, low, high, 0));
    rows.push_back({noData});
    Row ends = randomRow(rng, width, low, high, 0);
    ends.front() = ends.back() = noData;
    rows.push_back(ends);
    rows.push_back(Row(static_cast<std::size_t>(width), low));
    Row cliff(static_cast<std::size_t>(width), low);
    for (int x = 0; x < 4; ++x)
        cliff[static_cast<std::size_t>(x)] = noData;
    cliff[4] = high;
    rows.push_back(cliff);
    return rows;
}

TEST(MetricModel, MatchesTheLiteralLoopOnEveryKernel) {
    struct Case {
        double cell, altitude, low, high;
        std::optional<double> rayHmax;
        double z = 1;
    };
    const Case cases[] = {
        {30, 30, 100, 900, {}},
        {1, 45, 0, 20, {}},
        {0.5, 60, -3, 4, {}, 2.5},
        {25, 10, 1000, 1400, 40.0},
        {10, 45, 0, 300, 2.5}, // fewer rays than columns
        // Grazing and steep sun, the whole range of heights on Earth.
        {30, 1, -500, 9000, {}},
        {90, 1, -500, 9000, 10000.0},
        {30, 89, -500, 9000, {}},
        {1, MetricAltitudeMax, -500, 9000, {}},
        // Tiny and huge cells.
        {0.01, 89, -500, 9000, {}},
        {0.001, 30, 0, 0.5, {}},
        {1e5, 1, -500, 9000, {}},
        {1e5, 45, -500, 9000, 10.0},
    };
    SplitMix rng(1501);
    for (const Case& c : cases) {
        MetricParams p = metric(c.cell, c.altitude, c.low, c.rayHmax, c.z);
        expectSameAsLiteral(p, rowsFor(rng, 61, c.low, c.high));
        // A base above some cells: rays below it are exact too.
        p.base = (c.low + c.high) / 2;
        expectSameAsLiteral(p, {randomRow(rng, 37, c.low, c.high, 0.1)});
    }
}

// Rows long enough for the vector loop, cut at every offset of its groups.
TEST(MetricModel, KernelsAgreeOnLongRowsOfEveryLength) {
    SplitMix rng(1502);
    const MetricParams p = metric(20, 20, 0, std::nullopt, 1.5);
    for (int width = 240; width < 248; ++width) {
        const Row row = randomRow(rng, width, 0, 800, 0.02);
        const RowProducts scalar = lightRow(MetricPlan(p, RowKernel::Scalar), row);
        EXPECT_EQ(scalar.hits, oracle::literalMetricHits(MetricPlan(p), row)) << width;
        for (RowKernel kernel : metricKernels())
            EXPECT_TRUE(lightRow(MetricPlan(p, kernel), row) == scalar)
                << kernelName(kernel) << ", " << width;
    }
}

// A row against the light, read from its end: every kernel gives the scalar form's outputs and
// carry for the same row reversed, at the cells' own places. Lengths around the vector groups,
// carries not begun and begun long ago, a NoData margin where the row starts, an infinite height
// where it ends.
TEST(MetricModel, TurnedRowsLightTheReversedRowInPlace) {
    SplitMix rng(1503);
    const MetricParams p = metric(20, 20, 0, 60.0, 1.5);
    const MetricPlan scalar(p, RowKernel::Scalar);
    for (int width : {1, 3, 4, 5, 8, 11, 241, 244})
        for (const RowCarry& carry : {RowCarry{}, RowCarry{true, 0, 0}, RowCarry{true, 40, 37}})
            for (bool margin : {false, true}) {
                Row row = randomRow(rng, width, 0, 800, 0.05);
                if (margin)
                    for (std::size_t x = row.size() - std::min<std::size_t>(row.size(), 6);
                         x < row.size(); ++x)
                        row[x] = noData;
                const Row reversed(row.rbegin(), row.rend());
                RowProducts want(row.size());
                const RowCarry wantCarry = scalar.lightColumns(reversed, carry, want.outputs());
                std::reverse(want.light.begin(), want.light.end());
                std::reverse(want.hits.begin(), want.hits.end());
                std::reverse(want.lit.begin(), want.lit.end());
                for (RowKernel kernel : metricKernels()) {
                    const std::string where = std::string(kernelName(kernel)) + ", " +
                                              std::to_string(width) + " cells, carry at " +
                                              std::to_string(carry.columns);
                    RowProducts got(row.size());
                    EXPECT_EQ(MetricPlan(p, kernel).lightColumns(row, carry, got.outputs(), true),
                              wantCarry)
                        << where;
                    EXPECT_TRUE(got == want) << where;
                }
            }
    Row bad(9, 10.0);
    bad.front() = INFINITY; // the turned row's last cell
    for (RowKernel kernel : metricKernels()) {
        RowProducts out(bad.size());
        EXPECT_THROW(MetricPlan(p, kernel).lightColumns(bad, RowCarry{}, out.outputs(), true),
                     LightingError)
            << kernelName(kernel);
    }
}

TEST(MetricModel, ResolvesAThousandthOfACell) {
    for (double altitude : {1.0, 45.0, 89.0, MetricAltitudeMax})
        for (double cell : {0.001, 1.0, 30.0, 1e5}) {
            const MetricPlan plan(metric(cell, altitude, 10));
            EXPECT_GE(plan.heightUnits(10 + cell).value(), 1000) << cell << " m at " << altitude;
            // The descent is a whole number of units: no rounding of the step at grazing angles.
            EXPECT_EQ(plan.heightUnits(10 + cell * std::tan(altitude * M_PI / 180)).value(),
                      plan.unitsPerDescent())
                << cell << " m at " << altitude;
        }
}

TEST(MetricModel, RefusesWhatItCannotLight) {
    const MetricParams good = metric(30, 30);
    std::vector<MetricParams> bad(12, good);
    bad[0].cellSize = 0;
    bad[1].cellSize = -1;
    bad[2].cellSize = noData;
    bad[3].cellSize = INFINITY;
    bad[4].altitude = 0;
    bad[5].altitude = 90;
    bad[6].altitude = noData;
    bad[7].zFactor = 0;
    bad[8].base = noData;
    bad[9].rayHmax = 0.0;
    bad[10].Ombre = 256;
    bad[11].cellSize = 1e-320; // the descent is no normal number
    for (const MetricParams& p : bad)
        EXPECT_THROW(MetricPlan{p}, LightingError) << describe(p);

    const MetricPlan plan(good);
    for (const Row& row : {Row{1, INFINITY, 2}, Row{-INFINITY}, Row{noData, 1e20}}) {
        RowProducts out(row.size());
        EXPECT_THROW(plan.lightRow(row, out.outputs()), LightingError);
    }
    // Everest on a cell of 10 micrometres at 1 degree: far more than 2^29 descents.
    for (RowKernel kernel : metricKernels()) {
        const MetricPlan fine(metric(1e-5, 1), kernel);
        Row row(9, 0.0);
        row[6] = 8848;
        RowProducts out(row.size());
        EXPECT_THROW(fine.lightRow(row, out.outputs()), LightingError) << kernelName(kernel);
        EXPECT_THROW(fine.heightUnits(8848), LightingError);
    }
    RowProducts shorter(2);
    EXPECT_THROW(plan.lightRow(Row{1, 2, 3}, shorter.outputs()), LightingError);
    RowProducts three(3);
    for (const RowCarry& carry :
         {RowCarry{false, 3, 0}, RowCarry{true, -1, 4}, RowCarry{true, std::int64_t{1} << 40, 5},
          RowCarry{true, 0, std::int64_t{1} << 30}})
        EXPECT_THROW(plan.lightColumns(Row{1, 2, 3}, carry, three.outputs()), LightingError);
}

} // namespace
} // namespace raylight
