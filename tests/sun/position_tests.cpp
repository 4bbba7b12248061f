#include "sun/sunposition.h"
#include "tests/sun/almanac.h"

#include "common/splitmix.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace raylight::sun {
namespace {

using namespace std::chrono;

constexpr double rad = std::numbers::pi / 180;

// Angle in degrees between two directions given as azimuth and altitude: no wrap at north and
// no false alarm for the azimuth of a sun near the zenith.
double separation(double az1, double alt1, double az2, double alt2) {
    const double c = std::sin(alt1 * rad) * std::sin(alt2 * rad) +
                     std::cos(alt1 * rad) * std::cos(alt2 * rad) * std::cos((az1 - az2) * rad);
    return std::acos(std::clamp(c, -1.0, 1.0)) / rad;
}

struct Worst {
    double direction = 0;
    double apparent = 0;
};

// Random instants, places within 66 degrees of the equator, compared with the almanac.
Worst worstAgainstAlmanac(std::uint64_t seed, int count, sys_days first, sys_days last) {
    SplitMix64 random(seed);
    Worst worst;
    const double span = duration<double>(last - first).count();
    for (int i = 0; i < count; ++i) {
        const sys_seconds time = first + seconds(static_cast<long long>(random.unit() * span));
        const double latitude = -66 + 132 * random.unit();
        const double longitude = -180 + 360 * random.unit();
        const SunPosition sun = sunPosition(time, {latitude, longitude});
        const test::AlmanacPosition ref = test::almanacPosition(time, latitude, longitude);
        SCOPED_TRACE(testing::Message() << duration_cast<seconds>(time.time_since_epoch()).count()
                                        << " s at " << latitude << ", " << longitude);
        EXPECT_GE(sun.azimuth, 0);
        EXPECT_LT(sun.azimuth, 360);
        worst.direction = std::max(worst.direction, separation(sun.azimuth, sun.geometricAltitude,
                                                               ref.azimuth, ref.geometricAltitude));
        // Refraction is known well only with the sun above the horizon.
        if (ref.geometricAltitude > 0)
            worst.apparent =
                std::max(worst.apparent, std::abs(sun.altitude - ref.apparentAltitude));
        EXPECT_EQ(sun.isUp(), sun.altitude > 0);
    }
    return worst;
}

TEST(SunPosition, AgreesWithTheAlmanacAtAnyHourAndPlace) {
    // The almanac's own error is 0.01 degree over these years.
    const Worst worst =
        worstAgainstAlmanac(16, 20000, sys_days(1950y / 1 / 1), sys_days(2050y / 1 / 1));
    EXPECT_LT(worst.direction, 0.04);
    EXPECT_LT(worst.apparent, 0.04);
    RecordProperty("worst_direction", std::to_string(worst.direction));
    RecordProperty("worst_apparent_altitude", std::to_string(worst.apparent));
}

TEST(SunPosition, AgreesWithTheAlmanacAtTheEndsOfTheYearsTaken) {
    // The almanac's terms are fitted to 1950-2050 but still agree to 0.02 degree here.
    for (const auto& [first, last] :
         {std::pair{1800y / 1 / 1, 1810y / 1 / 1}, std::pair{2190y / 1 / 1, 2201y / 1 / 1}}) {
        const Worst worst = worstAgainstAlmanac(66, 3000, sys_days(first), sys_days(last));
        EXPECT_LT(worst.direction, 0.04) << int(first.year());
        EXPECT_LT(worst.apparent, 0.04) << int(first.year());
    }
}

// The worked example of NREL's Solar Position Algorithm report (Reda and Andreas, 2004):
// topocentric zenith 50.11162, azimuth 194.34024, for 820 hPa and 11 C at 1830 m. Standard
// refraction and the geocentric view shift the altitude by less than 0.01 degree.
TEST(SunPosition, MatchesThePublishedWorkedExample) {
    const sys_seconds time = sys_days(2003y / October / 17) + 19h + 30min + 30s;
    const SunPosition sun = sunPosition(time, {39.742476, -105.1786});
    EXPECT_NEAR(sun.altitude, 90 - 50.11162, 0.02);
    EXPECT_NEAR(sun.azimuth, 194.34024, 0.02);
}

struct NoonCase {
    double latitude;
    double noonAltitude; // geometric
    double noonAzimuth;
};

// The highest sun of the day along one meridian: the best minute, then the best second near it
// (near the zenith the altitude falls by 0.004 degree a second).
SunPosition highestSun(sys_days day, double latitude, double longitude) {
    const Place place{latitude, longitude};
    const auto best = [&](sys_seconds from, sys_seconds to, seconds step) {
        sys_seconds bestTime = from;
        for (sys_seconds t = from; t < to; t += step)
            if (sunPosition(t, place).geometricAltitude >
                sunPosition(bestTime, place).geometricAltitude)
                bestTime = t;
        return bestTime;
    };
    const sys_seconds minute = best(day, day + days(1), 1min);
    return sunPosition(best(minute - 2min, minute + 2min, 1s), place);
}

TEST(SunPosition, NoonAtTheEquinoxAndTheSolsticeStandsWhereTheDeclinationSays) {
    // 2026's March equinox falls at 14:46 UT, when it is noon near 40 W: the declination is 0.
    for (const NoonCase& c : {NoonCase{0, 90, -1}, NoonCase{30, 60, 180}, NoonCase{-45, 45, 0},
                              NoonCase{60, 30, 180}, NoonCase{-66, 24, 0}}) {
        const SunPosition sun = highestSun(sys_days(2026y / March / 20), c.latitude, -40);
        EXPECT_NEAR(sun.geometricAltitude, c.noonAltitude, 0.01) << c.latitude;
        if (c.noonAzimuth >= 0) {
            EXPECT_NEAR(std::remainder(sun.azimuth - c.noonAzimuth, 360.0), 0, 0.5) << c.latitude;
        }
    }
    // At the June solstice (08:24 UT) the declination is the obliquity, 23.436 in 2026; it
    // moves by less than 0.001 degree in the hours to noon at Greenwich.
    constexpr double obliquity = 23.436;
    for (const NoonCase& c :
         {NoonCase{0, 90 - obliquity, 0}, NoonCase{obliquity, 90, -1},
          NoonCase{51.48, 90 - 51.48 + obliquity, 180}, NoonCase{-33.9, 90 - 33.9 - obliquity, 0},
          NoonCase{66, 90 - 66 + obliquity, 180}}) {
        const SunPosition sun = highestSun(sys_days(2026y / June / 21), c.latitude, 0);
        EXPECT_NEAR(sun.geometricAltitude, c.noonAltitude, 0.01) << c.latitude;
        if (c.noonAzimuth >= 0) {
            EXPECT_NEAR(std::remainder(sun.azimuth - c.noonAzimuth, 360.0), 0, 0.5) << c.latitude;
        }
    }
}

TEST(SunPosition, RefractionLiftsTheSunMostAtTheHorizon) {
    // Paris on the June solstice: night at midnight, a sun risen just before it is geometrically
    // up, and nothing added near the zenith.
    const Place paris{48.85, 2.35};
    const SunPosition night = sunPosition(sys_days(2026y / June / 20) + 22h, paris);
    EXPECT_LT(night.altitude, -10);
    EXPECT_FALSE(night.isUp());

    // Sunrise is near 03:47 UT: find the first minute when the sun appears up.
    sys_seconds time = sys_days(2026y / June / 21) + 3h + 30min;
    while (!sunPosition(time, paris).isUp())
        time += 1min;
    const SunPosition sunrise = sunPosition(time, paris);
    EXPECT_LT(sunrise.geometricAltitude, -0.4);
    EXPECT_NEAR(sunrise.altitude - sunrise.geometricAltitude, 34.0 / 60, 0.05);

    const SunPosition quito = sunPosition(sys_days(2026y / March / 20) + 17h + 21min, {0, -78.5});
    EXPECT_GT(quito.altitude, 89.5);
    EXPECT_LT(quito.altitude - quito.geometricAltitude, 0.001);
}

TEST(SunPosition, TextHasFourDecimalsAndAnAzimuthBelow360) {
    const std::pair<SunPosition, const char*> cases[] = {
        {{135.25, 45, 44.99}, "azimuth 135.2500, altitude 45.0000"},
        {{0.00004, -3, -3}, "azimuth 0.0000, altitude -3.0000"},
        {{359.99996, 0.123456, 0}, "azimuth 0.0000, altitude 0.1235"},
        {{359.99994, 89.99996, 89.99996}, "azimuth 359.9999, altitude 90.0000"},
        {{270, -0.00001, -0.5}, "azimuth 270.0000, altitude -0.0000"},
    };
    for (const auto& [position, text] : cases)
        EXPECT_EQ(positionText(position), text);
}

} // namespace
} // namespace raylight::sun
