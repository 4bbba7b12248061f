/*
 * Computes the sun's place in the sky and the length of the day from short closed formulas, as a
 * reference for the library's tests. A moment becomes days from J2000, these give the sun's
 * equatorial coordinates and the sidereal time, and the hour angle ties both to a longitude. The
 * position turns that into azimuth and altitude; the day length solves for the moments when the
 * hour angle matches sunrise and sunset. Interfaces use degrees, and rad converts around each
 * trigonometric call.
 */
#include "tests/sun/almanac.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace raylight::sun::test {
namespace {

constexpr double rad = std::numbers::pi / 180;

struct Equatorial {
    double rightAscension; // degrees
    double declination;    // degrees
    double siderealTime;   // Greenwich mean sidereal time, degrees
};

// `n`: days from 2000-01-01 12:00 UT.
Equatorial equatorial(double n) {
    const double meanLongitude = 280.460 + 0.9856474 * n;
    const double anomaly = (357.528 + 0.9856003 * n) * rad;
    const double lambda =
        (meanLongitude + 1.915 * std::sin(anomaly) + 0.020 * std::sin(2 * anomaly)) * rad;
    const double epsilon = (23.439 - 0.0000004 * n) * rad;
    // atan2 keeps the quadrant that a plain arctangent would lose. The sidereal time is turned
    // from hours into degrees and grows without limit; hourAngle wraps it.
    return {std::atan2(std::cos(epsilon) * std::sin(lambda), std::cos(lambda)) / rad,
            std::asin(std::sin(epsilon) * std::sin(lambda)) / rad,
            15 * (18.697374558 + 24.06570982441908 * n)};
}

double daysFromJ2000(std::chrono::sys_seconds time) {
    using namespace std::chrono;
    const sys_seconds epoch = sys_days(year{2000} / January / 1) + hours(12);
    return duration<double, days::period>(time - epoch).count();
}

// Into (-180, 180].
double wrapped(double degrees) {
    // 190 becomes -170 and -180 becomes 180, while 180 stays.
    return degrees - 360 * std::ceil((degrees - 180) / 360);
}

double hourAngle(const Equatorial& sun, double longitude) {
    return wrapped(sun.siderealTime + longitude - sun.rightAscension);
}

} // namespace

AlmanacPosition almanacPosition(std::chrono::sys_seconds time, double latitude, double longitude) {
    const Equatorial sun = equatorial(daysFromJ2000(time));
    const double h = hourAngle(sun, longitude) * rad;
    const double d = sun.declination * rad;
    const double phi = latitude * rad;
    const double altitude =
        std::asin(std::sin(phi) * std::sin(d) + std::cos(phi) * std::cos(d) * std::cos(h)) / rad;
    // East is +y, north is +x in the horizon plane.
    const double north = std::sin(d) * std::cos(phi) - std::cos(d) * std::cos(h) * std::sin(phi);
    // The minus sign puts the afternoon sun, with its positive hour angle, in the west.
    const double east = -std::cos(d) * std::sin(h);
    double azimuth = std::atan2(east, north) / rad;
    if (azimuth < 0)
        azimuth += 360;
    const double refractionMinutes = 1.02 / std::tan((altitude + 10.3 / (altitude + 5.11)) * rad);
    return {azimuth, altitude, altitude + refractionMinutes / 60};
}

double almanacDayLength(std::chrono::year_month_day date, std::chrono::minutes offset,
                        double latitude, double longitude) {
    using namespace std::chrono;
    const double horizon = -34.0 / 60;
    const double phi = latitude * rad;
    // Noon by the local clock: with an offset of 2 h it is 10:00 UT.
    const double noon = daysFromJ2000(sys_days(date) + hours(12) - offset);
    // cos H0 at moment n; beyond [-1, 1] the sun does not cross the horizon.
    const auto cosRiseAngle = [&](double n) {
        const double d = equatorial(n).declination * rad;
        return (std::sin(horizon * rad) - std::sin(phi) * std::sin(d)) /
               (std::cos(phi) * std::cos(d));
    };
    const double atNoon = cosRiseAngle(noon);
    if (atNoon < -1)
        return 24;
    if (atNoon > 1)
        return 0;
    // side -1 for the rise, +1 for the set: walk from noon to where the hour angle is side * H0.
    const auto event = [&](int side) {
        double n = noon;
        for (int i = 0; i < 20; ++i) {
            // The declination drifts as n moves, so near the polar limits the cosine can leave
            // [-1, 1] although it was inside at noon; acos would then give NaN.
            const double riseAngle = std::acos(std::clamp(cosRiseAngle(n), -1.0, 1.0)) / rad;
            const double error = wrapped(side * riseAngle - hourAngle(equatorial(n), longitude));
            // Divides by the degrees the sidereal time gains in a day, 15 * 24.0657..., to turn
            // the angle error into days.
            n += error / 360.98564736629;
        }
        return n;
    };
    return (event(1) - event(-1)) * 24;
}

} // namespace raylight::sun::test
