#pragma once

#include "geo/georeference.h"

namespace raylight::geo {

// A cell's extent along the map's columns (x) and rows (y), in the units of its heights.
struct CellSize {
    double x = 0;
    double y = 0;
};

// Radii of curvature of the WGS 84 ellipsoid at a geodetic latitude, in metres.
struct EllipsoidRadii {
    double meridional;    // M, along the meridian
    double primeVertical; // N, across it
};
EllipsoidRadii wgs84Radii(double latitudeDegrees);

// Projected map: the geotransform's steps times the metres in one unit of the system.
CellSize projectedCellSize(const GeoTransform& transform, double metresPerUnit);

// Geographic map (x east, y north, in angular units of `radiansPerUnit`): the steps in metres
// on WGS 84 at `latitudeDegrees`, the map's centre.
CellSize geographicCellSize(const GeoTransform& transform, double radiansPerUnit,
                            double latitudeDegrees);

// The latitude in degrees of the map's centre, for a geographic map of width x height cells.
double centreLatitude(const GeoTransform& transform, double radiansPerUnit, int width, int height);

// The user's override: the geotransform's steps times `scale`, the vertical units in one
// horizontal unit (gdaldem's -s).
CellSize scaledCellSize(const GeoTransform& transform, double scale);

} // namespace raylight::geo
