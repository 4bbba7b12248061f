#include "geo/cellsize.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace raylight::geo {
namespace {

constexpr double degree = std::numbers::pi / 180;

// The radii in the other common arrangement, from both semi-axes: N = a² / √(a² cos²φ +
// b² sin²φ) and M = a² b² / (a² cos²φ + b² sin²φ)^(3/2), with WGS 84's published semi-minor
// axis b = 6356752.3142 m instead of one derived from the flattening.
EllipsoidRadii radiiFromAxes(double latitude) {
    const double a = 6378137.0;
    const double b = 6356752.314245;
    const double c = std::cos(latitude * degree);
    const double s = std::sin(latitude * degree);
    const double q = a * a * c * c + b * b * s * s;
    return {a * a * b * b / (q * std::sqrt(q)), a * a / std::sqrt(q)};
}

TEST(CellSize, TheRadiiAgreeWithTheSemiAxisArrangement) {
    for (const double latitude : {0.0, 10.0, 30.0, 45.0, -45.0, 60.0, 80.0, 89.9, 90.0}) {
        SCOPED_TRACE(latitude);
        const EllipsoidRadii ours = wgs84Radii(latitude);
        const EllipsoidRadii theirs = radiiFromAxes(latitude);
        EXPECT_NEAR(ours.meridional, theirs.meridional, 1e-9 * theirs.meridional);
        EXPECT_NEAR(ours.primeVertical, theirs.primeVertical, 1e-9 * theirs.primeVertical);
    }
}

// The length of one degree on WGS 84 from the cosine series that geodesy references print
// (to about a centimetre), not from the radii: along the meridian and along the parallel.
double meridianDegree(double latitude) {
    const double r = latitude * degree;
    return 111132.92 - 559.82 * std::cos(2 * r) + 1.175 * std::cos(4 * r) -
           0.0023 * std::cos(6 * r);
}
double parallelDegree(double latitude) {
    const double r = latitude * degree;
    return 111412.84 * std::cos(r) - 93.5 * std::cos(3 * r) + 0.118 * std::cos(5 * r);
}

TEST(CellSize, ADegreeCellMatchesTheSeriesForTheLengthOfADegree) {
    const GeoTransform oneDegree{0, 1, 0, 0, 0, -1};
    for (const double latitude : {0.0, 15.0, 30.0, 45.0, -45.0, 60.0, -75.0, 89.0}) {
        SCOPED_TRACE(latitude);
        const CellSize cell = geographicCellSize(oneDegree, degree, latitude);
        EXPECT_NEAR(cell.x, parallelDegree(latitude), 0.1);
        EXPECT_NEAR(cell.y, meridianDegree(latitude), 0.1);
    }
    // The poles' parallels have no length.
    EXPECT_NEAR(geographicCellSize(oneDegree, degree, 90).x, 0, 1e-9);
}

TEST(CellSize, StepsAreMeasuredAlongTheirOwnDirectionAndUnits) {
    // 3" cells at 45°: x follows the parallel, y the meridian; a grad is 0.9 degrees.
    const GeoTransform t{14, 1.0 / 1200, 0, 46, 0, -1.0 / 1200};
    const EllipsoidRadii r = radiiFromAxes(45);
    const CellSize cell = geographicCellSize(t, degree, 45);
    EXPECT_NEAR(cell.x, r.primeVertical * std::cos(45 * degree) * degree / 1200, 1e-9);
    EXPECT_NEAR(cell.y, r.meridional * degree / 1200, 1e-9);
    const CellSize grads = geographicCellSize(t, 0.9 * degree, 45);
    EXPECT_NEAR(grads.x, 0.9 * cell.x, 1e-9);
    // A rotated grid: the column step goes one cell east and one north.
    const GeoTransform turned{14, 1.0 / 1200, 0, 46, 1.0 / 1200, -1.0 / 1200};
    EXPECT_NEAR(geographicCellSize(turned, degree, 45).x, std::hypot(cell.x, cell.y), 1e-9);
    // The centre of 4 x 4 one-degree cells below latitude 46, and the same in grads.
    EXPECT_DOUBLE_EQ(centreLatitude({0, 1, 0, 46, 0, -1}, degree, 4, 4), 44);
    EXPECT_DOUBLE_EQ(centreLatitude({0, 1, 0, 50, 0, -1}, 0.9 * degree, 4, 4), 43.2);
}

} // namespace
} // namespace raylight::geo
