// Heights in metres from any azimuth: the literal loop over the same lines on every kernel, with
// NoData; the cardinals and the row model; the symmetries of the square; the pillar's shadow.
#include "lighting/azimuth_metric.h"
#include "tests/lighting/azimuth_fixtures.h"
#include "tests/lighting/metric_fixtures.h"
#include "tests/oracle/literal_azimuth.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace raylight::lightingtest {
namespace {

// Tests the streamed lighting of height maps by comparing it with independent answers: a literal
// oracle, the row model on turned maps, its own results on mirrored maps, and plane geometry. A
// test builds a map, makes a plan from parameters and lines, and hands both to a helper that feeds
// a stream row by row and collects light, hit counts and lit flags per cell. The stream dictates
// the row order, so a caller has to ask for the next row before each one it lights. Random maps
// come from generators with fixed seeds, which makes a failing case repeatable as long as the
// order of the draws stays the same.
struct MetricMap {
    int width;
    int height;
    std::vector<double> heights; // row by row from the top
    // A view into `heights`, not a copy, so it lasts only while the map lives and its vector is
    // not resized.
    std::span<const double> row(int y) const {
        return std::span(heights).subspan(static_cast<std::size_t>(y) * width,
                                          static_cast<std::size_t>(width));
    }
};

// Rough ground in [low, high] with runs of NoData.
MetricMap randomMetricMap(int w, int h, std::uint64_t seed, double low = 100, double high = 400,
                          double gaps = 0.05) {
    // One generator runs through all rows, so the rows differ from each other while the same seed
    // and arguments give the same map again.
    SplitMix rng(seed);
    MetricMap map{w, h, {}};
    for (int y = 0; y < h; ++y) {
        const Row row = randomRow(rng, w, low, high, gaps);
        map.heights.insert(map.heights.end(), row.begin(), row.end());
    }
    return map;
}

// One entry per cell, row by row as in the map. A hit count of 0 is a cell without sunlight, and
// the tests expect `lit` to be 1 exactly where the count is above 0.
struct Lit {
    std::vector<std::uint32_t> light;
    std::vector<std::int32_t> hits;
    std::vector<std::uint8_t> lit;
};

// The whole map through a stream, its rows in the order the plan asks for.
Lit streamed(const MetricAzimuthPlan& plan, const MetricMap& map) {
    const auto cells = map.heights.size();
    // The fill values are ones no correct result should hold, so a cell the stream never writes
    // shows up as a mismatch instead of passing as a dark zero.
    Lit out{std::vector<std::uint32_t>(cells, 0xDEADBEEF), std::vector<std::int32_t>(cells, -7),
            std::vector<std::uint8_t>(cells, 0xA5)};
    MetricAzimuthStream stream(plan, map.width, map.height);
    const auto width = static_cast<std::size_t>(map.width);
    // A negative row ends the loop. Lighting a row is what moves the stream on to the next one,
    // and the results go to the place of row y, so the output is in map order even when the rows
    // are visited in another.
    for (int y = stream.nextRow(); y >= 0; y = stream.nextRow()) {
        const std::size_t at = static_cast<std::size_t>(y) * width;
        stream.lightRow(map.row(y), {std::span(out.light).subspan(at, width),
                                     std::span(out.hits).subspan(at, width),
                                     std::span(out.lit).subspan(at, width)});
    }
    return out;
}

// Leaving out `rayHmax` means light without a ceiling; parameters not named here keep their
// defaults.
MetricParams metric(double cell, double altitude, double base,
                    std::optional<double> rayHmax = std::nullopt) {
    MetricParams p;
    p.cellSize = cell;
    p.altitude = altitude;
    p.base = base;
    p.rayHmax = rayHmax;
    return p;
}

// The oracle runs once and each kernel is held to exactly its numbers, with no tolerance. The
// assertions end only this helper at the first mismatch; the calling test goes on with its next
// map.
void expectSameAsLiteralLines(const MetricMap& map, const MetricParams& p, std::int64_t units) {
    const AzimuthLines lines(units);
    const std::string what = describe(p) + ", " + azimuthText(units);
    const std::vector<std::int32_t> hits =
        oracle::literalMetricAzimuthHits(map.heights, map.width, map.height, p, lines);
    const std::vector<std::uint32_t> light =
        oracle::literalMetricAzimuthLight(map.heights, map.width, map.height, p, lines);
    // The oracle yields no flags, so the expected ones are derived from its hits: counts 0, 3, 1
    // give 0, 1, 1.
    std::vector<std::uint8_t> lit(hits.size());
    for (std::size_t i = 0; i < hits.size(); ++i)
        lit[i] = hits[i] > 0;
    for (RowKernel kernel : metricKernels()) {
        const Lit got = streamed(MetricAzimuthPlan(p, lines, kernel), map);
        ASSERT_EQ(got.hits, hits) << what << ", " << kernelName(kernel);
        ASSERT_EQ(got.light, light) << what << ", " << kernelName(kernel);
        ASSERT_EQ(got.lit, lit) << what << ", " << kernelName(kernel);
    }
}

TEST(MetricAzimuth, MatchesTheLiteralLoopOnEveryKernel) {
    SplitMix rng(1709);
    // Sunlight without a ceiling, a ceiling that leaves the far side dark, a grazing sun on
    // fine cells and a steep one on coarse cells.
    const MetricParams sets[] = {metric(10, 30, 100), metric(1, 45, 100, 40.0),
                                 metric(0.5, 2, 100, 500.0), metric(30, 80, 100)};
    // 24 azimuths at and beside the axes and diagonals, two with special slopes and 12 random ones
    // make 38. Each is paired with one parameter set drawn at random, not with all four.
    for (std::int64_t units : testAzimuths(1723, 12)) {
        const MetricParams& p = sets[rng.below(4)];
        // Runs of NoData, and a map that is mostly NoData, where lines start late or never.
        expectSameAsLiteralLines(randomMetricMap(37, 29, rng.next()), p, units);
        expectSameAsLiteralLines(randomMetricMap(23, 41, rng.next(), 100, 130, 0.6), p, units);
    }
}

TEST(MetricAzimuth, TheLiteralLoopAtTheExtremes) {
    // The steepest sun the model takes and a grazing one on high relief, beside the axes and
    // the diagonals.
    const MetricParams sets[] = {metric(1, MetricAltitudeMax, 0), metric(5, 0.5, 0, 3000.0),
                                 metric(2, 0.5, 0)};
    // The last azimuth has a slope of exactly one half, so a line is exactly halfway between two
    // cells after an odd number of steps.
    const std::int64_t azimuths[] = {
        270 * degree + 1, 315 * degree - 1, 315 * degree + 1,
        45 * degree,      180 * degree + 1, azimuthWithSlope(AzimuthLines::slopeDenominator / 2)};
    SplitMix rng(1733);
    for (const MetricParams& p : sets)
        for (std::int64_t units : azimuths)
            expectSameAsLiteralLines(randomMetricMap(21, 19, rng.next(), 0, 2000, 0.08), p, units);
}

TEST(MetricAzimuth, FromTheWestAndTheOtherCardinalsItIsTheRowModel) {
    SplitMix rng(1747);
    const MetricParams p = metric(10, 25, 100, 200.0);
    // The image that brings the light to the left edge, and the one that takes it back.
    const struct {
        // `there` has to carry this azimuth to 270 and `back` has to undo it. For light from 0,
        // the anticlockwise quarter turn adds 270 degrees and brings the top row to the left
        // column; the clockwise turn reverts it. The entries are picked by position, so reordering
        // `images()` breaks these cases.
        double azimuth;
        const Image* there;
        const Image* back;
    } cases[] = {{270, nullptr, nullptr},
                 {90, &images()[3], &images()[3]},
                 {0, &images()[2], &images()[0]},
                 {180, &images()[0], &images()[2]}};
    for (const auto& c : cases) {
        const MetricMap map = randomMetricMap(33, 26, rng.next());
        MetricMap turned = map;
        if (c.there) {
            // The cells are moved with the original sizes, and only then are the sides swapped: a
            // 33 x 26 map becomes 26 x 33 after a quarter turn.
            turned.heights = imageOf(*c.there, map.heights, map.width, map.height);
            if (c.there->swapsSides)
                std::swap(turned.width, turned.height);
        }
        const MetricPlan rows(p);
        std::vector<std::uint32_t> expected(turned.heights.size());
        for (int y = 0; y < turned.height; ++y)
            rows.lightRow(turned.row(y),
                          {std::span(expected).subspan(static_cast<std::size_t>(y) * turned.width,
                                                       static_cast<std::size_t>(turned.width)),
                           {},
                           {}});
        // Here the turned map is the source, so its sizes are passed, and the result is back in
        // the layout of `map`.
        if (c.back)
            expected = imageOf(*c.back, expected, turned.width, turned.height);
        for (RowKernel kernel : metricKernels())
            EXPECT_EQ(
                streamed(MetricAzimuthPlan(p, AzimuthLines::fromDegrees(c.azimuth), kernel), map)
                    .light,
                expected)
                << c.azimuth << ", " << kernelName(kernel);
    }
}

TEST(MetricAzimuth, TurnedAndMirroredMapsGiveTheTurnedAndMirroredPicture) {
    SplitMix rng(1753);
    const MetricParams sets[] = {metric(10, 30, 100), metric(2, 50, 100, 60.0)};
    for (std::int64_t units : testAzimuths(1759, 20)) {
        const MetricMap map = randomMetricMap(27, 19, rng.next());
        const MetricParams& p = sets[rng.below(2)];
        const Lit lit = streamed(MetricAzimuthPlan(p, AzimuthLines(units)), map);
        for (const Image& image : images()) {
            MetricMap moved{image.swapsSides ? map.height : map.width,
                            image.swapsSides ? map.width : map.height,
                            imageOf(image, map.heights, map.width, map.height)};
            // The azimuth is passed on without being brought into one turn: mirroring 300 degrees
            // left to right gives -300, and half a turn gives 480. The lines must treat these like
            // 60 and 120.
            const AzimuthLines turned(image.azimuth(units));
            EXPECT_EQ(streamed(MetricAzimuthPlan(p, turned), moved).hits,
                      imageOf(image, lit.hits, map.width, map.height))
                << azimuthText(units) << ", " << image.name << ", " << describe(p);
        }
    }
}

TEST(MetricAzimuth, APillarsShadowRunsAlongTheAzimuthForItsLength) {
    // A pillar of 40 m on a plain of 5 m cells, NoData around the plain's edge.
    constexpr int size = 61, centre = 30;
    // The longest shadow has to end before the NoData edge. At 20 degrees it is 40 / (5 * 0.364),
    // about 22 cells along an axis, and 29 plain cells lie between the pillar and the edge.
    const double pillar = 40, cell = 5;
    MetricMap plain{size, size, std::vector<double>(size * size, 250.0)};
    plain.heights[centre * size + centre] = 250 + pillar;
    for (int i = 0; i < size; ++i)
        for (std::size_t edge : {std::size_t(i), std::size_t(size * (size - 1) + i),
                                 std::size_t(i * size), std::size_t(i * size + size - 1)})
            plain.heights[edge] = noData;
    for (double altitude : {20.0, 45.0, 70.0})
        for (std::int64_t units : testAzimuths(1777, 10)) {
            const AzimuthLines lines(units);
            const std::string what = azimuthText(units) + ", altitude " + std::to_string(altitude);
            const Lit lit = streamed(MetricAzimuthPlan(metric(cell, altitude, 250), lines), plain);
            const double radians = lines.degrees() * 0.017453292519943295;
            // The unit vector in which the light travels, with x to the right and y down the rows.
            // From 270 degrees it is (1, 0), from 0 degrees (0, 1).
            const double dx = -std::sin(radians), dy = std::cos(radians);
            // Length in cells of one step along a line, which advances one whole cell on the
            // longer axis: 1 along an axis, about 1.414 on a diagonal.
            const double groundStep = 1 / std::max(std::fabs(dx), std::fabs(dy));
            const double tangent = std::tan(altitude * 0.017453292519943295);
            int shadowed = 0;
            for (int y = 1; y < size - 1; ++y)
                for (int x = 1; x < size - 1; ++x) {
                    if (lit.hits[static_cast<std::size_t>(y) * size + x] != 0)
                        continue;
                    ++shadowed;
                    // The offset from the pillar, split into a part along the light and a part
                    // square to it. From 270 degrees, a shadow at (33, 30) has 3 along and 0
                    // across. The pillar itself has 0 along, so it fails the check below if it is
                    // dark.
                    const double along = (x - centre) * dx + (y - centre) * dy;
                    const double across = (x - centre) * dy - (y - centre) * dx;
                    EXPECT_GT(along, 0) << what << ": shadow at " << x << ", " << y;
                    EXPECT_LT(std::fabs(across), 1) << what << ": shadow at " << x << ", " << y;
                }
            // One dark cell is expected per step until the ray has dropped by the pillar's height.
            // At 45 degrees that is 40 / 5 = 8 cells along an axis and about 5.7 on a diagonal;
            // the tolerance of one cell absorbs the rounding at the shadow's end.
            EXPECT_NEAR(shadowed, pillar / (groundStep * cell * tangent), 1) << what;
            // NoData is neither lit nor coloured.
            for (int i = 0; i < size; ++i) {
                // The light is sampled along the top edge and the flags down the left edge, both
                // of which are NoData.
                EXPECT_EQ(lit.light[static_cast<std::size_t>(i)], 0u) << what;
                EXPECT_EQ(lit.lit[static_cast<std::size_t>(i) * size], 0u) << what;
            }
        }
}

TEST(MetricAzimuth, RefusesWhatItCannotLight) {
    const AzimuthLines lines = AzimuthLines::fromDegrees(300);
    EXPECT_THROW(MetricAzimuthPlan(metric(0, 30, 0), lines), LightingError);
    EXPECT_THROW(MetricAzimuthPlan(metric(1, 90, 0), lines), LightingError);
    const MetricAzimuthPlan plan(metric(1, 30, 0), lines);
    EXPECT_THROW(MetricAzimuthStream(plan, 0, 5), LightingError);
    EXPECT_THROW(MetricAzimuthStream(plan, 5, 1 << 30), LightingError);

    // The two azimuths take different ways through the map: from 300 the light runs mostly along
    // the rows and downwards, from 200 mostly across them and upwards.
    for (double azimuth : {300.0, 200.0}) {
        const MetricAzimuthPlan slanted(metric(1, 30, 0), AzimuthLines::fromDegrees(azimuth));
        MetricAzimuthStream stream(slanted, 4, 3);
        std::vector<double> row{1, 2, 3, 4};
        std::vector<std::uint32_t> light(4), shortLight(3);
        // Spans of the wrong length are refused without spoiling the stream: the correct call that
        // follows must still succeed as the first row.
        EXPECT_THROW(stream.lightRow(std::span(row).first(3), {light, {}, {}}), LightingError);
        EXPECT_THROW(stream.lightRow(row, {shortLight, {}, {}}), LightingError);
        stream.lightRow(row, {light, {}, {}});
        // An infinite height is named, and the stream takes no more rows.
        row[2] = std::numeric_limits<double>::infinity();
        EXPECT_THROW(stream.lightRow(row, {light, {}, {}}), LightingError) << azimuth;
        // Only one of the three rows has been lit, so -1 here comes from the failure and not from
        // reaching the end. Repairing the height does not revive the stream.
        EXPECT_EQ(stream.nextRow(), -1);
        row[2] = 3;
        EXPECT_THROW(stream.lightRow(row, {light, {}, {}}), LightingError);
    }
}

} // namespace
} // namespace raylight::lightingtest
