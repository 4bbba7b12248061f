#pragma once

// What the tests, the benchmarks and the command line reach beyond ComputeLight: the derived
// values, the row kernels and a prepared plan for lighting many blocks of rows.

#include "lighting/kernels.h"
#include "lighting/lighting.h"

#include <cstdint>
#include <span>
#include <vector>

namespace raylight {

// Values computed once per call from the parameters.
struct DerivedValues {
    std::int32_t RayStep = 0;    // descent of a ray per column, and spacing of the start heights
    std::int32_t RayCeiling = 0; // every start height is below it
    Bgra ShadowColor;
    Bgra LightInc;

    // Rays per row: the number of k >= 0 with k * RayStep < RayCeiling.
    std::int64_t raysPerRow() const;
};

// Throws LightingError naming the first parameter that is out of range (NaN and infinities too).
void validate(const LightingParams& params);

// Validates, then derives RayStep, RayCeiling, ShadowColor and LightInc. A ray that crosses
// stepLength cells of ground per step (1 along a row) descends that many times as far per step;
// the factor multiplies the exact descent before the rounding, so 1 changes nothing.
DerivedValues derive(const LightingParams& params, double stepLength = 1.0);

// The color of a pixel that n rays hit.
Bgra colorForHits(const DerivedValues& derived, std::int64_t hits);

// Ways of walking the rows of a map; all give the same pixels. Maps whose pixels hold more than
// their one sample always take the scalar kernel.
enum class RowKernel { Scalar, Sse2, Avx2 };

// The kernels that this build can run on this processor, fastest last.
std::vector<RowKernel> supportedKernels();

// The kernel that ComputeLight takes: the fastest supported one, or Scalar where the
// environment sets RAYLIGHT_FORCE_SCALAR to anything but "" or "0". Chosen once per process.
RowKernel defaultKernel();

// Whether the vector kernels divide heights by this RayStep (at least 4) exactly for every 8-
// and 16-bit sample; the tests check it for every RayStep in range.
bool vectorDivisionExact(std::int32_t rayStep);

// The parameters validated and the tables built once, for maps of one sample width. The const
// members only read the plan, so many threads may light different blocks of rows at once.
class LightingPlan {
public:
    // Throws LightingError for parameters out of range and for widths other than 8 and 16.
    LightingPlan(const LightingParams& params, int bitsPerSample);
    // With a given kernel, so that tests and benchmarks can cover each; throws LightingError for
    // one that supportedKernels() does not list.
    LightingPlan(const LightingParams& params, int bitsPerSample, RowKernel kernel);

    // ComputeLight's work on every row of `light`, map row y lighting light row y; a block of
    // rows is lit by views that start at its first row. Checks the views first.
    void light(const HeightMapView& map, const LightRasterView& light) const;
    // The same, reporting maximum light.height - 1, every row, then 0.
    void light(const HeightMapView& map, const LightRasterView& light,
               ProgressSink& progress) const;

    // Number of ray hits per pixel of a width x height area of the map, row by row, written to
    // the first width x height entries of `hits`, so that a caller can count block after block
    // into one buffer; throws LightingError if it holds fewer.
    void countHits(const HeightMapView& map, int width, int height,
                   std::span<std::int32_t> hits) const;

    RowKernel kernel() const { return kernel_; }

private:
    void checkMap(const HeightMapView& map) const;
    // checkMap, then throws for an empty area or one larger than the map.
    void checkCount(const HeightMapView& map, int width, int height) const;

    DerivedValues derived_;
    int bitsPerSample_;
    RowKernel kernel_;
    kernels::RowTables tables_;
};

} // namespace raylight
