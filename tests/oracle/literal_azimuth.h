#pragma once

#include "lighting/azimuth.h"
#include "lighting/metric.h"

#include <cstdint>
#include <span>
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

// Heights in metres, width x height row by row from the top (NaN for NoData), lit line by line:
// each line's heights in walking order go through the literal metric loop, with a cell as long
// as a step's ground and the rays' ceiling at the same height. Hit counts, row by row.
std::vector<std::int32_t> literalMetricAzimuthHits(std::span<const double> heights, int width,
                                                   int height, const MetricParams& params,
                                                   const AzimuthLines& lines);
// The same as light words: the colour of the hits, 0 (alpha 0) for NoData.
std::vector<std::uint32_t> literalMetricAzimuthLight(std::span<const double> heights, int width,
                                                     int height, const MetricParams& params,
                                                     const AzimuthLines& lines);

// The cells of every line in walking order, the lines from the one that enters last across the
// side edge to the one that enters at the far corner.
std::vector<std::vector<Cell>> linesOf(const AzimuthLines& lines, int width, int height);

} // namespace raylight::oracle
