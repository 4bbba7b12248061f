#pragma once

#include "common/raster.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <stdexcept>

namespace raylight {

// What a parameter's spin box allows and starts from: the one table that the window's form,
// the command line and the engine's checks all follow.
struct ParamRange {
    double min;
    double max;
    double increment; // the spin box's step
    double start;
};
inline constexpr ParamRange OmbreRange{0, 255, 1, 127};
inline constexpr ParamRange RayAngleRange{1, 89, 1, 45};
inline constexpr ParamRange RayHmaxRange{10, 10000, 10, 400};
inline constexpr ParamRange HmaxRange{1, 255, 1, 40};

// The four lighting parameters, in the order ComputeLight takes them.
struct LightingParams {
    std::int32_t Ombre = static_cast<std::int32_t>(OmbreRange.start); // shadow value
    float RayAngle = static_cast<float>(RayAngleRange.start);         // degrees from the vertical
    float RayHmax = static_cast<float>(RayHmaxRange.start); // rays start below it, pixel heights
    float Hmax = static_cast<float>(HmaxRange.start); // height of grey level 255, pixel heights
};

// A float box's double as the engine takes it: the nearest float (the conversion rounds to
// nearest, ties to even).
inline float nearestFloat(double value) {
    return static_cast<float>(value);
}

// An integer box's double as the nearest whole number, ties to even (2.5 gives 2), never
// truncated. nearbyint follows the rounding mode, which the programs leave at nearest.
inline std::int32_t nearestInt32(double value) {
    const double whole = std::nearbyint(value);
    // Written so that NaN fails the test too.
    if (!(whole >= std::numeric_limits<std::int32_t>::min() &&
          whole <= std::numeric_limits<std::int32_t>::max()))
        throw std::out_of_range("spin box value does not fit a 32-bit integer");
    return static_cast<std::int32_t>(whole);
}

// Raised for parameters out of range and for rasters the computation cannot take.
class LightingError : public std::invalid_argument {
public:
    using std::invalid_argument::invalid_argument;
};

// Receives the progress of a computation: maximum H - 1 once, then every row, then 0.
class ProgressSink {
public:
    virtual ~ProgressSink() = default;
    virtual void setMaximum(int maximum) = 0;
    virtual void setPosition(int position) = 0;
};

// Fills the whole light block with ShadowColor, then adds LightInc for every ray hit,
// saturating per byte. The map has 8 or 16 bits per sample; the light raster may be smaller
// than the map, not larger. Everything is checked before any pixel is touched or any progress
// reported.
void ComputeLight(const HeightMapView& map, const LightRasterView& light, std::int32_t Ombre,
                  float RayAngle, float RayHmax, float Hmax, ProgressSink& progress);
void ComputeLight(const HeightMapView& map, const LightRasterView& light,
                  const LightingParams& params);

} // namespace raylight
