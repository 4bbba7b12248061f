#include "lighting.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <string>

namespace raylight {
namespace {

// Shortest text that reads back as the same value, "nan" and "inf" included.
template <typename T> std::string numberText(T value) {
    std::array<char, 64> buffer{};
    const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
    return std::string(buffer.data(), result.ptr);
}

template <typename T> void checkRange(const char* name, T value, ParamRange range) {
    // Written so that NaN fails the test too.
    if (!(value >= range.min && value <= range.max))
        throw LightingError(std::string(name) + " must be between " + numberText(range.min) +
                            " and " + numberText(range.max) + " (got " + numberText(value) + ")");
}

constexpr Bgra LightIncrement{0x1F, 0x4F, 0x6F, 0xFF};

std::uint32_t packed(Bgra p) {
    const std::uint8_t bytes[4] = {p.b, p.g, p.r, p.a};
    std::uint32_t word;
    std::memcpy(&word, bytes, sizeof word);
    return word;
}

std::uint8_t saturatedSum(std::uint8_t base, std::uint8_t increment, std::int64_t times) {
    return static_cast<std::uint8_t>(std::min<std::int64_t>(255, base + increment * times));
}

void checkMap(const HeightMapView& map) {
    if (map.data == nullptr || map.width <= 0 || map.height <= 0)
        throw LightingError("the height map is empty");
    if (map.bytesPerPixel < 1 ||
        map.stride < static_cast<std::ptrdiff_t>(map.width) * map.bytesPerPixel)
        throw LightingError("the height map's rows are shorter than its width");
}

void checkArea(const HeightMapView& map, int width, int height, const char* what) {
    if (width > map.width || height > map.height)
        throw LightingError(std::string(what) + " (" + std::to_string(width) + " x " +
                            std::to_string(height) + ") is larger than the height map (" +
                            std::to_string(map.width) + " x " + std::to_string(map.height) + ")");
}

void checkRasters(const HeightMapView& map, const LightRasterView& light) {
    checkMap(map);
    if (light.data == nullptr || light.width <= 0 || light.height <= 0)
        throw LightingError("the light raster is empty");
    if (reinterpret_cast<std::uintptr_t>(light.data) % 4 != 0 || light.stride % 4 != 0 ||
        light.stride < static_cast<std::ptrdiff_t>(light.width) * 4)
        throw LightingError("the light raster's rows must hold whole, aligned 32-bit pixels");
    checkArea(map, light.width, light.height, "the light raster");
}

// Ray k lights the first column x with sample * 256 + x * RayStep >= k * RayStep, that is
// with x + floor(sample * 256 / RayStep) >= k. So the rays lit up to column x are the k up to
// the running maximum of x + floor(sample * 256 / RayStep), all in exact integers, and a row
// costs one pass over its columns whatever the number of rays. `emit(x, hits)` receives every
// column up to the one that uses up the last ray; the columns after it get no hit.
class RowCaster {
public:
    explicit RowCaster(const DerivedValues& derived)
        : rays_(static_cast<std::int32_t>(derived.raysPerRow())) {
        for (int s = 0; s < 256; ++s)
            raysUpTo_[static_cast<std::size_t>(s)] = (s * 256) / derived.RayStep + 1;
    }

    // Returns the number of columns passed to emit.
    template <typename Emit>
    int cast(const std::uint8_t* samples, int bytesPerPixel, int width, Emit&& emit) const {
        // x stays below the number of rays (at most 640,000), so nothing here overflows.
        const std::int32_t rays = rays_;
        std::int32_t lit = 0; // rays accounted for so far: one more than the highest ray lit
        for (int x = 0; x < width; ++x, samples += bytesPerPixel) {
            const std::int32_t reach = std::max(lit, x + raysUpTo_[*samples]);
            if (reach >= rays) {
                emit(x, rays - lit);
                return x + 1;
            }
            emit(x, reach - lit);
            lit = reach;
        }
        return width;
    }

private:
    std::int32_t rays_;
    std::array<std::int32_t, 256> raysUpTo_{};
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

DerivedValues derive(const LightingParams& params) {
    validate(params);
    DerivedValues d;
    // Every step in double, in this order, so that the rounding matches to the last bit.
    const double radians = static_cast<double>(params.RayAngle) * 0.017453292519943295;
    const double descent =
        std::cos(radians) / std::sin(radians) * 65280.0 / static_cast<double>(params.Hmax);
    d.RayStep = static_cast<std::int32_t>(std::nearbyint(descent));
    // Single precision on purpose: both the product and the quotient are rounded to float.
    const float product = 65280.0f * params.RayHmax;
    const float quotient = product / params.Hmax;
    d.RayCeiling = static_cast<std::int32_t>(std::nearbyint(quotient));

    const std::int32_t o = params.Ombre;
    d.ShadowColor = {static_cast<std::uint8_t>(o - o / 2), static_cast<std::uint8_t>(o - o / 4),
                     static_cast<std::uint8_t>(o), 255};
    d.LightInc = LightIncrement;
    return d;
}

Bgra colourForHits(const DerivedValues& derived, std::int64_t hits) {
    const Bgra& s = derived.ShadowColor;
    const Bgra& i = derived.LightInc;
    return {saturatedSum(s.b, i.b, hits), saturatedSum(s.g, i.g, hits),
            saturatedSum(s.r, i.r, hits), saturatedSum(s.a, i.a, hits)};
}

void ComputeLight(const HeightMapView& map, const LightRasterView& light, std::int32_t Ombre,
                  float RayAngle, float RayHmax, float Hmax, ProgressSink& progress) {
    const DerivedValues derived = derive({Ombre, RayAngle, RayHmax, Hmax});
    checkRasters(map, light);

    // Colours by hit count; every channel is saturated after 255 / 31 hits.
    constexpr std::int64_t saturatingHits = 255 / LightIncrement.b + 1;
    std::array<std::uint32_t, saturatingHits + 1> colours{};
    for (std::int64_t n = 0; n <= saturatingHits; ++n)
        colours[static_cast<std::size_t>(n)] = packed(colourForHits(derived, n));
    const std::uint32_t shadow = colours[0];

    const RowCaster caster(derived);
    const std::ptrdiff_t rowPixels = light.stride / 4;
    const std::uint8_t* mapRow = map.data;
    // Aligned and a whole number of words per row: checked above.
    auto* lightRow = reinterpret_cast<std::uint32_t*>(light.data);
    progress.setMaximum(light.height - 1);
    for (int y = 0; y < light.height; ++y) {
        progress.setPosition(y);
        std::uint32_t* out = lightRow;
        const int cast = caster.cast(
            mapRow, map.bytesPerPixel, light.width, [out, &colours](int x, std::int32_t hits) {
                out[x] =
                    colours[static_cast<std::size_t>(std::min<std::int32_t>(hits, saturatingHits))];
            });
        // The rest of the row, padding included, keeps the shadow.
        for (std::ptrdiff_t x = cast; x < rowPixels; ++x)
            out[x] = shadow;
        mapRow += map.stride;
        lightRow += rowPixels;
    }
    progress.setPosition(0);
}

namespace {
class NoProgress final : public ProgressSink {
public:
    void setMaximum(int) override {}
    void setPosition(int) override {}
};
} // namespace

void ComputeLight(const HeightMapView& map, const LightRasterView& light,
                  const LightingParams& params) {
    NoProgress none;
    ComputeLight(map, light, params.Ombre, params.RayAngle, params.RayHmax, params.Hmax, none);
}

std::vector<std::int32_t> countHits(const HeightMapView& map, int width, int height,
                                    const LightingParams& params) {
    const DerivedValues derived = derive(params);
    checkMap(map);
    if (width <= 0 || height <= 0)
        throw LightingError("the area to count is empty");
    checkArea(map, width, height, "the area to count");
    std::vector<std::int32_t> hits(static_cast<std::size_t>(width) * height, 0);
    const RowCaster caster(derived);
    for (int y = 0; y < height; ++y) {
        std::int32_t* row = hits.data() + static_cast<std::size_t>(y) * width;
        caster.cast(map.data + y * map.stride, map.bytesPerPixel, width,
                    [row](int x, std::int64_t n) { row[x] = static_cast<std::int32_t>(n); });
    }
    return hits;
}

} // namespace raylight
