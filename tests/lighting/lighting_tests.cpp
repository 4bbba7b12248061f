/*
 * Tests the lighting engine from its derived integers up to whole rasters. Fixed tables pin the
 * rounding, the colors and a few hit counts worked out by hand. Most of the raster tests then run
 * ComputeLight, every supported row kernel and countHits against the literal loop, over maps and
 * parameters chosen for their edge cases. The last tests cover progress reports and refusals,
 * where the exact message matters and the output raster must stay as it was.
 */
#include "tests/lighting/fixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace raylight {
namespace {

using namespace lightingtest;

TEST(DerivedValues, RoundLikeTheReference) {
    struct Case {
        float angle, rayHmax, hmax;
        std::int32_t rayStep, rayCeiling;
        std::int64_t rays;
    };
    // The figures follow from 65280, which is 255 * 256: RayStep is 65280 / Hmax / tan(RayAngle)
    // and RayCeiling is RayHmax * 65280 / Hmax, both rounded to whole numbers. The ray count is
    // the ceiling divided by the step, rounded up. For 45, 400, 40 that is 65280 / 40 = 1632, 400
    // * 1632 = 652800 and 400 rays; in the second case 652800 / 3739889 is below 1 and still gives
    // one ray.
    const Case cases[] = {
        {45, 400, 40, 1632, 652800, 400},
        {1, 10, 1, 3739889, 652800, 1},
        {89, 10, 255, 4, 2560, 640},
        {89, 10000, 255, 4, 2560000, 640000},
        // The single-precision quotient is 2107611.5: ties to even, where double gives 2107611.
        {45, 226, 7, 9326, 2107612, 226},
        // Hmax 255 with a whole RayHmax: the ceiling is 256 * RayHmax and K is RayHmax.
        {45, 123, 255, 256, 31488, 123},
        {45, 10000, 255, 256, 2560000, 10000},
    };
    for (const Case& c : cases) {
        const DerivedValues d = derive(params(127, c.angle, c.rayHmax, c.hmax));
        EXPECT_EQ(d.RayStep, c.rayStep) << c.angle << "/" << c.hmax << "/" << c.rayHmax;
        EXPECT_EQ(d.RayCeiling, c.rayCeiling) << c.angle << "/" << c.hmax << "/" << c.rayHmax;
        EXPECT_EQ(d.raysPerRow(), c.rays) << c.angle << "/" << c.hmax << "/" << c.rayHmax;
    }
}

TEST(DerivedValues, ShadowAndIncrement) {
    struct Case {
        std::int32_t ombre;
        Bgra shadow;
    };
    // In the expected colors red is Ombre itself, green three quarters and blue half of it, both
    // rounded up: 127 gives 95.25 and 63.5, hence 96 and 64. The initializers are in blue, green,
    // red, alpha order.
    for (const Case& c : {Case{127, {64, 96, 127, 255}}, Case{0, {0, 0, 0, 255}},
                          Case{255, {128, 192, 255, 255}}, Case{1, {1, 1, 1, 255}}}) {
        const DerivedValues d = derive(params(c.ombre, 45, 400, 40));
        EXPECT_EQ(d.ShadowColor, c.shadow) << c.ombre;
        // The increment per hit is the same for every Ombre; only the shadow color depends on it.
        EXPECT_EQ(d.LightInc, (Bgra{31, 79, 111, 255}));
    }
}

// A color is the shadow plus hits times the increment, with each channel capped at 255 by itself.
// For Ombre 127, two hits give red 127 + 222, capped to 255, but green 96 + 158 = 254 and blue 64
// + 62 = 126.
TEST(Colors, DependOnlyOnTheHitCount) {
    struct Case {
        std::int32_t ombre;
        std::int64_t hits;
        std::uint8_t r, g, b;
    };
    const Case cases[] = {
        {127, 0, 127, 96, 64},   {127, 1, 238, 175, 95},       {127, 2, 255, 254, 126},
        {127, 3, 255, 255, 157}, {127, 4, 255, 255, 188},      {127, 5, 255, 255, 219},
        {127, 6, 255, 255, 250}, {127, 7, 255, 255, 255},      {127, 31, 255, 255, 255},
        {0, 0, 0, 0, 0},         {0, 1, 111, 79, 31},          {0, 8, 255, 255, 248},
        {0, 9, 255, 255, 255},   {255, 0, 255, 192, 128},      {255, 4, 255, 255, 252},
        {255, 5, 255, 255, 255}, {255, 640000, 255, 255, 255},
    };
    for (const Case& c : cases) {
        const Bgra p = colorForHits(derive(params(c.ombre, 45, 400, 40)), c.hits);
        // The table lists red, green, blue, while Bgra starts with blue, so the order is turned
        // round here.
        EXPECT_EQ(p, (Bgra{c.b, c.g, c.r, 255}))
            << "Ombre " << c.ombre << ", " << c.hits << " hits";
    }
}

// Parameter sets in range: the edges, the defaults and awkward fractions.
const LightingParams cheapSets[] = {
    params(127, 45, 400, 40),       params(127, 1, 10, 1),
    params(0, 89, 10, 255),         params(255, 45, 226, 7),
    params(127, 45, 123, 255),      params(64, 33.3f, 777.7f, 12.5f),
    params(200, 60.25f, 10, 1),     params(127, 1, 10000, 255),
    params(3, 89, 999.9f, 1),       params(127, 88.99f, 55, 254.99f),
    params(128, 17.5f, 5000, 3.3f), params(127, 45, 10000, 1),
};

TEST(ComputeLight, MatchesTheLiteralLoopOnAllKindsOfMaps) {
    // 83 columns leave three over after ten chunks of 8, and 9 rows leave one after the pairs. The
    // width also keeps both ramps below from wrapping: the rising one ends at 82 * 3 + 8 = 254,
    // the falling one at 255 - 246 = 9.
    const int w = 83, h = 9;
    const Map maps[] = {
        randomMap(w, h, 1),
        makeMap(w, h, [](int, int) { return 0; }),
        makeMap(w, h, [](int, int) { return 255; }),
        makeMap(w, h, [](int x, int y) { return (x * 3 + y) % 256; }),
        makeMap(w, h, [](int x, int) { return 255 - x * 3; }),
        noisyMap(w, h, 2),
    };
    // A fatal assertion inside the helper leaves only the helper, so the remaining maps and sets
    // still run after a mismatch.
    for (const Map& map : maps)
        for (const LightingParams& p : cheapSets)
            expectSameAsLiteral(map, w, h, p);
}

TEST(ComputeLight, MatchesTheLiteralLoopAtTheExtremesOnAFewRows) {
    // 640,000 rays per row: the literal loop is slow, so only a few rows.
    for (const Map& map :
         {randomMap(61, 3, 5), makeMap(61, 2, [](int, int) { return 0; }), noisyMap(61, 3, 6)}) {
        expectSameAsLiteral(map, map.width, map.height, params(127, 89, 10000, 255));
        // RayStep is 4 here too, but the ceiling, about 9990 * 65280 / 254, is not a whole number
        // before rounding as it is for Hmax 255.
        expectSameAsLiteral(map, map.width, map.height, params(127, 89, 9990, 254));
    }
}

TEST(ComputeLight, MatchesTheLiteralLoopForRandomParameters) {
    // RayHmax stops at 3000 in the draws below, which keeps the literal loop well under the
    // 640,000 rays per row of the test above.
    SplitMix rng(7);
    const Map map = noisyMap(97, 5, 8);
    for (int i = 0; i < 60; ++i) {
        const LightingParams p =
            params(rng.below(256), rng.uniform(1, 89), rng.uniform(10, 3000), rng.uniform(1, 255));
        expectSameAsLiteral(map, map.width, map.height, p);
    }
}

TEST(ComputeLight, StopsAtTheLastRayInsideAndAfterVectorChunks) {
    // With RayAngle 45 and Hmax 255 a row has exactly RayHmax rays, so the last ray falls in
    // the first, second or a later chunk of 8 columns, or after the last whole chunk. The maps
    // have no padding: the last row ends where its allocation does, so reading past a row's
    // last sample shows under the address sanitizer. Three rows: a pair, then one on its own.
    std::vector<LightingParams> sets{params(127, 45, 400, 40), params(127, 1, 10, 1),
                                     params(0, 89, 10, 255)};
    // On the all-zero map each ray stops in a column of its own. In a wide enough row, 16 rays
    // therefore end at column 15, the last of the second chunk, and 17 rays at column 16, the
    // first of the third.
    for (float rays : {10.0f, 11.0f, 13.0f, 16.0f, 17.0f, 19.0f, 24.0f, 27.0f, 33.0f})
        sets.push_back(params(127, 45, rays, 255));
    // Widths sit on and around multiples of 8: below 8 there is no whole chunk at all, and 9, 17
    // and 33 leave a single column over.
    for (int width : {1, 3, 7, 8, 9, 15, 16, 17, 23, 31, 33, 40}) {
        const Map maps[] = {
            randomMap(width, 3, static_cast<std::uint64_t>(width)),
            makeMap(width, 3, [](int, int) { return 0; }),
            makeMap(width, 3, [](int, int) { return 255; }),
            makeMap(width, 3, [](int x, int y) { return (x * 37 + y * 11) % 256; }),
            noisyMap(width, 3, static_cast<std::uint64_t>(width) + 100),
        };
        for (const Map& map : maps)
            for (const LightingParams& p : sets) {
                // The helper's messages name the parameters but not the map's width, so the trace
                // adds it.
                SCOPED_TRACE("width " + std::to_string(width));
                expectSameAsLiteral(map, width, map.height, p);
            }
    }
}

// The quotient vanishes from 65,281 on because the largest scaled height is 255 * 256 = 65,280.
// The dense loop runs past that point to cover the change, and the last single value is the
// RayStep of RayAngle 1 with Hmax 1.
TEST(ComputeLight, VectorDivisionIsExactForEveryRayStep) {
    // RayStep lies between 4 and 3,739,889; from 65,281 on every quotient is 0.
    for (std::int32_t rayStep = 4; rayStep <= 70000; ++rayStep)
        ASSERT_TRUE(vectorDivisionExact(rayStep)) << rayStep;
    for (std::int32_t rayStep : {100000, 1000000, 3739889})
        EXPECT_TRUE(vectorDivisionExact(rayStep)) << rayStep;
}

TEST(ComputeLight, EveryKernelDividesEverySampleLikeTheScalarOne) {
    // The vector kernels divide heights by RayStep with a multiply and a shift chosen per
    // RayStep; rows holding all 256 samples, over many RaySteps from 4 to over 3,000,000,
    // catch a multiplier that is off for any sample. The scalar kernel divides exactly and is
    // checked against the literal loop above.
    const int width = 264;
    SplitMix rng(21);
    Map map(width, 2);
    for (int x = 0; x < width; ++x) {
        // The cast wraps columns 256 to 263 back to 0 to 7, so this row holds every sample at
        // least once and fills 33 whole chunks of 8.
        map.set(x, 0, static_cast<std::uint8_t>(x));
        map.set(x, 1, static_cast<std::uint8_t>(rng.below(256)));
    }
    for (int x = 0; x < 256; ++x) // a shuffled copy of all samples in the second row
        std::swap(map.bytes[map.stride + x], map.bytes[map.stride + rng.below(x + 1)]);
    for (int i = 0; i < 400; ++i) {
        const LightingParams p =
            params(127, rng.uniform(1, 89), rng.uniform(10, 10000), rng.uniform(1, 255));
        Light scalar(width, 2);
        LightingPlan(p, 8, RowKernel::Scalar).light(map.view(), scalar.view());
        // The reference is the scalar kernel, so a mistake common to all kernels would pass here;
        // only the comparisons with the literal loop can show it.
        for (RowKernel kernel : supportedKernels()) {
            Light byKernel(width, 2);
            LightingPlan(p, 8, kernel).light(map.view(), byKernel.view());
            // RayStep is in the message because it is the divisor at fault, and it can be given to
            // vectorDivisionExact directly.
            ASSERT_EQ(byKernel.bytes, scalar.bytes)
                << describe(p) << ", RayStep " << derive(p).RayStep << ", " << kernelName(kernel);
        }
    }
}

TEST(ComputeLight, ReadsWideStridesAndWiderPixels) {
    const Map packed = noisyMap(71, 6, 3);
    for (int bpp : {1, 3, 4}) {
        // Bytes between samples and after each row stay 0xA5, so a wrong offset reads height 165
        // instead of the sample. With 3 bytes per pixel the stride is 71 * 3 + 13 = 226.
        Map wide(packed.width, packed.height, bpp, 13);
        for (int y = 0; y < packed.height; ++y)
            for (int x = 0; x < packed.width; ++x)
                wide.set(x, y, packed.bytes[y * packed.stride + x]);
        for (const LightingParams& p : {params(127, 45, 400, 40), params(127, 80, 900, 200)}) {
            Light fromWide(packed.width, packed.height), fromPacked(packed.width, packed.height);
            ComputeLight(wide.view(), fromWide.view(), p);
            // The literal loop gets the packed map, so the expected light does not depend on how
            // it handles wide pixels. Both rasters start with the same bytes and have the same
            // layout, which allows comparing whole buffers.
            oracle::literalLight(packed.view(), fromPacked.view(), p);
            EXPECT_EQ(fromWide.bytes, fromPacked.bytes) << bpp << " bytes per pixel";
        }
    }
}

TEST(ComputeLight, LightRasterSmallerThanTheMapAndPaddedRows) {
    const Map map = noisyMap(90, 12, 4);
    expectSameAsLiteral(map, 40, 7, params(127, 45, 400, 40));
    // The helper compares whole buffers, so the 5 padding pixels at the end of each row are
    // checked as well.
    expectSameAsLiteral(map, 90, 12, params(127, 70, 2000, 100), 5);

    // Padding pixels belong to the block and take the shadow color too.
    Light light(20, 3, 2);
    ComputeLight(map.view(), light.view(), params(127, 45, 400, 40));
    // Columns 20 and 21 lie outside the raster's width but inside its stride of 22 pixels. They
    // start as garbage, so the shadow color must have been written there.
    for (int y = 0; y < 3; ++y)
        for (int x = 20; x < 22; ++x)
            EXPECT_EQ(light.view().pixel(x, y), (Bgra{64, 96, 127, 255}));
}

TEST(ComputeLight, KnownFiguresOnConstantMaps) {
    const LightingParams defaults;
    const Map zeros = makeMap(513, 2, [](int, int) { return 0; });
    const Map full = makeMap(513, 2, [](int, int) { return 255; });
    const auto zeroHits = countHits(zeros.view(), 513, 2, defaults);
    const auto fullHits = countHits(full.view(), 513, 2, defaults);
    for (int y = 0; y < 2; ++y) {
        for (int x = 0; x < 513; ++x) {
            const std::size_t i = static_cast<std::size_t>(y) * 513 + x;
            EXPECT_EQ(zeroHits[i], x < 400 ? 1 : 0) << x;
            // Height 255 scales to 65280, which is 40 steps of 1632. Column 0 therefore stops the
            // first ray and the 40 above it, 41 in all, and the remaining 359 rays take one column
            // each, up to column 359.
            EXPECT_EQ(fullHits[i], x == 0 ? 41 : x < 360 ? 1 : 0) << x;
        }
    }
    // One ray per row lights only column 0; 640 steep rays all stop there.
    for (const LightingParams& p : {params(127, 1, 10, 1), params(127, 89, 10, 255)}) {
        // For the second set the ceiling is 2560, far below the scaled height of 65280, so no ray
        // clears column 0.
        const auto hits = countHits(full.view(), 513, 2, p);
        const std::int64_t rays = derive(p).raysPerRow();
        for (int x = 0; x < 513; ++x)
            EXPECT_EQ(hits[x], x == 0 ? rays : 0) << x;
    }
}

// Both kinds of call go into one list, so a test can check their order relative to each other as
// well as their values.
class Recorder final : public ProgressSink {
public:
    std::vector<std::string> calls;
    void setMaximum(int m) override { calls.push_back("max " + std::to_string(m)); }
    void setPosition(int p) override { calls.push_back(std::to_string(p)); }
};

TEST(ComputeLight, ReportsEveryRowThenZero) {
    const Map map = noisyMap(30, 513, 10);
    Light light(30, 513);
    Recorder progress;
    ComputeLight(map.view(), light.view(), 127, 45, 400, 40, progress);
    // The maximum is the index of the last row, not the row count: 513 rows give 512. Rows must be
    // reported singly and in ascending order, and the closing 0 puts the position back.
    std::vector<std::string> expected{"max 512"};
    for (int y = 0; y < 513; ++y)
        expected.push_back(std::to_string(y));
    expected.push_back("0");
    EXPECT_EQ(progress.calls, expected);
}

TEST(ComputeLight, RejectsBadInputBeforeTouchingAnything) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        LightingParams p;
        const char* message;
    };
    // Some values are picked for how they are checked and printed. NaN fails every ordered
    // comparison, so a test for being below 1 or above 89 would let it through. 10000.001f is the
    // next float above 10000, and its message needs more than six significant digits to differ
    // from the limit.
    const Case cases[] = {
        {params(-1, 45, 400, 40), "Ombre must be between 0 and 255 (got -1)"},
        {params(256, 45, 400, 40), "Ombre must be between 0 and 255 (got 256)"},
        {params(127, 0, 400, 40), "RayAngle must be between 1 and 89 (got 0)"},
        {params(127, 0.99f, 400, 40), "RayAngle must be between 1 and 89 (got 0.99)"},
        {params(127, 90, 400, 40), "RayAngle must be between 1 and 89 (got 90)"},
        {params(127, nan, 400, 40), "RayAngle must be between 1 and 89 (got nan)"},
        {params(127, 45, 9.5f, 40), "RayHmax must be between 10 and 10000 (got 9.5)"},
        {params(127, 45, 10000.001f, 40), "RayHmax must be between 10 and 10000 (got 10000.001)"},
        {params(127, 45, inf, 40), "RayHmax must be between 10 and 10000 (got inf)"},
        {params(127, 45, 400, 0), "Hmax must be between 1 and 255 (got 0)"},
        {params(127, 45, 400, 256), "Hmax must be between 1 and 255 (got 256)"},
        {params(127, 45, 400, -inf), "Hmax must be between 1 and 255 (got -inf)"},
    };
    const Map map = noisyMap(20, 4, 11);
    for (const Case& c : cases) {
        Light light(20, 4);
        const std::vector<std::uint8_t> before = light.bytes;
        Recorder progress;
        try {
            ComputeLight(map.view(), light.view(), c.p.Ombre, c.p.RayAngle, c.p.RayHmax, c.p.Hmax,
                         progress);
            // Reached only when nothing was thrown; without it, accepted input would go unnoticed.
            ADD_FAILURE() << "accepted " << c.message;
        } catch (const LightingError& e) {
            EXPECT_EQ(std::string(e.what()), c.message);
        }
        EXPECT_EQ(light.bytes, before) << c.message;
        // Not even the maximum may be announced, so validation has to come before the first call
        // to the sink.
        EXPECT_TRUE(progress.calls.empty()) << c.message;
        EXPECT_THROW(countHits(map.view(), 20, 4, c.p), LightingError) << c.message;
    }
}

TEST(ComputeLight, RejectsRastersItCannotTake) {
    const Map map = noisyMap(20, 4, 12);
    Light tooWide(21, 4), tooHigh(20, 5), fits(20, 4);
    struct Case {
        HeightMapView map;
        LightRasterView light;
        const char* message;
    };
    // A 20 x 4 raster is also larger than an empty map, so the check for emptiness has to come
    // before the comparison of sizes.
    HeightMapView noMap{};
    HeightMapView shortRows = map.view();
    shortRows.stride = 19;
    LightRasterView oddStride = fits.view();
    // 81 bytes are enough for 20 pixels, so only the remainder after dividing by 4 makes this
    // stride unacceptable.
    oddStride.stride = 81;
    LightRasterView unaligned = fits.view();
    unaligned.data += 1;
    // One pixel less keeps the shifted rows inside the buffer: 1 + 19 * 4 = 77 of 80 bytes.
    // Alignment is then the only reason to refuse.
    unaligned.width = 19;
    LightRasterView empty = fits.view();
    empty.height = 0;
    HeightMapView twelveBits = map.view();
    twelveBits.bitsPerSample = 12;
    HeightMapView narrowPixels = map.view(); // 16-bit samples in one-byte pixels
    narrowPixels.bitsPerSample = 16;
    const Case cases[] = {
        {map.view(), tooWide.view(),
         "the light raster (21 x 4) is larger than the height map (20 x 4)"},
        {map.view(), tooHigh.view(),
         "the light raster (20 x 5) is larger than the height map (20 x 4)"},
        {noMap, fits.view(), "the height map is empty"},
        {shortRows, fits.view(), "the height map's rows are shorter than its width"},
        {map.view(), oddStride, "the light raster's rows must hold whole, aligned 32-bit pixels"},
        {map.view(), unaligned, "the light raster's rows must hold whole, aligned 32-bit pixels"},
        {map.view(), empty, "the light raster is empty"},
        {twelveBits, fits.view(), "the height map must have 8 or 16 bits per sample (got 12)"},
        {narrowPixels, fits.view(), "the height map's pixels are narrower than its samples"},
    };
    for (const Case& c : cases) {
        // Several of the views share the buffer of fits, so the copy is taken anew for each case.
        const std::vector<std::uint8_t> before = fits.bytes;
        try {
            ComputeLight(c.map, c.light, LightingParams{});
            ADD_FAILURE() << "accepted: " << c.message;
        } catch (const LightingError& e) {
            EXPECT_EQ(std::string(e.what()), c.message);
        }
        EXPECT_EQ(fits.bytes, before) << c.message;
    }
    // The helper sizes its buffer from the requested area, so the first refusal comes from the map
    // being too narrow and the second from the empty area, not from a short buffer.
    EXPECT_THROW(countHits(map.view(), 21, 4, LightingParams{}), LightingError);
    EXPECT_THROW(countHits(map.view(), 0, 4, LightingParams{}), LightingError);
}

} // namespace
} // namespace raylight
