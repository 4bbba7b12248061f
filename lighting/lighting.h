#pragma once

#include "lighting/raster.h"

#include <cstdint>
#include <stdexcept>
#include <vector>

namespace raylight {

// The four lighting parameters, in the order ComputeLight takes them.
struct LightingParams {
    std::int32_t Ombre = 127; // shadow value, 0-255
    float RayAngle = 45.0f;   // degrees from the vertical, 1-89
    float RayHmax = 400.0f;   // rays start below this height, in pixel heights, 10-10000
    float Hmax = 40.0f;       // height of grey level 255, in pixel heights, 1-255
};

// Inclusive ranges of the parameters.
struct ParamRange {
    double min;
    double max;
};
inline constexpr ParamRange OmbreRange{0, 255};
inline constexpr ParamRange RayAngleRange{1, 89};
inline constexpr ParamRange RayHmaxRange{10, 10000};
inline constexpr ParamRange HmaxRange{1, 255};

// Values computed once per call from the parameters.
struct DerivedValues {
    std::int32_t RayStep = 0;    // descent of a ray per column, and spacing of the start heights
    std::int32_t RayCeiling = 0; // every start height is below it
    Bgra ShadowColor;
    Bgra LightInc;

    // Rays per row: the number of k >= 0 with k * RayStep < RayCeiling.
    std::int64_t raysPerRow() const;
};

// Raised for parameters out of range and for rasters the computation cannot take.
class LightingError : public std::invalid_argument {
public:
    using std::invalid_argument::invalid_argument;
};

// Throws LightingError naming the first parameter that is out of range (NaN and infinities too).
void validate(const LightingParams& params);

// Validates, then derives RayStep, RayCeiling, ShadowColor and LightInc.
DerivedValues derive(const LightingParams& params);

// Receives the progress of a computation: maximum H - 1 once, then every row, then 0.
class ProgressSink {
public:
    virtual ~ProgressSink() = default;
    virtual void setMaximum(int maximum) = 0;
    virtual void setPosition(int position) = 0;
};

// Fills the whole light block with ShadowColor, then adds LightInc for every ray hit,
// saturating per byte. The light raster may be smaller than the map, not larger.
// Everything is checked before any pixel is touched or any progress reported.
void ComputeLight(const HeightMapView& map, const LightRasterView& light, std::int32_t Ombre,
                  float RayAngle, float RayHmax, float Hmax, ProgressSink& progress);
void ComputeLight(const HeightMapView& map, const LightRasterView& light,
                  const LightingParams& params);

// Ways of walking the rows of a map with one byte per pixel; all give the same pixels. Maps
// with wider pixels always take the scalar one.
enum class RowKernel { Scalar, Sse2, Avx2 };

// The kernels that this build can run on this processor, fastest last.
std::vector<RowKernel> supportedKernels();

// ComputeLight through a given kernel, so that tests and benchmarks can cover each of them.
// Throws LightingError for a kernel that supportedKernels() does not list.
void ComputeLight(const HeightMapView& map, const LightRasterView& light,
                  const LightingParams& params, RowKernel kernel);

// Whether the vector kernels divide heights by this RayStep (at least 4) exactly for every
// sample. Where they would not, ComputeLight takes the scalar kernel; the tests check that this
// never happens.
bool vectorDivisionExact(std::int32_t rayStep);

// Number of ray hits per pixel of a width x height area of the map, row by row.
std::vector<std::int32_t> countHits(const HeightMapView& map, int width, int height,
                                    const LightingParams& params);

// The colour of a pixel that n rays hit.
Bgra colourForHits(const DerivedValues& derived, std::int64_t hits);

} // namespace raylight
