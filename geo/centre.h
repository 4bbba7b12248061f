#pragma once

#include "geo/heightreader.h"

namespace raylight::geo {

// A place in degrees on WGS 84: longitude east positive, latitude north positive.
struct LonLat {
    double longitude = 0;
    double latitude = 0;
};

// The centre of the map's area (the middle of its geotransform's extent) on WGS 84, through
// GDAL's transformation from the map's reference system. GeoError "PATH: ..." when the map has
// no geotransform or no reference system, or the centre cannot be transformed.
LonLat centreLonLat(const std::string& path, const MapInfo& info);

} // namespace raylight::geo
