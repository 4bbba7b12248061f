#pragma once

#include "lighting/lighting.h"

#include <cstdint>
#include <vector>

namespace raylight::oracle {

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
