#include "sun/sunposition.h"

#include "sun/sunerror.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <numbers>

namespace raylight::sun {
namespace {

// The equations of NOAA's solar calculator (Global Monitoring Laboratory), which take the
// low-accuracy solar coordinates of Meeus, Astronomical Algorithms (2nd ed., 1998), ch. 25,
// the equation of time of ch. 28 (after Smart), and the calculator's fit of the refraction in
// the standard atmosphere (10 °C, 1010 hPa) from the true altitude. Universal time
// stands for terrestrial time: the minute or so between them moves the sun by a thousandth of
// a degree.

constexpr double degree = std::numbers::pi / 180;

double sinDeg(double a) {
    return std::sin(a * degree);
}
double cosDeg(double a) {
    return std::cos(a * degree);
}
double tanDeg(double a) {
    return std::tan(a * degree);
}

// Refraction in degrees for a sun at the true altitude `e`.
double refraction(double e) {
    if (e > 85)
        return 0;
    double arcSeconds = 0;
    if (e > 5) {
        const double t = tanDeg(e);
        arcSeconds = 58.1 / t - 0.07 / (t * t * t) + 0.000086 / (t * t * t * t * t);
    } else if (e > -0.575) {
        arcSeconds = 1735 + e * (-518.2 + e * (103.4 + e * (-12.79 + e * 0.711)));
    } else {
        arcSeconds = -20.774 / tanDeg(e);
    }
    return arcSeconds / 3600;
}

struct SolarCoordinates {
    double declination;    // degrees
    double equationOfTime; // minutes of time, apparent minus mean solar time
};

SolarCoordinates solarCoordinates(double julianCenturies) {
    const double t = julianCenturies;
    const double meanLongitude = std::fmod(280.46646 + t * (36000.76983 + t * 0.0003032), 360.0);
    const double meanAnomaly = 357.52911 + t * (35999.05029 - t * 0.0001537);
    const double eccentricity = 0.016708634 - t * (0.000042037 + t * 0.0000001267);
    const double centre = sinDeg(meanAnomaly) * (1.914602 - t * (0.004817 + t * 0.000014)) +
                          sinDeg(2 * meanAnomaly) * (0.019993 - t * 0.000101) +
                          sinDeg(3 * meanAnomaly) * 0.000289;
    const double node = 125.04 - 1934.136 * t;
    const double apparentLongitude = meanLongitude + centre - 0.00569 - 0.00478 * sinDeg(node);
    const double meanObliquity =
        23 + (26 + (21.448 - t * (46.815 + t * (0.00059 - t * 0.001813))) / 60) / 60;
    const double obliquity = meanObliquity + 0.00256 * cosDeg(node);

    const double declination = std::asin(sinDeg(obliquity) * sinDeg(apparentLongitude)) / degree;
    const double y = tanDeg(obliquity / 2) * tanDeg(obliquity / 2);
    const double l2 = 2 * meanLongitude * degree;
    const double m = meanAnomaly * degree;
    const double e = eccentricity;
    const double equation = y * std::sin(l2) - 2 * e * std::sin(m) +
                            4 * e * y * std::sin(m) * std::cos(l2) -
                            0.5 * y * y * std::sin(2 * l2) - 1.25 * e * e * std::sin(2 * m);
    return {declination, 4 * equation / degree};
}

std::string fourDecimals(double value) {
    std::array<char, 64> buffer{};
    const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value,
                                      std::chars_format::fixed, 4);
    return std::string(buffer.data(), result.ptr);
}

} // namespace

std::string positionText(const SunPosition& position) {
    std::string azimuth = fourDecimals(position.azimuth);
    if (azimuth == "360.0000")
        azimuth = "0.0000";
    return "azimuth " + azimuth + ", altitude " + fourDecimals(position.altitude);
}

Place checkedPlace(double latitude, double longitude) {
    // Written so that NaN fails too.
    if (!(std::abs(latitude) <= 90))
        throw SunError("latitude is not within -90 to 90");
    if (!(std::abs(longitude) <= 180))
        throw SunError("longitude is not within -180 to 180");
    return {latitude, longitude};
}

SunPosition sunPosition(std::chrono::sys_seconds time, Place place) {
    using namespace std::chrono;
    // 2000-01-01 12:00 UTC, the epoch J2000.0 of the formulas.
    constexpr sys_seconds j2000 = sys_days(year{2000} / January / 1) + hours(12);
    const double daysFromJ2000 = duration<double, days::period>(time - j2000).count();
    const SolarCoordinates sun = solarCoordinates(daysFromJ2000 / 36525);

    const sys_days midnight = floor<days>(time);
    const double minutesOfDay = duration<double, minutes::period>(time - midnight).count();
    const double trueSolarMinutes = minutesOfDay + sun.equationOfTime + 4 * place.longitude;
    const double hourAngle = trueSolarMinutes / 4 - 180;

    const double phi = place.latitude;
    const double delta = sun.declination;
    const double sinAltitude =
        sinDeg(phi) * sinDeg(delta) + cosDeg(phi) * cosDeg(delta) * cosDeg(hourAngle);
    const double altitude = std::asin(std::clamp(sinAltitude, -1.0, 1.0)) / degree;
    // Measured from the south westward, then turned to clockwise from the north.
    const double fromSouth = std::atan2(sinDeg(hourAngle), cosDeg(hourAngle) * sinDeg(phi) -
                                                               tanDeg(delta) * cosDeg(phi)) /
                             degree;
    double azimuth = std::fmod(fromSouth + 180, 360.0);
    if (azimuth < 0)
        azimuth += 360;
    return {azimuth, altitude + refraction(altitude), altitude};
}

} // namespace raylight::sun
