#pragma once

// Maps, light rasters and the comparison with the literal loop, shared by the engine's tests.

#include "common/splitmix.h"
#include "lighting/plan.h"
#include "tests/oracle/literal_light.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace raylight::lightingtest {

// The fixed sequence with the ranges the tests draw from, so that every run tests the same maps.
class SplitMix : public SplitMix64 {
public:
    using SplitMix64::SplitMix64;
    int below(int n) { return static_cast<int>(next() % static_cast<std::uint64_t>(n)); }
    float uniform(double lo, double hi) { return static_cast<float>(lo + (hi - lo) * unit()); }
};

// The hit counts of a width x height area in a buffer of their own.
inline std::vector<std::int32_t> countHits(const LightingPlan& plan, const HeightMapView& map,
                                           int width, int height) {
    std::vector<std::int32_t> hits(
        width > 0 && height > 0 ? static_cast<std::size_t>(width) * height : 0);
    plan.countHits(map, width, height, hits);
    return hits;
}
inline std::vector<std::int32_t> countHits(const HeightMapView& map, int width, int height,
                                           const LightingParams& params) {
    return countHits(LightingPlan(params, map.bitsPerSample), map, width, height);
}

// A height map held in memory, with room for wider strides and pixels. Every byte that holds no
// sample is 0xA5, so that reading one shows.
struct Map {
    int width;
    int height;
    int bytesPerPixel = 1;
    int bitsPerSample = 8;
    std::ptrdiff_t stride;
    std::vector<std::uint8_t> bytes;

    Map(int w, int h, int bpp = 1, int padding = 0, int bits = 8)
        : width(w), height(h), bytesPerPixel(bpp), bitsPerSample(bits), stride(w * bpp + padding),
          bytes(static_cast<std::size_t>(stride) * h, 0xA5) {}

    std::uint8_t* at(int x, int y) { return bytes.data() + y * stride + x * bytesPerPixel; }
    void set(int x, int y, std::uint8_t v) { *at(x, y) = v; }
    void set16(int x, int y, std::uint16_t v) { std::memcpy(at(x, y), &v, sizeof v); }
    HeightMapView view() const {
        return {bytes.data(), width, height, stride, bytesPerPixel, bitsPerSample};
    }
};

template <typename F> Map makeMap(int w, int h, F height) {
    Map m(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            m.set(x, y, static_cast<std::uint8_t>(height(x, y)));
    return m;
}

template <typename F> Map makeMap16(int w, int h, int bpp, F height) {
    Map m(w, h, bpp, 3, 16);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            m.set16(x, y, static_cast<std::uint16_t>(height(x, y)));
    return m;
}

inline Map randomMap(int w, int h, std::uint64_t seed) {
    SplitMix rng(seed);
    return makeMap(w, h, [&](int, int) { return rng.below(256); });
}

// Smooth hills with small noise: long runs of rising and falling ground, as in real relief.
inline Map noisyMap(int w, int h, std::uint64_t seed) {
    SplitMix rng(seed);
    return makeMap(w, h, [&](int x, int y) {
        const double base =
            128 + 90 * std::sin(x * 0.11 + y * 0.05) * std::cos(y * 0.13 - x * 0.02);
        return std::clamp(static_cast<int>(base) + rng.below(21) - 10, 0, 255);
    });
}

// A light raster whose previous content is garbage, so nothing may depend on it.
struct Light {
    int width;
    int height;
    std::ptrdiff_t stride;
    std::vector<std::uint8_t> bytes;

    Light(int w, int h, int paddingPixels = 0)
        : width(w), height(h), stride((w + paddingPixels) * 4),
          bytes(static_cast<std::size_t>(stride) * h) {
        SplitMix rng(99);
        for (auto& b : bytes)
            b = static_cast<std::uint8_t>(rng.next());
    }
    LightRasterView view() { return {bytes.data(), width, height, stride}; }
};

inline LightingParams params(std::int32_t ombre, float angle, float rayHmax, float hmax) {
    return {ombre, angle, rayHmax, hmax};
}

inline std::string describe(const LightingParams& p) {
    return "Ombre " + std::to_string(p.Ombre) + ", RayAngle " + std::to_string(p.RayAngle) +
           ", RayHmax " + std::to_string(p.RayHmax) + ", Hmax " + std::to_string(p.Hmax);
}

inline std::string kernelName(RowKernel kernel) {
    switch (kernel) {
    case RowKernel::Scalar:
        return "scalar";
    case RowKernel::Sse2:
        return "SSE2";
    case RowKernel::Avx2:
        return "AVX2";
    }
    return "unknown kernel";
}

// The default ComputeLight and a plan with every row kernel this processor runs must give the
// literal loop's bytes, and countHits its hits.
inline void expectSameAsLiteral(const Map& map, int lightWidth, int lightHeight,
                                const LightingParams& p, int paddingPixels = 0) {
    Light engine(lightWidth, lightHeight, paddingPixels);
    Light literal(lightWidth, lightHeight, paddingPixels);
    ComputeLight(map.view(), engine.view(), p);
    oracle::literalLight(map.view(), literal.view(), p);
    ASSERT_EQ(engine.bytes, literal.bytes) << describe(p);
    for (RowKernel kernel : supportedKernels()) {
        Light byKernel(lightWidth, lightHeight, paddingPixels);
        LightingPlan(p, map.bitsPerSample, kernel).light(map.view(), byKernel.view());
        ASSERT_EQ(byKernel.bytes, literal.bytes) << describe(p) << ", " << kernelName(kernel);
    }
    EXPECT_EQ(countHits(map.view(), lightWidth, lightHeight, p),
              oracle::literalHits(map.view(), lightWidth, lightHeight, p))
        << describe(p);
}

} // namespace raylight::lightingtest
