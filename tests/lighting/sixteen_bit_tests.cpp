#include "tests/lighting/fixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace raylight {
namespace {

using namespace lightingtest;

// The same relief with every sample g as 257 * g, in pixels of `bytesPerPixel` bytes.
Map widened(const Map& map, int bytesPerPixel) {
    return makeMap16(map.width, map.height, bytesPerPixel,
                     [&](int x, int y) { return 257 * map.view().sample(x, y); });
}

// The extremes of every parameter, one at a time and together, and a few in between.
const LightingParams extremeSets[] = {
    params(127, 45, 400, 40),         params(0, 1, 10, 1),        params(255, 89, 10, 255),
    params(127, 89, 10000, 255),      params(127, 1, 10000, 1),   params(0, 89, 10000, 1),
    params(255, 1, 10, 255),          params(127, 89, 10, 1),     params(127, 1, 10000, 255),
    params(64, 33.3f, 777.7f, 12.5f), params(200, 60.25f, 10, 1), params(127, 45, 226, 7),
};

TEST(SixteenBitMaps, WidenedBy257GiveTheSamePictureAndHits) {
    const int w = 75, h = 6;
    const Map maps[] = {
        noisyMap(w, h, 31),
        randomMap(w, h, 32),
        makeMap(w, h, [](int, int) { return 0; }),
        makeMap(w, h, [](int, int) { return 255; }),
        makeMap(w, h, [](int x, int y) { return (x * 7 + y * 3) % 256; }),
    };
    for (const Map& map : maps)
        for (int bytesPerPixel : {2, 3, 8}) {
            const Map wide = widened(map, bytesPerPixel);
            for (const LightingParams& p : extremeSets) {
                SCOPED_TRACE(describe(p) + ", " + std::to_string(bytesPerPixel) + " bytes");
                Light narrowLight(w, h);
                ComputeLight(map.view(), narrowLight.view(), p);
                for (RowKernel kernel : supportedKernels()) {
                    Light wideLight(w, h);
                    LightingPlan(p, 16, kernel).light(wide.view(), wideLight.view());
                    ASSERT_EQ(wideLight.bytes, narrowLight.bytes) << kernelName(kernel);
                }
                EXPECT_EQ(countHits(wide.view(), w, h, p), countHits(map.view(), w, h, p));
            }
        }
}

TEST(SixteenBitMaps, MatchTheLiteralLoopOverTheFullRange) {
    const int w = 67, h = 5;
    SplitMix rng(41);
    const Map maps[] = {
        makeMap16(w, h, 2, [&](int, int) { return rng.below(65536); }),
        // Neighbouring samples that differ by one unit, the finest step 16 bits can tell.
        makeMap16(w, h, 2, [&](int x, int y) { return 30000 + (x * 13 + y) % 40 - x / 2; }),
        makeMap16(w, h, 4, [](int x, int y) { return 65535 - (x * 977 + y * 31) % 65536; }),
        makeMap16(w, h, 3, [](int, int) { return 65535; }),
        makeMap16(w, h, 2, [](int x, int) { return x % 2 == 0 ? 0 : 65535; }),
    };
    for (const Map& map : maps) {
        for (const LightingParams& p : extremeSets) {
            if (derive(p).raysPerRow() <= 10000)
                expectSameAsLiteral(map, w, h, p);
        }
        // 640,000 rays per row make the literal loop slow: two rows only.
        const Map twoRows =
            makeMap16(w, 2, 2, [&](int x, int y) { return map.view().sample16(x, y); });
        expectSameAsLiteral(twoRows, w, 2, params(127, 89, 10000, 255));
    }
    for (int i = 0; i < 40; ++i) {
        const LightingParams p =
            params(rng.below(256), rng.uniform(1, 89), rng.uniform(10, 3000), rng.uniform(1, 255));
        expectSameAsLiteral(maps[i % 3], w, h, p);
    }
}

TEST(SixteenBitMaps, StopAtTheLastRayInsideAndAfterVectorChunks) {
    // As for 8-bit maps: the last ray falls in the first, second or a later chunk of 8 columns,
    // or after the last whole chunk. No padding, so that reading past a row's last sample shows
    // under the address sanitizer; three rows, a pair and one on its own.
    std::vector<LightingParams> sets{params(127, 45, 400, 40), params(127, 1, 10, 1),
                                     params(0, 89, 10, 255)};
    for (float rays : {10.0f, 11.0f, 13.0f, 16.0f, 17.0f, 19.0f, 24.0f, 27.0f, 33.0f})
        sets.push_back(params(127, 45, rays, 255));
    const auto packed = [](int width, auto height) {
        Map m(width, 3, 2, 0, 16);
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < width; ++x)
                m.set16(x, y, static_cast<std::uint16_t>(height(x, y)));
        return m;
    };
    for (int width : {1, 3, 7, 8, 9, 15, 16, 17, 23, 31, 33, 40}) {
        SplitMix rng(static_cast<std::uint64_t>(width) + 200);
        const Map maps[] = {
            packed(width, [&](int, int) { return rng.below(65536); }),
            packed(width, [](int, int) { return 0; }),
            packed(width, [](int, int) { return 65535; }),
            packed(width, [](int x, int y) { return (x * 9973 + y * 2011) % 65536; }),
        };
        for (const Map& map : maps)
            for (const LightingParams& p : sets) {
                SCOPED_TRACE("width " + std::to_string(width));
                expectSameAsLiteral(map, width, map.height, p);
            }
    }
}

TEST(SixteenBitMaps, EveryKernelTakesEverySampleLikeTheScalarOne) {
    // Rows of ascending samples, 0 to 65535 in all, each row starting with the last sample of
    // the one before. There reach(x) = x + u(x) and a column gets 1 + u(x) - u(x - 1) hits,
    // 1 or 2; a kernel whose u is off for any sample gives that column or the next a different
    // count, which Ombre 0 keeps visible. The rows stop short of the last ray, so that the
    // vector kernels light every column themselves.
    std::vector<LightingParams> sets{params(0, 89, 10000, 255), params(0, 1, 10000, 1),
                                     params(0, 45, 10000, 40)};
    SplitMix rng(44);
    for (int i = 0; i < 40; ++i)
        sets.push_back(params(0, rng.uniform(1, 89), 10000, rng.uniform(1, 255)));
    for (const LightingParams& p : sets) {
        const DerivedValues derived = derive(p);
        const std::int64_t highestU = 65535LL * 256 / (257LL * derived.RayStep) + 1;
        const int width = static_cast<int>(
            std::min<std::int64_t>(1024, derived.raysPerRow() - highestU - 1) / 8 * 8);
        ASSERT_GE(width, 16) << describe(p);
        const int height = (65535 + width - 2) / (width - 1);
        Map map(width, height, 2, 0, 16);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                map.set16(x, y, static_cast<std::uint16_t>(std::min(y * (width - 1) + x, 65535)));
        Light scalar(width, height);
        LightingPlan(p, 16, RowKernel::Scalar).light(map.view(), scalar.view());
        for (RowKernel kernel : supportedKernels()) {
            Light byKernel(width, height);
            LightingPlan(p, 16, kernel).light(map.view(), byKernel.view());
            ASSERT_EQ(byKernel.bytes, scalar.bytes)
                << describe(p) << ", RayStep " << derived.RayStep << ", " << kernelName(kernel);
        }
    }
}

TEST(SixteenBitMaps, FirstColumnTakesEverySampleExactly) {
    // Ray k stops at column 0 where s * 65280 >= k * RayStep * 65535, so with more rays than
    // any sample stops there, column 0 receives floor(s * 65280 / (RayStep * 65535)) + 1 hits.
    // One row per sample checks the engine's division for all of them, over RaySteps from the
    // smallest (4) to the largest (3,739,889).
    const Map map = makeMap16(1, 65536, 2, [](int, int y) { return y; });
    std::vector<LightingParams> sets{params(127, 89, 10000, 255), params(127, 1, 10000, 1),
                                     params(127, 45, 10000, 255), params(127, 45, 10000, 40)};
    SplitMix rng(43);
    for (int i = 0; i < 60; ++i)
        sets.push_back(params(127, rng.uniform(1, 89), 10000, rng.uniform(1, 255)));
    for (const LightingParams& p : sets) {
        const std::int64_t rayStep = derive(p).RayStep;
        const std::vector<std::int32_t> hits = countHits(map.view(), 1, 65536, p);
        for (std::int64_t s = 0; s < 65536; ++s)
            ASSERT_EQ(hits[static_cast<std::size_t>(s)], s * 65280 / (rayStep * 65535) + 1)
                << "sample " << s << ", RayStep " << rayStep;
    }
}

} // namespace
} // namespace raylight
