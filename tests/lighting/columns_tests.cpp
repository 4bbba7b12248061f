/*
 * Checks that a row lit piece by piece comes out the same as the row lit whole. A helper cuts each
 * row at random columns and passes each chunk the reach returned by the one before, so chunks have
 * to run from left to right. The joined light, hits and lit mask are then compared with what
 * LightingPlan and countHits give for the same map. The other tests cover the limits of that
 * carry: columns beyond the last ray, and reaches, buffers or sample sizes that must be refused.
 */
#include "lighting/columns.h"
#include "tests/lighting/fixtures.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace raylight::lightingtest {
namespace {

// Buffers are packed at width * height with no row padding, so they compare directly with
// whole-raster results.
struct RowOutputs {
    std::vector<std::uint32_t> light;
    std::vector<std::int32_t> hits;
    std::vector<std::uint8_t> lit;
};

// Each row of the map cut at random columns, chunk after chunk with the reach handed on.
RowOutputs byChunks(const ColumnPlan& plan, const Map& map, SplitMix& rng) {
    const auto size = static_cast<std::size_t>(map.width) * map.height;
    RowOutputs all{std::vector<std::uint32_t>(size), std::vector<std::int32_t>(size),
                   std::vector<std::uint8_t>(size)};
    const int bytes = map.bitsPerSample / 8;
    for (int y = 0; y < map.height; ++y) {
        // Rows share no rays, so the carry restarts at 0. A reach left over from the row above
        // would be refused at column 0.
        std::int32_t reach = 0;
        for (int x0 = 0; x0 < map.width;) {
            // Chunks of one column are the commonest cut.
            const int n = std::min(map.width - x0, rng.below(3) == 0 ? 1 : 1 + rng.below(40));
            // Samples are copied out one by one because lightColumns takes them packed, while the
            // map may have wider pixels and padded rows.
            std::vector<std::uint8_t> samples(static_cast<std::size_t>(n) * bytes);
            for (int i = 0; i < n; ++i)
                std::memcpy(&samples[static_cast<std::size_t>(i) * bytes],
                            map.bytes.data() + y * map.stride + (x0 + i) * map.bytesPerPixel,
                            bytes);
            const std::size_t at = static_cast<std::size_t>(y) * map.width + x0;
            reach = plan.lightColumns(samples, x0, reach,
                                      {std::span(all.light).subspan(at, n),
                                       std::span(all.hits).subspan(at, n),
                                       std::span(all.lit).subspan(at, n)});
            EXPECT_LE(reach, plan.rays());
            x0 += n;
        }
    }
    return all;
}

TEST(ColumnPlan, ChunksWithTheReachHandedOnGiveWholeRows) {
    // The 16-bit map and all the cuts draw from this one sequence, so an extra draw anywhere
    // changes every cut after it.
    SplitMix rng(17);
    const Map eight = noisyMap(300, 6, 5);
    const Map sixteen = makeMap16(300, 6, 2, [&](int x, int y) {
        return std::clamp(static_cast<int>(32768 + 30000 * std::sin(x * 0.07 + y)) +
                              rng.below(2001) - 1000,
                          0, 65535);
    });
    // Few rays, used up mid-row; the default; many rays at a grazing angle.
    for (const LightingParams& p :
         {params(0, 45, 10, 40), params(127, 45, 400, 40), params(255, 89, 10000, 1)}) {
        for (const Map* map : {&eight, &sixteen}) {
            const ColumnPlan plan(p, map->bitsPerSample);
            const RowOutputs chunks = byChunks(plan, *map, rng);
            Light whole(map->width, map->height);
            LightingPlan(p, map->bitsPerSample).light(map->view(), whole.view());
            // The copy fits only because the raster has no padding: 300 * 6 pixels of 4 bytes fill
            // exactly 1,800 words.
            std::vector<std::uint32_t> words(chunks.light.size());
            std::memcpy(words.data(), whole.bytes.data(), whole.bytes.size());
            const std::vector<std::int32_t> hits =
                countHits(map->view(), map->width, map->height, p);
            const std::string what = describe(p) + ", " + std::to_string(map->bitsPerSample);
            EXPECT_EQ(chunks.light, words) << what;
            EXPECT_EQ(chunks.hits, hits) << what;
            for (std::size_t i = 0; i < hits.size(); ++i)
                ASSERT_EQ(chunks.lit[i], hits[i] > 0 ? 1 : 0) << what << ", pixel " << i;
        }
    }
}

// With 10 rays and column 10 as the start, no ray is left for even the highest samples. The hits
// start at -1 to prove that the zeros are really written.
TEST(ColumnPlan, ColumnsFromTheLastRayOnAreShadowWhateverTheSamples) {
    const ColumnPlan plan(params(127, 45, 10, 40), 8);
    ASSERT_EQ(plan.rays(), 10);
    const std::vector<std::uint8_t> high(5, 255);
    std::vector<std::int32_t> hits(5, -1);
    EXPECT_EQ(plan.lightColumns(high, 10, plan.rays(), {{}, hits, {}}), plan.rays());
    EXPECT_EQ(hits, std::vector<std::int32_t>(5, 0));
}

// Every earlier column uses up at least one ray while rays remain, so a valid reach lies between
// min(x0, rays) and rays. With 10 rays, column 5 needs 5 to 10 and column 20 needs exactly 10.
TEST(ColumnPlan, RefusesCarriesNoEarlierColumnsGive) {
    const ColumnPlan plan(params(127, 45, 10, 40), 16);
    const std::vector<std::uint8_t> samples(8, 0); // four 16-bit samples
    std::vector<std::int32_t> hits(4);
    std::vector<std::int32_t> shortHits(3);
    struct Case {
        std::int64_t x0;
        std::int32_t reach;
        std::span<std::int32_t> hits;
        const char* why;
    };
    for (const Case& c :
         {Case{0, 1, hits, "a reach before the first column"},
          Case{5, 4, hits, "less than the columns before"},
          Case{20, 9, hits, "less than every ray past the last"},
          Case{3, 11, hits, "more than the rays"}, Case{-1, 0, hits, "a column before the first"},
          Case{0, 0, shortHits, "an output too short"}})
        EXPECT_THROW(plan.lightColumns(samples, c.x0, c.reach, {{}, c.hits, {}}), LightingError)
            << c.why;
    // Three bytes are one and a half 16-bit samples. The carry is valid here, so only the sample
    // size can cause the refusal.
    const std::vector<std::uint8_t> halfPixel(3, 0);
    EXPECT_THROW(plan.lightColumns(halfPixel, 0, 0, {}), LightingError);
    EXPECT_THROW(ColumnPlan(params(127, 45, 10, 40), 12), LightingError);
}

} // namespace
} // namespace raylight::lightingtest
