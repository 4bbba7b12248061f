// Light written straight as pixels must be the BGRA path's words, byte for byte, turned into
// R, G, B (A): every kernel, both kinds of store, rows of any width and pixel rows that start at
// any address.

#include "lighting/rgb.h"
#include "tests/lighting/fixtures.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace raylight::lightingtest {
namespace {

// The BGRA path's light, turned into pixels one by one.
std::vector<std::uint8_t> expectedPixels(const Map& map, const LightingParams& p, int channels,
                                         std::ptrdiff_t stride, std::uint8_t untouched) {
    // Light is computed without naming a kernel, so each kernel under test is compared with the
    // same reference words.
    Light words(map.width, map.height);
    LightingPlan(p, map.bitsPerSample).light(map.view(), words.view());
    // Prefilled with the marker, so that the bytes between the end of one row's pixels and the
    // next row keep it. Comparing whole buffers then also catches a store into that gap.
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(stride) * map.height, untouched);
    for (int y = 0; y < map.height; ++y)
        for (int x = 0; x < map.width; ++x) {
            const std::uint8_t* bgra = words.bytes.data() + y * words.stride + 4 * x;
            std::uint8_t* to = pixels.data() + y * stride + channels * x;
            // Bytes 2, 1, 0 of a word become 0, 1, 2 of the pixel; the fourth byte is copied only
            // where the pixel has room for it. With 3 channels, writing it would spoil the next
            // pixel's first byte.
            to[0] = bgra[2];
            to[1] = bgra[1];
            to[2] = bgra[0];
            if (channels == 4)
                to[3] = bgra[3];
        }
    return pixels;
}

constexpr PixelGroups allGroups[] = {PixelGroups::Widest, PixelGroups::Sixteen, PixelGroups::One};

// Samples cover the full 16-bit range, two bytes per pixel, and the seed makes each map
// repeatable.
Map map16(int width, int height, std::uint64_t seed) {
    SplitMix rng(seed);
    return makeMap16(width, height, 2, [&](int, int) { return rng.below(65536); });
}

struct Case {
    const char* name;
    Map map;
    LightingParams params;
};

// Start values, whose rays are used up within the first columns, and rays across every row.
std::vector<Case> cases() {
    const LightingParams defaults{};
    const LightingParams across = params(60, 80, 10000, 40);
    std::vector<Case> all;
    // Widths below, at and just above multiples of 16 leave different remainders after whole
    // groups: 47 is 2 * 16 + 15, 257 is 16 * 16 + 1. Width 1 has no whole group at all.
    for (const int width : {1, 2, 15, 16, 17, 33, 47, 100, 257, 1000}) {
        const std::string w = std::to_string(width);
        // The width goes into the seed, so maps of different widths don't merely repeat each
        // other's samples.
        all.push_back({"8-bit random", randomMap(width, 5, 11 + width), defaults});
        all.push_back({"8-bit hills, rays across", noisyMap(width, 4, 3 + width), across});
        all.push_back({"16-bit random, rays across", map16(width, 3, 7 + width), across});
        all.push_back({"16-bit random", map16(width, 3, 5 + width), params(0, 30, 2000, 12)});
    }
    return all;
}

TEST(PixelPlan, WritesTheWordsOfTheBgraPathAsPixels) {
    constexpr std::uint8_t untouched = 0x5A;
    for (const Case& c : cases())
        for (const RowKernel kernel : supportedKernels())
            for (const int channels : {3, 4})
                for (const bool streaming : {false, true})
                    for (const PixelGroups groups : allGroups)
                        // Pixel rows one byte longer than the pixels and starting at odd addresses,
                        // so that the aligned stores begin at every place in a group.
                        for (const int shift : {0, 1, 5}) {
                            // For 16 pixels of 3 channels the stride is 49, so with shift 1 the
                            // rows start at offsets 1, 50, 99 and so on, each one byte further
                            // round a group of 16.
                            const std::ptrdiff_t stride = c.map.width * channels + 1;
                            const std::vector<std::uint8_t> expected =
                                expectedPixels(c.map, c.params, channels, stride, untouched);
                            // Room for the shift in front and 16 marker bytes behind, so that a
                            // store running over either end lands in memory the test owns and can
                            // look at.
                            std::vector<std::uint8_t> held(expected.size() + 16 + shift, untouched);
                            std::uint8_t* const out = held.data() + shift;
                            const PixelPlan plan(c.params, c.map.bitsPerSample, kernel);
                            const PixelRows pixels(channels, streaming, groups);
                            std::vector<std::uint32_t> scratch(
                                PixelPlan::scratchWords(c.map.width));
                            // The scratch is sized for this width by the plan itself. finish()
                            // follows the last store and precedes the first read of the output,
                            // for both kinds of store.
                            plan.light(c.map.view(), out, stride, pixels, scratch);
                            pixels.finish();
                            // Compares the spare byte after every row along with the pixels.
                            ASSERT_EQ(std::vector<std::uint8_t>(out, out + expected.size()),
                                      expected)
                                << c.name << ", width " << c.map.width << ", " << kernelName(kernel)
                                << ", " << channels << " channels, streaming " << streaming
                                << ", groups " << static_cast<int>(groups) << ", shift " << shift;
                            // The bytes before the first pixel must still hold the marker.
                            for (std::size_t i = 0; i < static_cast<std::size_t>(shift); ++i)
                                ASSERT_EQ(held[i], untouched);
                            // Likewise the 16 bytes behind the last row.
                            for (std::size_t i = shift + expected.size(); i < held.size(); ++i)
                                ASSERT_EQ(held[i], untouched);
                        }
}

TEST(PixelRows, FillsFromTheLitCountWithTheRest) {
    // Three different colour bytes, so that swapped channels show in the filled part too.
    constexpr std::uint32_t rest = 0xFF102030;
    for (const int width : {1, 16, 31, 64, 100, 300})
        for (const int lit : {0, 1, 15, 16, 17, 63, 64, 65, 100, 130, 200, 300, 400})
            for (const bool streaming : {false, true})
                for (const PixelGroups groups : allGroups) {
                    std::vector<std::uint32_t> words(static_cast<std::size_t>(width));
                    // Word 1 is 0xFF010203 and must come out as the bytes 1, 2, 3. From x = 256
                    // the product carries into the top byte, which stays 0xFF because it is
                    // already all ones.
                    for (int x = 0; x < width; ++x)
                        words[x] = 0xFF000000u | static_cast<std::uint32_t>(x * 0x010203);
                    // Copied before the write, so that the expected values hold even if the call
                    // changes the words.
                    const std::vector<std::uint32_t> given = words;
                    // Three zero bytes stand in front of the pixels and nothing behind them: the
                    // last pixel ends exactly where the buffer does.
                    std::vector<std::uint8_t> out(3 * static_cast<std::size_t>(width) + 3, 0);
                    const PixelRows pixels(3, streaming, groups);
                    pixels.write(words, lit, rest, out.data() + 3);
                    pixels.finish();
                    for (int x = 0; x < width; ++x) {
                        // The lit count is exclusive: with lit 16, pixel 15 is the last to take
                        // its own word.
                        const std::uint32_t w = x < lit ? given[x] : rest;
                        const std::uint8_t* p = out.data() + 3 + 3 * x;
                        ASSERT_EQ(p[0], (w >> 16) & 0xFF) << width << " " << lit << " " << x;
                        ASSERT_EQ(p[1], (w >> 8) & 0xFF) << width << " " << lit << " " << x;
                        ASSERT_EQ(p[2], w & 0xFF) << width << " " << lit << " " << x;
                    }
                    // The OR is 0 only if all three leading bytes are.
                    EXPECT_EQ(out[0] | out[1] | out[2], 0);
                }
}

// Each call departs from a valid one in a single respect, so that the exception can only come from
// that.
TEST(PixelPlan, RefusesWhatItCannotWrite) {
    const Map map = randomMap(20, 2, 1);
    const PixelPlan plan(LightingParams{}, 8);
    const PixelRows pixels(3, false);
    // Two rows of 20 pixels at 3 bytes each, 60 bytes per row.
    std::vector<std::uint8_t> out(60 * 2);
    std::vector<std::uint32_t> scratch(PixelPlan::scratchWords(20));
    std::vector<std::uint32_t> shortScratch(20);
    // One byte less than a row of pixels needs.
    EXPECT_THROW(plan.light(map.view(), out.data(), 59, pixels, scratch), LightingError);
    // The stride fits now; only the scratch, at one word per pixel, is too short.
    EXPECT_THROW(plan.light(map.view(), out.data(), 60, pixels, shortScratch), LightingError);
    // A 16-bit map handed to a plan made for 8 bits per sample.
    EXPECT_THROW(plan.light(map16(20, 2, 1).view(), out.data(), 60, pixels, scratch),
                 LightingError);
    EXPECT_THROW(PixelRows(2, false), LightingError);
    // The shadow value 300 doesn't fit in a byte.
    EXPECT_THROW(PixelPlan(params(300, 45, 400, 40), 8), LightingError);
    EXPECT_THROW(PixelPlan(LightingParams{}, 12), LightingError);
}

} // namespace
} // namespace raylight::lightingtest
