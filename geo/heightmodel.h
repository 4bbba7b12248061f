#pragma once

#include "geo/heightreader.h"

#include <optional>

namespace raylight::geo {

// How a map's heights are read: as today's grey levels of 8 or 16 bits (a pixel height set by
// Hmax), or in metres with the cell size along the rows.
enum class HeightModel { Grey8, Grey16, Metres };

struct ModelChoice {
    HeightModel model = HeightModel::Metres;
    double cellSize = 1; // Metres only: a cell's width along the rows, in the heights' unit
};

// The one rule that the command line and the window share. A map with a geotransform is in
// metres unless Hmax is given; otherwise Byte and UInt16 bands are grey levels as in a PNG map,
// and any other band is in metres with cells one height unit wide (or `scale` units, as
// gdaldem's -s), since a grey scale has no meaning for it. Throws GeoError when Hmax is given
// for a band that is neither Byte nor UInt16.
ModelChoice chooseHeightModel(const std::string& path, const MapInfo& info, bool hmaxGiven,
                              std::optional<double> scale);

} // namespace raylight::geo
