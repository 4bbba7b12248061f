#pragma once

#include "lighting/azimuth.h"

#include <cstdint>
#include <vector>

namespace raylight::oracle {

// Walks every line of the azimuth cell by cell from where it enters the map and casts each of its
// rays one by one, as the reference procedure casts a row's. Hit counts of a width x height area
// of the map, row by row from the top. Only for tests: its cost grows with the rays and the lines.
std::vector<std::int32_t> literalAzimuthHits(const HeightMapView& map, int width, int height,
                                             const LightingParams& params,
                                             const AzimuthLines& lines);

// The same as a light raster: filled with the shadow, then the increment added per hit, byte by
// byte with saturation.
void literalAzimuthLight(const HeightMapView& map, const LightRasterView& light,
                         const LightingParams& params, const AzimuthLines& lines);

// The cells of every line in walking order, the lines from the one that enters last across the
// side edge to the one that enters at the far corner.
std::vector<std::vector<Cell>> linesOf(const AzimuthLines& lines, int width, int height);

} // namespace raylight::oracle
