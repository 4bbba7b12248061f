#pragma once

#include <chrono>
#include <string>

namespace raylight::sun {

// A place on the Earth in degrees: latitude north positive, longitude east positive.
struct Place {
    double latitude = 0;
    double longitude = 0;
};

// Throws SunError unless the latitude is within [-90, 90] and the longitude within
// [-180, 180], for places that come from a map's reference system rather than from a text.
Place checkedPlace(double latitude, double longitude);

// Where the sun appears, in degrees: azimuth clockwise from north in [0, 360), altitude above
// the horizon with the standard atmosphere's refraction, and the altitude without it.
struct SunPosition {
    double azimuth = 0;
    double altitude = 0;
    double geometricAltitude = 0;

    // A sun on or below the horizon lights nothing.
    bool isUp() const { return altitude > 0; }
};

// The sun's apparent position seen from `place` at `time`, for the centre of the disc.
SunPosition sunPosition(std::chrono::sys_seconds time, Place place);

// "azimuth 135.2500, altitude -3.0000": four decimals, a full stop whatever the locale, and an
// azimuth that rounds up to 360 written as 0.
std::string positionText(const SunPosition& position);

} // namespace raylight::sun
