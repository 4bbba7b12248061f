#pragma once

#include <array>
#include <optional>
#include <string>

namespace raylight::geo {

// GDAL's affine geotransform: x = t[0] + col * t[1] + row * t[2], y = t[3] + col * t[4] +
// row * t[5], for the corner of the cell (col, row).
using GeoTransform = std::array<double, 6>;

// Where a raster lies: what a product copies from its map.
struct GeoReference {
    std::optional<GeoTransform> transform;
    std::string wkt; // the reference system, empty when the map has none

    bool empty() const { return !transform && wkt.empty(); }
};

} // namespace raylight::geo
