/*
 * Tests the LightingPlan object itself: sharing one plan between threads, refusing maps of another
 * sample depth, and choosing the kernel. The threaded test cuts map and raster into blocks of rows
 * through views on the same memory, then compares the result with a single call over the whole
 * map. The kernel test runs its check in child processes and reads the choice from their exit
 * codes.
 */
#include "tests/lighting/fixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace raylight {
namespace {

using namespace lightingtest;

// The views of rows [first, first + rows).
HeightMapView mapRows(const Map& map, int first, int rows) {
    // Only the view changes: its start moves on by `first` strides and no sample is copied, so the
    // map must outlive it.
    HeightMapView view = map.view();
    view.data += first * view.stride;
    view.height = rows;
    return view;
}

LightRasterView lightRows(Light& light, int first, int rows) {
    LightRasterView view = light.view();
    view.data += first * view.stride;
    view.height = rows;
    return view;
}

TEST(LightingPlan, BlocksLitOnManyThreadsAtOnceMatchOneCall) {
    // 203 rows in blocks of 16 make 13 blocks, the last with 11 rows.
    const int w = 301, h = 203, blockRows = 16;
    const Map narrow = noisyMap(w, h, 51);
    SplitMix rng(52);
    // Near the 8-bit levels, off them by up to half a level either way.
    const Map wide = makeMap16(w, h, 2, [&](int x, int y) {
        // 257 maps 0..255 onto 0..65535, and the draw shifts the result by -128 to 128. The clamp
        // matters at both ends: 255 gives 65535, which a positive shift would take out of range.
        return std::clamp(257 * narrow.view().sample(x, y) + rng.below(257) - 128, 0, 65535);
    });
    for (const Map* map : {&narrow, &wide})
        for (const LightingParams& p : {LightingParams{}, params(127, 80, 3000, 100)}) {
            Light whole(w, h, 3);
            ComputeLight(map->view(), whole.view(), p);
            const std::vector<std::int32_t> wholeHits = countHits(map->view(), w, h, p);

            // One const plan serves all the threads.
            const LightingPlan plan(p, map->bitsPerSample);
            Light blocks(w, h, 3);
            // Sized before any thread starts, so each thread assigns its own element and the outer
            // vector never reallocates.
            std::vector<std::vector<std::int32_t>> blockHits((h + blockRows - 1) / blockRows);
            std::vector<std::thread> threads;
            // `first` is captured by value because the loop changes it while threads run; the rest
            // is captured by reference and lives until after the joins.
            for (int first = 0; first < h; first += blockRows)
                threads.emplace_back([&, first] {
                    const int rows = std::min(blockRows, h - first);
                    plan.light(mapRows(*map, first, rows), lightRows(blocks, first, rows));
                    blockHits[static_cast<std::size_t>(first / blockRows)] =
                        countHits(plan, mapRows(*map, first, rows), w, rows);
                });
            for (std::thread& thread : threads)
                thread.join();

            EXPECT_EQ(blocks.bytes, whole.bytes) << map->bitsPerSample << " bits, " << describe(p);
            // Joined in block order, whatever order the threads finished in.
            std::vector<std::int32_t> joined;
            for (const std::vector<std::int32_t>& part : blockHits)
                joined.insert(joined.end(), part.begin(), part.end());
            EXPECT_EQ(joined, wholeHits) << map->bitsPerSample << " bits, " << describe(p);
        }
}

TEST(LightingPlan, RefusesWhatItWasNotMadeFor) {
    const Map narrow = noisyMap(20, 4, 53);
    const Map wide = makeMap16(20, 4, 2, [](int x, int) { return x * 3000; });
    Light light(20, 4);
    const std::vector<std::uint8_t> before = light.bytes;
    struct Case {
        const Map& map;
        int planBits;
        const char* message;
    };
    for (const Case& c : {Case{wide, 8,
                               "the height map has 16 bits per sample, the plan was made "
                               "for 8"},
                          Case{narrow, 16,
                               "the height map has 8 bits per sample, the plan was made "
                               "for 16"}}) {
        const LightingPlan plan(LightingParams{}, c.planBits);
        // Caught by hand rather than with EXPECT_THROW, because the message is compared too.
        try {
            plan.light(c.map.view(), light.view());
            ADD_FAILURE() << "accepted: " << c.message;
        } catch (const LightingError& e) {
            EXPECT_EQ(std::string(e.what()), c.message);
        }
        EXPECT_THROW(countHits(plan, c.map.view(), 20, 4), LightingError) << c.message;
        // A refusal must come before anything is written to the raster.
        EXPECT_EQ(light.bytes, before) << c.message;
    }
    for (int bits : {0, 1, 4, 12, 32})
        EXPECT_THROW(LightingPlan(LightingParams{}, bits), LightingError) << bits;
    // A depth of 8 is accepted above, so here the parameters are what the constructor refuses.
    EXPECT_THROW(LightingPlan(params(127, 90, 400, 40), 8), LightingError);
}

// The choice is made once per process, so each value of the switch is tried in a fresh copy of
// this program (the thread-safe death-test style starts the binary again).
TEST(KernelChoiceDeathTest, ForceScalarSwitchTakesTheScalarKernel) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Case {
        const char* value; // nullptr: not set
        RowKernel expected;
    };
    // The last supported kernel is taken as the default choice. Where that is the scalar one, all
    // the cases expect the same kernel.
    const RowKernel fastest = supportedKernels().back();
    const Case cases[] = {{"1", RowKernel::Scalar},
                          {"yes", RowKernel::Scalar},
                          {"0", fastest},
                          {"", fastest},
                          {nullptr, fastest}};
    for (const Case& c : cases) {
        // The child process inherits this setting, so it must be in place before EXPECT_EXIT
        // starts it.
        if (c.value)
            setenv("RAYLIGHT_FORCE_SCALAR", c.value, 1);
        else
            unsetenv("RAYLIGHT_FORCE_SCALAR");
        const auto exitWithChoice = [] {
            // The exit code carries the kernel's number back to the parent; 100 reports a plan
            // whose kernel differs from the default.
            const bool planAgrees = LightingPlan(LightingParams{}, 8).kernel() == defaultKernel();
            std::exit(planAgrees ? static_cast<int>(defaultKernel()) : 100);
        };
        EXPECT_EXIT(exitWithChoice(), testing::ExitedWithCode(static_cast<int>(c.expected)), "")
            << "RAYLIGHT_FORCE_SCALAR=" << (c.value ? c.value : "(unset)");
    }
    unsetenv("RAYLIGHT_FORCE_SCALAR");
}

} // namespace
} // namespace raylight
