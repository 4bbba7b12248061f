#include "geo/cellsize.h"

#include <cmath>
#include <numbers>

namespace raylight::geo {
namespace {

// WGS 84 defining constants (NIMA TR8350.2, 3rd ed., table 3.1).
constexpr double semiMajorAxis = 6378137.0;
constexpr double inverseFlattening = 298.257223563;

// The lengths of a column step (t[1], t[4]) and a row step (t[2], t[5]) once x and y units are
// worth xUnit and yUnit.
CellSize stepLengths(const GeoTransform& t, double xUnit, double yUnit) {
    return {std::hypot(t[1] * xUnit, t[4] * yUnit), std::hypot(t[2] * xUnit, t[5] * yUnit)};
}

} // namespace

EllipsoidRadii wgs84Radii(double latitudeDegrees) {
    // M = a (1 - e²) / (1 - e² sin²φ)^(3/2) and N = a / (1 - e² sin²φ)^(1/2): J. P. Snyder,
    // Map Projections - A Working Manual, USGS Professional Paper 1395 (1987), eqs. 4-18 and
    // 4-20; e² = f (2 - f).
    const double f = 1.0 / inverseFlattening;
    const double e2 = f * (2.0 - f);
    const double s = std::sin(latitudeDegrees * std::numbers::pi / 180.0);
    const double w = 1.0 - e2 * s * s;
    return {semiMajorAxis * (1.0 - e2) / (w * std::sqrt(w)), semiMajorAxis / std::sqrt(w)};
}

CellSize projectedCellSize(const GeoTransform& transform, double metresPerUnit) {
    return stepLengths(transform, metresPerUnit, metresPerUnit);
}

CellSize geographicCellSize(const GeoTransform& transform, double radiansPerUnit,
                            double latitudeDegrees) {
    const EllipsoidRadii r = wgs84Radii(latitudeDegrees);
    // An arc of a parallel has radius N cos φ; one along the meridian has radius M.
    const double east = r.primeVertical * std::cos(latitudeDegrees * std::numbers::pi / 180.0);
    return stepLengths(transform, radiansPerUnit * east, radiansPerUnit * r.meridional);
}

double centreLatitude(const GeoTransform& t, double radiansPerUnit, int width, int height) {
    const double y = t[3] + t[4] * (width / 2.0) + t[5] * (height / 2.0);
    return y * radiansPerUnit * 180.0 / std::numbers::pi;
}

CellSize scaledCellSize(const GeoTransform& transform, double scale) {
    return stepLengths(transform, scale, scale);
}

} // namespace raylight::geo
