#pragma once

#include <chrono>

namespace raylight::sun::test {

// An independent reckoning of the sun to check the library against: the low-precision
// formulas of the Astronomical Almanac (section C, "Sun", good to 0.01 degree in 1950-2050),
// the mean sidereal time of the US Naval Observatory's approximate formula, Saemundsson's
// refraction and the sunrise hour angle.

struct AlmanacPosition {
    double azimuth;           // clockwise from north
    double geometricAltitude; // without refraction
    double apparentAltitude;  // with Saemundsson's refraction
};

AlmanacPosition almanacPosition(std::chrono::sys_seconds time, double latitude, double longitude);

// Hours from sunrise to sunset of the sun's centre (34' of refraction at the horizon) on the
// local day `date` whose clocks run `offset` ahead of UTC: each event found from the sunrise
// hour angle with the declination of its own moment, the day taken as a whole when the sun
// stays up and as nothing when it stays down.
double almanacDayLength(std::chrono::year_month_day date, std::chrono::minutes offset,
                        double latitude, double longitude);

} // namespace raylight::sun::test
