/*
 * Turns the middle of a raster into longitude and latitude: the geotransform carries half the
 * width and height to map coordinates, then an OGR transformation takes that one point to EPSG
 * 4326. A step that fails throws a GeoError naming the path, with GDAL's own text where it left
 * one.
 */
#include "geo/centre.h"

#include "geo/gdalsession.h"
#include "geo/geoerror.h"

#include <ogr_spatialref.h>

#include <cmath>
#include <memory>

namespace raylight::geo {

LonLat centreLonLat(const std::string& path, const MapInfo& info) {
    if (!info.reference.transform || info.reference.wkt.empty())
        throw geoError(path, "the map has no reference system to place it on the Earth");
    const GeoTransform& t = *info.reference.transform;
    // Halves are kept: 5 columns give 2.5, the middle of the third cell, so with t[0] = 100, t[1]
    // = 10 and t[2] = 0 x is 125.
    const double column = info.width / 2.0;
    const double row = info.height / 2.0;
    double x = t[0] + column * t[1] + row * t[2];
    double y = t[3] + column * t[4] + row * t[5];

    prepareGdal();
    GdalErrors errors;
    OGRSpatialReference source;
    OGRSpatialReference wgs84;
    if (source.importFromWkt(info.reference.wkt.c_str()) != OGRERR_NONE ||
        wgs84.importFromEPSG(4326) != OGRERR_NONE)
        throw geoError(path, errors.fault("the map's reference system cannot be read"));
    // Longitude first, whatever order the authority gives its axes.
    source.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
    wgs84.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
    const auto destroy = [](OGRCoordinateTransformation* t) {
        OGRCoordinateTransformation::DestroyCT(t);
    };
    const std::unique_ptr<OGRCoordinateTransformation, decltype(destroy)> transform(
        OGRCreateCoordinateTransformation(&source, &wgs84), destroy);
    // Transform overwrites x and y in place, and the numbers are checked as well as the result so
    // that no infinity or NaN is returned as a place.
    if (!transform || !transform->Transform(1, &x, &y) || !std::isfinite(x) || !std::isfinite(y))
        throw geoError(path, errors.fault("the map's centre cannot be placed on WGS 84"));
    return {x, y};
}

} // namespace raylight::geo
