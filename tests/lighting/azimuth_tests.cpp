// Light from any azimuth: the lines, the literal loop on every kernel, the cardinal directions,
// the symmetries of the square and the pillar's shadow.
#include "lighting/azimuth.h"
#include "tests/lighting/azimuth_fixtures.h"
#include "tests/lighting/fixtures.h"
#include "tests/oracle/literal_azimuth.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

namespace raylight::lightingtest {
namespace {

// The hits come back row by row with no padding, so cell (x, y) is at y * width + x, the index the
// pillar test uses. The cast comes before the product so that it is taken in size_t and not in
// int.
std::vector<std::int32_t> azimuthHits(const AzimuthPlan& plan, const Map& map) {
    std::vector<std::int32_t> hits(static_cast<std::size_t>(map.width) * map.height);
    plan.countHits(map.view(), map.width, map.height, hits);
    return hits;
}

// Returns the whole buffer of the picture, so a comparison of two results holds only when both
// were made with the same paddingPixels. Without padding the bytes can go straight to words(), one
// word for each pixel.
std::vector<std::uint8_t> azimuthLight(const AzimuthPlan& plan, const Map& map,
                                       int paddingPixels = 0) {
    Light light(map.width, map.height, paddingPixels);
    plan.light(map.view(), light.view());
    return light.bytes;
}

// Angles a whole number of turns apart must give the same units: -90 + 360 and 630 - 360 are both
// 270. The constructor from units has to reduce as well, so -1 becomes the last unit of the turn.
TEST(AzimuthLines, AzimuthsAreTakenToWholeUnitsModuloATurn) {
    EXPECT_EQ(AzimuthLines::fromDegrees(270).units(), 270 * degree);
    EXPECT_EQ(AzimuthLines::fromDegrees(-90).units(), 270 * degree);
    EXPECT_EQ(AzimuthLines::fromDegrees(630).units(), 270 * degree);
    EXPECT_EQ(AzimuthLines::fromDegrees(360).units(), 0);
    EXPECT_EQ(AzimuthLines::fromDegrees(0.5 / degree).units(), 0); // the halfway goes to even
    EXPECT_EQ(AzimuthLines::fromDegrees(1.5 / degree).units(), 2);
    EXPECT_EQ(AzimuthLines(-1).units(), AzimuthUnitsPerTurn - 1);
    EXPECT_DOUBLE_EQ(AzimuthLines::fromDegrees(123.25).degrees(), 123.25);
    // NaN and the infinities have no remainder modulo a turn, and converting them to an integer is
    // undefined in C++, so they have to be refused before the rounding.
    for (double bad : {std::nan(""), HUGE_VAL, -HUGE_VAL})
        EXPECT_THROW(AzimuthLines::fromDegrees(bad), LightingError) << bad;
}

// The slope is the step across the major axis for one step along it, as a fraction of
// slopeDenominator. 300 and 330 degrees share one slope because they mirror each other about the
// diagonal at 315: one runs along the rows, the other down the map. At the diagonals both axes fit
// equally well, and the table fixes the choice: 315 and 135 go along the rows, 225 and 45 along
// the columns.
TEST(AzimuthLines, DirectionsOfTheCardinalsAndTheDiagonals) {
    struct Case {
        double azimuth;
        bool alongRows;
        int majorSign;
        int minorSign;
        RowOrder order;
        std::int64_t slope;
    };
    constexpr std::int64_t one = AzimuthLines::slopeDenominator;
    // From the west the light runs along the rows to the right; from the north down the map.
    const Case cases[] = {
        {270, true, 1, 1, RowOrder::TopDown, 0},
        {90, true, -1, 1, RowOrder::TopDown, 0},
        {0, false, 1, 1, RowOrder::TopDown, 0},
        {180, false, -1, 1, RowOrder::BottomUp, 0},
        {315, true, 1, 1, RowOrder::TopDown, one},
        {225, false, -1, 1, RowOrder::BottomUp, one},
        {135, true, -1, -1, RowOrder::BottomUp, one},
        {45, false, 1, -1, RowOrder::TopDown, one},
        {300, true, 1, 1, RowOrder::TopDown, 9686330}, // tan 30 deg
        {330, false, 1, 1, RowOrder::TopDown, 9686330},
    };
    for (const Case& c : cases) {
        const AzimuthLines lines = AzimuthLines::fromDegrees(c.azimuth);
        EXPECT_EQ(lines.alongRows(), c.alongRows) << c.azimuth;
        EXPECT_EQ(lines.majorSign(), c.majorSign) << c.azimuth;
        EXPECT_EQ(lines.minorSign(), c.minorSign) << c.azimuth;
        // The row order follows whichever sign moves the line between rows: minorSign for lines
        // along the rows, majorSign for the others. At 90 degrees no line leaves its row, and the
        // order is top down because minorSign is 1 there.
        EXPECT_EQ(lines.rowOrder(), c.order) << c.azimuth;
        EXPECT_EQ(lines.slopeNumerator(), c.slope) << c.azimuth;
    }
    // A step is one cell along the major axis and the slope across it, so its length is sqrt(1 +
    // slope * slope), from 1 on an axis to sqrt(2) on a diagonal.
    EXPECT_EQ(AzimuthLines::fromDegrees(270).stepLength(), 1.0);
    EXPECT_DOUBLE_EQ(AzimuthLines::fromDegrees(315).stepLength(), std::sqrt(2.0));
}

// The lines must divide the map among them. A cell on no line would never be lit, and a cell on
// two would be lit twice, with the result depending on their order.
TEST(AzimuthLines, EveryCellLiesOnOneLineWalkedOneStepAtATime) {
    // The sizes take in a single cell, a single row and a single column, where a line may have
    // just one cell, as well as wide, tall and square maps.
    const int sizes[][2] = {{1, 1}, {1, 9}, {9, 1}, {13, 7}, {7, 13}, {16, 16}};
    for (std::int64_t units : testAzimuths(5, 20)) {
        const AzimuthLines lines(units);
        for (const auto& size : sizes) {
            const int w = size[0], h = size[1];
            const std::string where =
                azimuthText(units) + ", " + std::to_string(w) + " x " + std::to_string(h);
            std::vector<int> seen(static_cast<std::size_t>(w) * h, 0);
            const std::vector<std::vector<Cell>> all = oracle::linesOf(lines, w, h);
            // Together with the check below that no line is empty, this means that lineCount
            // counts just the lines that meet the map.
            ASSERT_EQ(static_cast<std::int64_t>(all.size()), lines.lineCount(w, h)) << where;
            for (const std::vector<Cell>& line : all) {
                ASSERT_FALSE(line.empty()) << where;
                for (std::size_t i = 0; i < line.size(); ++i) {
                    ++seen[static_cast<std::size_t>(line[i].row) * w + line[i].column];
                    if (i == 0)
                        continue;
                    // One cell along the major axis in the light's direction, 0 or 1 across.
                    const int dx = line[i].column - line[i - 1].column;
                    const int dy = line[i].row - line[i - 1].row;
                    const int along = lines.alongRows() ? dx : dy;
                    const int across = lines.alongRows() ? dy : dx;
                    ASSERT_EQ(along, lines.majorSign()) << where;
                    ASSERT_TRUE(across == 0 || across == lines.minorSign()) << where;
                }
            }
            // A count of 0 is a cell the lines missed and 2 a cell that two lines share. The right
            // number of lines alone would show neither.
            for (int count : seen)
                ASSERT_EQ(count, 1) << where;
        }
    }
}

// The engine on every kernel against the literal loop over the same lines, light and hits.
void expectSameAsLiteralLines(const Map& map, const LightingParams& p, std::int64_t units,
                              int paddingPixels = 0) {
    const AzimuthLines lines(units);
    const std::string what = describe(p) + ", " + azimuthText(units);
    // The literal picture does not depend on the kernel, so it is made once. It has the padding of
    // the engine's pictures because the buffers are compared whole.
    Light literal(map.width, map.height, paddingPixels);
    oracle::literalAzimuthLight(map.view(), literal.view(), p, lines);
    for (RowKernel kernel : supportedKernels()) {
        const AzimuthPlan plan(p, map.bitsPerSample, lines, kernel);
        // A failed ASSERT leaves only this function, so the other kernels are skipped for this map
        // while the calling test goes on with its next one.
        ASSERT_EQ(azimuthLight(plan, map, paddingPixels), literal.bytes)
            << what << ", " << kernelName(kernel);
    }
    // The hits are compared as well as the light because different hit counts may give the same
    // pixel, which would hide a wrong count.
    EXPECT_EQ(azimuthHits(AzimuthPlan(p, map.bitsPerSample, lines), map),
              oracle::literalAzimuthHits(map.view(), map.width, map.height, p, lines))
        << what;
}

TEST(AzimuthLight, MatchesTheLiteralLoopOnEveryKernel) {
    // The seed is fixed, so a failure comes back with the same maps on the next run. Adding or
    // removing a draw changes the maps and parameters of the cases after it.
    SplitMix rng(41);
    const LightingParams sets[] = {params(127, 45, 400, 40), params(0, 60, 120, 255),
                                   params(255, 30, 60, 8), params(90, 75, 200, 100)};
    for (std::int64_t units : testAzimuths(17, 12)) {
        // One set is drawn for each azimuth and shared by the three maps below, so a given azimuth
        // is not tried with all four sets.
        const LightingParams& p = sets[rng.below(4)];
        // Rough and smooth ground, a wide pixel with padding, a size that fills no vector.
        expectSameAsLiteralLines(randomMap(37, 29, rng.next()), p, units);
        expectSameAsLiteralLines(noisyMap(41, 23, rng.next()), p, units, 3);
        Map wide(19, 33, 3, 5);
        for (int y = 0; y < wide.height; ++y)
            for (int x = 0; x < wide.width; ++x)
                wide.set(x, y, static_cast<std::uint8_t>(rng.below(256)));
        expectSameAsLiteralLines(wide, p, units, 1);
    }
}

TEST(AzimuthLight, SixteenBitMapsMatchTheLiteralLoopAndTheirEightBitEquals) {
    SplitMix rng(43);
    const LightingParams p = params(127, 50, 300, 30);
    for (std::int64_t units : testAzimuths(19, 6)) {
        const Map narrow = noisyMap(26, 31, rng.next());
        // 257 * 255 = 65535, so multiplying by 257 takes the full 8-bit range onto the full 16-bit
        // range and s / 255 equals 257 * s / 65535. The ground is the same in both maps, and so
        // the two pictures must agree byte for byte.
        const Map wide16 =
            makeMap16(26, 31, 2, [&](int x, int y) { return 257 * narrow.view().sample(x, y); });
        expectSameAsLiteralLines(wide16, p, units);
        const AzimuthLines lines(units);
        EXPECT_EQ(azimuthLight(AzimuthPlan(p, 16, lines), wide16),
                  azimuthLight(AzimuthPlan(p, 8, lines), narrow))
            << azimuthText(units);
        // The scaled samples above have two equal bytes. Free 16-bit values also show an error in
        // the low byte or in the order of the bytes.
        const Map any16 = makeMap16(17, 12, 4, [&](int, int) { return rng.below(65536); });
        expectSameAsLiteralLines(any16, p, units);
    }
}

// RayAngle is measured from the vertical, as the pillar test's altitude of 90 - rayAngle shows.
// The angle of 1 is therefore a sun 89 degrees high, and 89 is one that stands 1 degree above the
// horizon.
TEST(AzimuthLight, TheLiteralLoopAtTheExtremes) {
    // The steepest sun (one ray per line), the most grazing one with the finest descent and the
    // most rays, on azimuths beside the axes and the diagonals.
    struct Case {
        LightingParams p;
        int size;
    };
    const Case cases[] = {
        {params(127, 1, 10, 1), 23},      {params(127, 1, 10000, 255), 23},
        {params(127, 89, 10, 255), 23},   {params(127, 89, 300, 255), 19},
        {params(127, 89, 10000, 255), 5}, // 640,000 rays along a row, 452,549 along a diagonal
        {params(127, 89, 10000, 1), 5},
    };
    // One unit beside 270 the slope is almost nothing but the lines are no longer plain rows, and
    // they lean down the map on one side and up it on the other. One unit either side of 315 the
    // major axis changes from the rows to the columns. The last azimuth has a slope of one half, a
    // cell across for each two along.
    const std::int64_t azimuths[] = {270 * degree + 1,
                                     270 * degree - 1,
                                     315 * degree - 1,
                                     315 * degree + 1,
                                     45 * degree,
                                     180 * degree + 1,
                                     azimuthWithSlope(AzimuthLines::slopeDenominator / 2)};
    SplitMix rng(47);
    for (const Case& c : cases)
        for (std::int64_t units : azimuths)
            expectSameAsLiteralLines(randomMap(c.size, c.size + 2, rng.next()), c.p, units);
}

TEST(AzimuthLight, LinesPastTheirLastRayKeepTheShadow) {
    // Few rays on maps many times as long: most of each line is past its last ray, along the
    // rows and down the map, on lines from either edge.
    SplitMix rng(73);
    const LightingParams sets[] = {params(127, 45, 10, 40), params(60, 60, 10, 20),
                                   params(200, 80, 10, 1)};
    // Here each azimuth is tried with each set, so no parameters are left to the draw.
    for (std::int64_t units : testAzimuths(79, 8))
        for (const LightingParams& p : sets) {
            // The wide map gives the longer lines along the rows, and the tall one below gives the
            // longer lines down the map.
            expectSameAsLiteralLines(noisyMap(48, 31, rng.next()), p, units);
            expectSameAsLiteralLines(randomMap(29, 52, rng.next()), p, units);
        }
}

// Goes over the source cells and asks the image where each one lands, so image.cell is given the
// sizes of the source. A quarter turn swaps the sides of the result: 45 x 32 becomes 32 x 45.
Map imageOf(const Image& image, const Map& map) {
    Map out(image.swapsSides ? map.height : map.width, image.swapsSides ? map.width : map.height);
    for (int y = 0; y < map.height; ++y)
        for (int x = 0; x < map.width; ++x) {
            const Cell c = image.cell(x, y, map.width, map.height);
            out.set(c.column, c.row, map.view().sample(x, y));
        }
    return out;
}

// Light pixels of a map, moved as image moves the map's cells.
std::vector<std::uint32_t> imageOf(const Image& image, const std::vector<std::uint8_t>& light,
                                   int w, int h) {
    // Four bytes make a pixel, and they have to move together. The light must have no row padding,
    // since the pixels are taken as w * h in a row. The call below picks the overload for 32-bit
    // words and does not come back here.
    std::vector<std::uint32_t> pixels(light.size() / 4);
    std::memcpy(pixels.data(), light.data(), light.size());
    return imageOf(image, pixels, w, h);
}

// Copies the bytes into words rather than casting the pointer, which keeps clear of the aliasing
// rules. Tests that compare with streamed or moved pictures need this form.
std::vector<std::uint32_t> words(const std::vector<std::uint8_t>& bytes) {
    std::vector<std::uint32_t> out(bytes.size() / 4);
    std::memcpy(out.data(), bytes.data(), bytes.size());
    return out;
}

TEST(AzimuthLight, RowsAgainstTheLightWithFewerRaysThanCells) {
    // Only a row's first cells along the light can be lit there, and only they are turned back:
    // the shadow must cover the rest, at both ends of every row, with a last row left unpaired.
    SplitMix rng(59);
    const LightingParams p = params(127, 45, 20, 40);
    for (double azimuth : {90.0, 123.4, 180.0, 225.0, 330.0}) {
        const AzimuthLines lines = AzimuthLines::fromDegrees(azimuth);
        // Guards the premise of the test. With 61 columns and fewer than 30 rays, more than half
        // of a full row lies past the last ray. Parameters that gave more rays would leave no such
        // cells, and the test would pass without trying them.
        ASSERT_LT(AzimuthPlan(p, 8, lines).derived().raysPerRow(), 30) << azimuth;
        // Seven rows make three pairs and one row over, while eight make four pairs.
        for (int height : {7, 8}) {
            expectSameAsLiteralLines(noisyMap(61, height, rng.next()), p, lines.units(), 2);
            const Map any16 = makeMap16(61, height, 2, [&](int, int) { return rng.below(65536); });
            expectSameAsLiteralLines(any16, p, lines.units(), 1);
            // On nearly flat ground the last ray lights the farthest cell a line can have lit.
            expectSameAsLiteralLines(makeMap(61, height, [](int x, int) { return x % 3; }), p,
                                     lines.units());
        }
        // One unit to either side takes 90 and 180 off the axis, so that the slope is no longer
        // zero, and takes 225 across the diagonal, where the major axis changes.
        for (int units : {-1, 1})
            expectSameAsLiteralLines(noisyMap(45, 5, rng.next()), p, lines.units() + units);
    }
}

TEST(AzimuthLight, CardinalsAreTheRowPictureOfTheTurnedMap) {
    SplitMix rng(53);
    const LightingParams p = params(127, 45, 400, 40);
    // From the east, the north and the south: mirror or turn the map so that the light comes
    // from the left, light the rows, and turn the picture back.
    const struct {
        double azimuth;
        std::size_t image;   // moves the map so that the light comes from the left
        std::size_t inverse; // moves it back
    } cases[] = {{90, 3, 3}, {0, 2, 0}, {180, 0, 2}};
    // The mirror for 90 undoes itself, so it stands in both columns. The quarter turns for 0 and
    // 180 undo each other, so their indices change places.
    for (const auto& c : cases) {
        const Map map = noisyMap(45, 32, rng.next());
        const Image& there = images()[c.image];
        const Image& back = images()[c.inverse];
        const Map turned = imageOf(there, map);
        // Checks that the index in the table fits the order of images(). With another image the
        // rows would be lit from a wrong side, and the failure below would seem to be the
        // engine's.
        ASSERT_EQ(
            AzimuthLines(there.azimuth(static_cast<std::int64_t>(c.azimuth * degree))).units(),
            270 * degree);
        Light rows(turned.width, turned.height);
        ComputeLight(turned.view(), rows.view(), p);
        // The source of the way back is the turned picture, so its sides are passed and not those
        // of the map.
        const std::vector<std::uint32_t> expected =
            imageOf(back, rows.bytes, turned.width, turned.height);
        for (RowKernel kernel : supportedKernels())
            EXPECT_EQ(words(azimuthLight(
                          AzimuthPlan(p, 8, AzimuthLines::fromDegrees(c.azimuth), kernel), map)),
                      expected)
                << c.azimuth << ", " << kernelName(kernel);
    }
}

TEST(AzimuthLight, FromTheWestItIsTheRowEngineItself) {
    const Map map = noisyMap(70, 40, 3);
    const LightingParams p = params(127, 45, 400, 40);
    Light rows(map.width, map.height, 2);
    ComputeLight(map.view(), rows.view(), p);
    // All three angles reduce to 270 degrees, so each must take the same path and give the same
    // bytes.
    for (double azimuth : {270.0, -90.0, 630.0})
        EXPECT_EQ(azimuthLight(AzimuthPlan(p, 8, AzimuthLines::fromDegrees(azimuth)), map, 2),
                  rows.bytes)
            << azimuth;
    // The stream, which the 270 plan passes by, lights rows as the row engine does too.
    const AzimuthPlan west(p, 8, AzimuthLines::fromDegrees(270));
    AzimuthStream stream(west, map.width, map.height);
    std::vector<std::uint32_t> streamed(static_cast<std::size_t>(map.width) * map.height);
    // A negative row from nextRow marks the end. The stream chooses the order, so each row is
    // written to its own place y and not one after another.
    for (int y = stream.nextRow(); y >= 0; y = stream.nextRow())
        stream.lightRow(map.view().data + y * map.stride, 1,
                        streamed.data() + static_cast<std::size_t>(y) * map.width);
    // A second picture without padding is needed here, because the streamed rows lie directly
    // behind one another and the picture above has two pixels of padding.
    Light tight(map.width, map.height);
    ComputeLight(map.view(), tight.view(), p);
    EXPECT_EQ(streamed, words(tight.bytes));
}

// Moving the map and the azimuth together must move the picture and change nothing else. The
// comparison is exact, so the way lines round their steps across has to be the same for a line and
// for its mirrored or turned image.
TEST(AzimuthLight, TurnedAndMirroredMapsGiveTheTurnedAndMirroredPicture) {
    SplitMix rng(59);
    const LightingParams sets[] = {params(127, 45, 400, 40), params(60, 70, 250, 120)};
    for (std::int64_t units : testAzimuths(61, 30)) {
        const Map map = rng.below(2) ? randomMap(31, 22, rng.next()) : noisyMap(31, 22, rng.next());
        const LightingParams& p = sets[rng.below(2)];
        const std::vector<std::uint8_t> light =
            azimuthLight(AzimuthPlan(p, 8, AzimuthLines(units)), map);
        for (const Image& image : images()) {
            const AzimuthLines turned(image.azimuth(units));
            EXPECT_EQ(words(azimuthLight(AzimuthPlan(p, 8, turned), imageOf(image, map))),
                      imageOf(image, light, map.width, map.height))
                << azimuthText(units) << ", " << image.name << ", " << describe(p);
        }
    }
}

TEST(AzimuthLight, APillarsShadowRunsAlongTheAzimuthForItsLength) {
    // A pillar of 10 pixel heights on a plain of zeros; the rays reach every cell of the plain.
    constexpr int size = 61, centre = 30;
    Map plain = makeMap(size, size, [](int, int) { return 0; });
    plain.set(centre, centre, 255);
    const double pillar = 10;
    SplitMix rng(67);
    // The longest shadow comes at 65 degrees, an altitude of 25: 10 / tan(25 deg) is about 21.4
    // pixels. That is less than the 30 cells from the centre to the edge, so no shadow is cut off
    // by the map.
    for (float rayAngle : {20.0f, 45.0f, 60.0f, 65.0f}) {
        const LightingParams p = params(127, rayAngle, 10000, static_cast<float>(pillar));
        for (std::int64_t units : testAzimuths(71, 10)) {
            const AzimuthLines lines(units);
            const std::string what = azimuthText(units) + ", RayAngle " + std::to_string(rayAngle);
            const std::vector<std::int32_t> hits = azimuthHits(AzimuthPlan(p, 8, lines), plain);
            // The light's real direction, and the ground a step crosses along it.
            const double radians = lines.degrees() * 0.017453292519943295;
            // The azimuth says where the light comes from, and this vector points where it goes,
            // with y down the map. For 270 it is (1, 0), to the right, and for 0 it is (0, 1),
            // down.
            const double dx = -std::sin(radians), dy = std::cos(radians);
            const double groundStep = 1 / std::max(std::fabs(dx), std::fabs(dy));
            const double altitude = (90 - rayAngle) * 0.017453292519943295;
            // Each step lowers the ray by groundStep * tan(altitude). At 45 degrees the pillar of
            // 10 shades 10 cells along a row, but about 7.07 along a diagonal, where a step covers
            // 1.414 pixels of ground.
            const double expectedSteps = pillar / (groundStep * std::tan(altitude));
            int shadowed = 0;
            double farthest = 0;
            for (int y = 0; y < size; ++y)
                for (int x = 0; x < size; ++x) {
                    // A plain cell outside the shadow is hit by at least one ray, so a count of
                    // zero marks the shadow.
                    if (hits[static_cast<std::size_t>(y) * size + x] != 0)
                        continue;
                    ++shadowed;
                    // Since (dx, dy) has length 1, the first product is the distance from the
                    // pillar along the light, and the second is the distance to the side of it.
                    const double along = (x - centre) * dx + (y - centre) * dy;
                    const double across = (x - centre) * dy - (y - centre) * dx;
                    // The bound is strict, so the pillar's own cell, at distance 0, must be lit as
                    // well.
                    EXPECT_GT(along, 0) << what << ": shadow at " << x << ", " << y;
                    // The digital line keeps within half a cell of its own straight line, which
                    // may pass the pillar's centre by up to half a cell.
                    EXPECT_LT(std::fabs(across), 1) << what << ": shadow at " << x << ", " << y;
                    farthest = std::max(farthest, along);
                }
            // The shadow has one cell for each step, so its cells count the steps. The check after
            // it measures ground distance instead, with room for one step and for the half cell by
            // which the line may be off. If nothing were shadowed, farthest would stay 0 and fail
            // there too.
            EXPECT_NEAR(shadowed, expectedSteps, 1) << what;
            EXPECT_NEAR(farthest, pillar / std::tan(altitude), groundStep + 0.5) << what;
        }
    }
}

TEST(AzimuthLight, StreamsRowsInTheOrderThePlanNeeds) {
    const Map map = noisyMap(20, 9, 7);
    const LightingParams p = params(127, 45, 400, 40);
    // Light from 200 degrees runs up the map and light from 20 runs down it, so both orders are
    // streamed.
    for (double azimuth : {200.0, 20.0}) {
        const AzimuthPlan plan(p, 8, AzimuthLines::fromDegrees(azimuth));
        AzimuthStream stream(plan, map.width, map.height);
        std::vector<int> rows;
        std::vector<std::uint32_t> out(static_cast<std::size_t>(map.width) * map.height);
        for (int y = stream.nextRow(); y >= 0; y = stream.nextRow()) {
            rows.push_back(y);
            stream.lightRow(map.view().data + y * map.stride, 1,
                            out.data() + static_cast<std::size_t>(y) * map.width);
        }
        ASSERT_EQ(rows.size(), 9u);
        EXPECT_EQ(rows.front(), plan.rowOrder() == RowOrder::TopDown ? 0 : 8) << azimuth;
        EXPECT_EQ(rows.back(), plan.rowOrder() == RowOrder::TopDown ? 8 : 0) << azimuth;
        // Lighting row by row must give the picture that plan.light gives in one call, whichever
        // end the rows start from.
        EXPECT_EQ(out, words(azimuthLight(plan, map))) << azimuth;
        // After the last row the stream must refuse another one, since it has no row left that the
        // light could belong to.
        EXPECT_THROW(stream.lightRow(map.view().data, 1, out.data()), LightingError);
    }
    // The checks in the loop take the expected order from the plan itself, so they would pass if
    // both were wrong together. This one names the order outright.
    EXPECT_EQ(AzimuthPlan(p, 8, AzimuthLines::fromDegrees(200)).rowOrder(), RowOrder::BottomUp);
}

TEST(AzimuthLight, RefusesWhatItCannotLight) {
    const LightingParams p = params(127, 45, 400, 40);
    const AzimuthLines lines = AzimuthLines::fromDegrees(300);
    // The plan takes its sample width when it is made, so a width such as 12 is refused there and
    // not at the first map.
    EXPECT_THROW(AzimuthPlan(p, 12, lines), LightingError);
    // A RayAngle of 0 is a sun straight overhead, whose rays have no direction along the ground.
    EXPECT_THROW(AzimuthPlan(params(127, 0, 400, 40), 8, lines), LightingError);
    const AzimuthPlan plan(p, 8, lines);
    EXPECT_THROW(AzimuthStream(plan, 0, 5), LightingError);
    EXPECT_THROW(AzimuthStream(plan, 5, 1 << 30), LightingError);
    AzimuthStream stream(plan, 4, 4);
    std::uint32_t row[4];
    const std::uint8_t samples[4] = {};
    // With a step of 0 bytes between pixels, all four cells would read the same sample.
    EXPECT_THROW(stream.lightRow(samples, 0, row), LightingError);

    const Map map = noisyMap(8, 6, 1);
    const Map wide = makeMap16(8, 6, 2, [](int, int) { return 0; });
    Light light(8, 6);
    // The plan was made for 8 bits and the map holds 16-bit samples, so its tables do not fit the
    // map.
    EXPECT_THROW(plan.light(wide.view(), light.view()), LightingError);
    Light larger(9, 6);
    EXPECT_THROW(plan.light(map.view(), larger.view()), LightingError);
    std::vector<std::int32_t> few(8 * 6 - 1);
    // One value short of the 48 cells: the size must be checked before any count is written, or
    // the last one would land past the end.
    EXPECT_THROW(plan.countHits(map.view(), 8, 6, few), LightingError);
    LightRasterView misaligned = light.view();
    // One byte on, the pointer no longer falls on a whole four-byte pixel, and the view would also
    // run one byte past its buffer.
    misaligned.data += 1;
    EXPECT_THROW(plan.light(map.view(), misaligned), LightingError);
}

} // namespace
} // namespace raylight::lightingtest
