// The map's centre on WGS 84, against values worked out without GDAL.
#include "geo/centre.h"
#include "geo/geoerror.h"
#include "tests/geo/gdalmaps.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace raylight::geo {
namespace {

MapInfo infoOf(int width, int height, const std::string& system, const GeoTransform& transform) {
    MapInfo info;
    info.width = width;
    info.height = height;
    info.reference.transform = transform;
    info.reference.wkt = system.empty() ? "" : test::wktOf(system);
    return info;
}

// The latitude on the central meridian of a UTM zone at `northing`, by the footpoint series of
// Snyder's Map Projections (USGS 1987), eq. 3-26 and 7-19, on the WGS 84 ellipsoid.
double utmFootpointLatitude(double northing) {
    const double a = 6378137.0;
    const double f = 1 / 298.257223563;
    const double e2 = f * (2 - f);
    const double m = northing / 0.9996;
    const double mu = m / (a * (1 - e2 / 4 - 3 * e2 * e2 / 64 - 5 * e2 * e2 * e2 / 256));
    const double e1 = (1 - std::sqrt(1 - e2)) / (1 + std::sqrt(1 - e2));
    const double phi = mu + (3 * e1 / 2 - 27 * std::pow(e1, 3) / 32) * std::sin(2 * mu) +
                       (21 * e1 * e1 / 16 - 55 * std::pow(e1, 4) / 32) * std::sin(4 * mu) +
                       (151 * std::pow(e1, 3) / 96) * std::sin(6 * mu) +
                       (1097 * std::pow(e1, 4) / 512) * std::sin(8 * mu);
    return phi * 180 / std::numbers::pi;
}

TEST(CentreLonLat, IsTheMiddleOfTheExtentOnWgs84) {
    // Geographic: the middle of the cells' corners, as they are.
    const LonLat degrees =
        centreLonLat("geo.tif", infoOf(37, 41, "EPSG:4326", test::degreeTransform));
    EXPECT_NEAR(degrees.longitude, 14 + 37 / 2400.0, 1e-9);
    EXPECT_NEAR(degrees.latitude, 46 - 41 / 2400.0, 1e-9);

    // UTM 33 N, centred on the zone's meridian (15 E), 4 km wide, its centre 5000 km north.
    const GeoTransform utm{500000 - 2000, 40, 0, 5000000 + 3000, 0, -40};
    const LonLat projected = centreLonLat("utm.tif", infoOf(100, 150, "EPSG:32633", utm));
    EXPECT_NEAR(projected.longitude, 15, 1e-9);
    EXPECT_NEAR(projected.latitude, utmFootpointLatitude(5000000), 1e-7);

    // South of the equator the false northing is 10000 km.
    const LonLat south =
        centreLonLat("s.tif", infoOf(10, 10, "EPSG:32733", {499800, 40, 0, 6000200, 0, -40}));
    EXPECT_NEAR(south.longitude, 15, 1e-9);
    EXPECT_NEAR(south.latitude, -utmFootpointLatitude(10000000 - 6000000), 1e-7);
}

TEST(CentreLonLat, RefusesAMapThatIsNotPlaced) {
    MapInfo noSystem = infoOf(10, 10, "", test::utmTransform);
    MapInfo noTransform = infoOf(10, 10, "EPSG:32633", test::utmTransform);
    noTransform.reference.transform.reset();
    for (const MapInfo& info : {noSystem, noTransform}) {
        try {
            centreLonLat("plain.tif", info);
            ADD_FAILURE() << "a map without a place was placed";
        } catch (const GeoError& e) {
            EXPECT_STREQ(e.what(),
                         "plain.tif: the map has no reference system to place it on the Earth");
        }
    }
}

} // namespace
} // namespace raylight::geo
