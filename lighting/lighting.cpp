// Why one pass per row gives exactly the picture of casting every ray.
//
// Ray k starts at k * RayStep and falls RayStep per column, so it lights the first column x with
//     sample * 256 >= (k - x) * RayStep,  that is  sample * 256 + x * RayStep >= k * RayStep.
// Divided by RayStep > 0 this is x + sample * 256 / RayStep >= k, and as x and k are whole
// numbers the fraction may be dropped: x + floor(sample * 256 / RayStep) >= k. So with
//     u(x)     = floor(sample(x) * 256 / RayStep) + 1   (column x alone stops the rays below
//                                                        x + u(x)),
//     reach(x) = max of j + u(j) over the columns j <= x, reach(-1) = 0,
// rays 0 ... reach(x) - 1 have stopped by column x, and with K rays per row column x gets
//     hits(x) = min(reach(x), K) - min(reach(x - 1), K).
// Example: RayStep 256, K = 4, samples 0, 2, 1 give u = 1, 3, 2, reach = 1, 4, 4 and hits 1, 3,
// 0: ray 0 stops at column 0 (0 >= 0), rays 1 to 3 at column 1 (512 >= 512 for ray 3) and
// nothing is left for column 2. Every value is an exact integer, and a row costs one pass over
// the columns up to the one that uses up ray K - 1, whatever K is.
//
// A 16-bit sample s stands for s / 65535 of Hmax, the rule being
//     s * 65280 + x * RayStep * 65535 >= k * RayStep * 65535
// in 64 bits. As 65280 / 65535 = 256 / 257, u(x) = floor(256 * s / (257 * RayStep)) + 1, whose
// numerator is below 2^24 and whose divisor is at most 257 * 3,739,889 < 2^30. For s = 257 * g
// it is the u of the 8-bit sample g, so a map widened by 257 gives the same picture bit for bit.
//
// Heights in metres (metric.cpp) take units of 2^-p of the descent, so that RayStep is 2^p
// exactly, whatever the angle: u(x) = (Hq(x) >> p) + 1, with p from 20 on so that a unit is at
// most 1/1000 of a cell. NoData never raises reach.

#include "common/numbertext.h"
#include "lighting/plan.h"
#include "lighting/tables.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstdlib>
#include <string>
#include <string_view>

namespace raylight {
namespace {

template <typename T> void checkRange(const char* name, T value, ParamRange range) {
    // Written so that NaN fails the test too.
    if (!(value >= range.min && value <= range.max))
        throw LightingError(std::string(name) + " must be between " + numberText(range.min) +
                            " and " + numberText(range.max) + " (got " + numberText(value) + ")");
}

std::uint8_t saturatedSum(std::uint8_t base, std::uint8_t increment, std::int64_t times) {
    return static_cast<std::uint8_t>(std::min<std::int64_t>(255, base + increment * times));
}

void checkBits(int bitsPerSample) {
    if (bitsPerSample != 8 && bitsPerSample != 16)
        throw LightingError("the height map must have 8 or 16 bits per sample (got " +
                            std::to_string(bitsPerSample) + ")");
}

void checkArea(const HeightMapView& map, int width, int height, const char* what) {
    if (width > map.width || height > map.height)
        throw LightingError(std::string(what) + " (" + std::to_string(width) + " x " +
                            std::to_string(height) + ") is larger than the height map (" +
                            std::to_string(map.width) + " x " + std::to_string(map.height) + ")");
}

void checkLight(const HeightMapView& map, const LightRasterView& light) {
    if (light.data == nullptr || light.width <= 0 || light.height <= 0)
        throw LightingError("the light raster is empty");
    if (reinterpret_cast<std::uintptr_t>(light.data) % 4 != 0 || light.stride % 4 != 0 ||
        light.stride < static_cast<std::ptrdiff_t>(light.width) * 4)
        throw LightingError("the light raster's rows must hold whole, aligned 32-bit pixels");
    checkArea(map, light.width, light.height, "the light raster");
}

bool avx2Supported() {
#if defined(__SSE2__)
    return __builtin_cpu_supports("avx2");
#else
    return false;
#endif
}

bool scalarForced() {
    const char* value = std::getenv("RAYLIGHT_FORCE_SCALAR");
    return value != nullptr && std::string_view(value) != "" && std::string_view(value) != "0";
}

class NoProgress final : public ProgressSink {
public:
    void setMaximum(int) override {}
    void setPosition(int) override {}
};

} // namespace

std::int64_t DerivedValues::raysPerRow() const {
    return (static_cast<std::int64_t>(RayCeiling) + RayStep - 1) / RayStep;
}

void validate(const LightingParams& params) {
    checkRange("Ombre", params.Ombre, OmbreRange);
    checkRange("RayAngle", params.RayAngle, RayAngleRange);
    checkRange("RayHmax", params.RayHmax, RayHmaxRange);
    checkRange("Hmax", params.Hmax, HmaxRange);
}

DerivedValues derive(const LightingParams& params, double stepLength) {
    validate(params);
    DerivedValues d;
    // Every step in double, in this order, so that the rounding matches to the last bit.
    const double radians = static_cast<double>(params.RayAngle) * 0.017453292519943295;
    const double descent =
        std::cos(radians) / std::sin(radians) * 65280.0 / static_cast<double>(params.Hmax);
    d.RayStep = static_cast<std::int32_t>(std::nearbyint(descent * stepLength));
    // Single precision on purpose: both the product and the quotient are rounded to float.
    const float product = 65280.0f * params.RayHmax;
    const float quotient = product / params.Hmax;
    d.RayCeiling = static_cast<std::int32_t>(std::nearbyint(quotient));

    const std::int32_t o = params.Ombre;
    d.ShadowColor = {static_cast<std::uint8_t>(o - o / 2), static_cast<std::uint8_t>(o - o / 4),
                     static_cast<std::uint8_t>(o), 255};
    d.LightInc = kernels::LightIncrement;
    return d;
}

Bgra colorForHits(const DerivedValues& derived, std::int64_t hits) {
    const Bgra& s = derived.ShadowColor;
    const Bgra& i = derived.LightInc;
    return {saturatedSum(s.b, i.b, hits), saturatedSum(s.g, i.g, hits),
            saturatedSum(s.r, i.r, hits), saturatedSum(s.a, i.a, hits)};
}

std::vector<RowKernel> supportedKernels() {
    std::vector<RowKernel> kernels{RowKernel::Scalar};
#if defined(__SSE2__)
    kernels.push_back(RowKernel::Sse2);
#endif
    if (avx2Supported())
        kernels.push_back(RowKernel::Avx2);
    return kernels;
}

RowKernel defaultKernel() {
    static const RowKernel kernel = scalarForced() ? RowKernel::Scalar : supportedKernels().back();
    return kernel;
}

bool vectorDivisionExact(std::int32_t rayStep) {
    DerivedValues derived;
    derived.RayStep = rayStep;
    derived.RayCeiling = rayStep;
    return divisionExact(makeRowTables(derived), rayStep);
}

LightingPlan::LightingPlan(const LightingParams& params, int bitsPerSample)
    : LightingPlan(params, bitsPerSample, defaultKernel()) {}

LightingPlan::LightingPlan(const LightingParams& params, int bitsPerSample, RowKernel kernel)
    : derived_(derive(params)), bitsPerSample_(bitsPerSample), kernel_(kernel),
      tables_(makeRowTables(derived_)) {
    checkBits(bitsPerSample);
    const std::vector<RowKernel> kernels = supportedKernels();
    if (std::find(kernels.begin(), kernels.end(), kernel) == kernels.end())
        throw LightingError("this processor cannot run the requested row kernel");
    // The tests check every RayStep in range; the vector kernels rely on it.
    assert(divisionExact(tables_, derived_.RayStep));
}

void LightingPlan::checkMap(const HeightMapView& map) const {
    if (map.data == nullptr || map.width <= 0 || map.height <= 0)
        throw LightingError("the height map is empty");
    checkBits(map.bitsPerSample);
    if (map.bitsPerSample != bitsPerSample_)
        throw LightingError("the height map has " + std::to_string(map.bitsPerSample) +
                            " bits per sample, the plan was made for " +
                            std::to_string(bitsPerSample_));
    if (map.bytesPerPixel < map.bitsPerSample / 8)
        throw LightingError("the height map's pixels are narrower than its samples");
    if (map.stride < static_cast<std::ptrdiff_t>(map.width) * map.bytesPerPixel)
        throw LightingError("the height map's rows are shorter than its width");
}

void LightingPlan::light(const HeightMapView& map, const LightRasterView& light) const {
    NoProgress none;
    this->light(map, light, none);
}

void LightingPlan::light(const HeightMapView& map, const LightRasterView& light,
                         ProgressSink& progress) const {
    checkMap(map);
    checkLight(map, light);
    const bool wide = map.bitsPerSample == 16;
    // The vector kernels read pixels that hold one sample and nothing else.
    const bool packed = map.bytesPerPixel == map.bitsPerSample / 8;
    const RowKernel kernel = packed ? kernel_ : RowKernel::Scalar;
    const std::ptrdiff_t rowPixels = light.stride / 4;
    // Aligned and a whole number of words per row: checked above.
    auto* const lightRows = reinterpret_cast<std::uint32_t*>(light.data);
    const auto samples = [&map](int y) { return map.data + y * map.stride; };
    const auto out = [lightRows, rowPixels](int y) { return lightRows + y * rowPixels; };
    // The rest of the row, padding included, keeps the shadow.
    const auto finish = [&](int y, int lit) {
        std::fill(out(y) + lit, out(y) + rowPixels, tables_.byHits[0]);
    };
    progress.setMaximum(light.height - 1);
    int y = 0;
#if defined(__SSE2__)
    if (kernel == RowKernel::Avx2) {
        const auto pair = wide ? kernels::lightRowPair16Avx2 : kernels::lightRowPairAvx2;
        for (; y + 1 < light.height; y += 2) {
            progress.setPosition(y);
            progress.setPosition(y + 1);
            const kernels::LitPair lit =
                pair(tables_, samples(y), samples(y + 1), light.width, out(y), out(y + 1));
            finish(y, lit.first);
            finish(y + 1, lit.second);
        }
    }
#endif
    for (; y < light.height; ++y) {
        progress.setPosition(y);
#if defined(__SSE2__)
        if (kernel != RowKernel::Scalar) {
            const auto row = wide ? kernels::lightRow16Sse2 : kernels::lightRowSse2;
            finish(y, row(tables_, samples(y), light.width, out(y), 0, 0));
            continue;
        }
#endif
        const auto row = wide ? kernels::lightRowScalar16 : kernels::lightRowScalar;
        finish(y, row(tables_, samples(y), map.bytesPerPixel, light.width, out(y), 0, 0));
    }
    progress.setPosition(0);
}

void LightingPlan::checkCount(const HeightMapView& map, int width, int height) const {
    checkMap(map);
    if (width <= 0 || height <= 0)
        throw LightingError("the area to count is empty");
    checkArea(map, width, height, "the area to count");
}

void LightingPlan::countHits(const HeightMapView& map, int width, int height,
                             std::span<std::int32_t> hits) const {
    checkCount(map, width, height);
    const auto columns = static_cast<std::size_t>(width);
    if (hits.size() / columns < static_cast<std::size_t>(height))
        throw LightingError("the buffer for the hit counts holds fewer than " +
                            std::to_string(width) + " x " + std::to_string(height) + " entries");
    for (int y = 0; y < height; ++y)
        kernels::countRowHits(tables_, map.data + y * map.stride, map.bytesPerPixel,
                              map.bitsPerSample, width,
                              hits.subspan(static_cast<std::size_t>(y) * columns, columns).data());
}

void ComputeLight(const HeightMapView& map, const LightRasterView& light, std::int32_t Ombre,
                  float RayAngle, float RayHmax, float Hmax, ProgressSink& progress) {
    LightingPlan({Ombre, RayAngle, RayHmax, Hmax}, map.bitsPerSample).light(map, light, progress);
}

void ComputeLight(const HeightMapView& map, const LightRasterView& light,
                  const LightingParams& params) {
    NoProgress none;
    ComputeLight(map, light, params.Ombre, params.RayAngle, params.RayHmax, params.Hmax, none);
}

} // namespace raylight
