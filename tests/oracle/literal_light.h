#pragma once

#include "lighting/lighting.h"

#include <cstdint>
#include <vector>

namespace raylight::oracle {

// RayStep, RayCeiling and the shadow by the reference procedure; a ray that crosses stepLength
// cells of ground per step descends that many times as far, before the rounding.
struct LiteralValues {
    std::int32_t rayStep;
    std::int32_t rayCeiling;
    std::uint8_t shadow[4];
};
LiteralValues literalValues(const LightingParams& params, double stepLength = 1.0);

// Whether the sample at (x, y) reaches height h, in the reference procedure's arithmetic.
bool literalReaches(const HeightMapView& map, int x, int y, std::int32_t h);

// Casts every ray one by one, column by column, exactly as the reference procedure does; a
// 16-bit sample s reaches height h where s * 65280 >= h * 65535.
// Only for tests and benchmarks: its cost grows with the number of rays.
void literalLight(const HeightMapView& map, const LightRasterView& light,
                  const LightingParams& params, ProgressSink* progress = nullptr);

// Hit counts of the literal loop, row by row over width x height.
std::vector<std::int32_t> literalHits(const HeightMapView& map, int width, int height,
                                      const LightingParams& params);

// Literal loop over rows [firstRow, firstRow + rows) only, for timing the extremes.
void literalRows(const HeightMapView& map, const LightRasterView& light,
                 const LightingParams& params, int firstRow, int rows);

} // namespace raylight::oracle
