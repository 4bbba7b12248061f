/*
 * Checks the list of sun positions that sunDay makes for one local day, cut into steps of a given
 * number of minutes. The hours of the positions are added up and compared with the day length from
 * the independent almanac, over many places, in polar day and night and across time zones. Single
 * positions are compared with sunPosition at the same instant, and invalid steps and dates must
 * throw.
 */
#include "sun/sunday.h"
#include "sun/sunerror.h"
#include "tests/sun/almanac.h"

#include <gtest/gtest.h>

#include <numeric>

namespace raylight::sun {
namespace {

using namespace std::chrono;

// Prints the raw fields without checking them, so it also serves for the impossible dates in the
// last test.
std::string dateText(year_month_day d) {
    return std::to_string(int(d.year())) + "-" + std::to_string(unsigned(d.month())) + "-" +
           std::to_string(unsigned(d.day()));
}

// The start value 0.0 makes accumulate add in double; a plain 0 would cut each partial sum to an
// integer.
double sunHours(const std::vector<DayPosition>& positions) {
    return std::accumulate(positions.begin(), positions.end(), 0.0,
                           [](double sum, const DayPosition& p) { return sum + p.hours; });
}

struct DayCase {
    year_month_day date;
    double latitude;
    // Positive to the east, in degrees, as in the almanac.
    double longitude;
    // How far the local clock runs ahead of UTC, negative in the west.
    minutes offset;
};

// Places and days where sunrise and sunset both fall inside the local day.
const DayCase dayCases[] = {
    {2026y / March / 20, 0, -78.5, -5h},       {2026y / June / 21, 0, 32.6, 3h},
    {2026y / June / 21, 30, 31.2, 2h},         {2026y / December / 21, 30, 31.2, 2h},
    {2026y / June / 21, 48.85, 2.35, 2h},      {2026y / December / 21, 48.85, 2.35, 1h},
    {2026y / September / 23, 48.85, 2.35, 2h}, {2026y / February / 3, -33.9, 18.4, 2h},
    {2026y / June / 21, -33.9, 151.2, 10h},    {2026y / June / 21, 60.17, 24.94, 3h},
    {2026y / December / 21, 60.17, 24.94, 2h}, {2026y / June / 21, -60, -45, -3h},
    {2026y / December / 21, -60, -45, -3h},    {2026y / June / 1, 65, -18, 0h},
    {2026y / November / 15, 64.1, -21.9, 0h},  {2031y / April / 12, -45.9, 170.5, 12h},
    {1987y / July / 30, 40.7, -74, -4h},       {2026y / March / 20, 66.5, 25.7, 2h},
    {2026y / June / 21, 19.4, -99.1, -6h},     {2026y / August / 9, 35.7, 139.7, 9h},
};

// A step counts in full if the sun is up at its middle, so sunrise and sunset can each be off by
// half a step, together by one. For 30 minutes the tolerance is 30.5 / 60, about 0.51 hours.
TEST(SunDay, SunHoursOnAFlatMapAreTheDayLengthToWithinOneStep) {
    for (const DayCase& c : dayCases) {
        const double expected = test::almanacDayLength(c.date, c.offset, c.latitude, c.longitude);
        for (int step : {1, 7, 10, 30}) {
            const auto positions = sunDay(c.date, c.offset, {c.latitude, c.longitude}, step);
            // The almanac's sunrise and sunset are good to about half a minute.
            EXPECT_NEAR(sunHours(positions), expected, (step + 0.5) / 60.0)
                << c.latitude << ", " << c.longitude << " on " << dateText(c.date) << " by "
                << step;
        }
    }
}

TEST(SunDay, PositionsAreTheMiddlesOfTheStepsWithTheSunUp) {
    // Picked by its place in the table, 21 June at 48.85 N with an offset of 2 h; inserting a row
    // before it would change the case and break the azimuth limits below.
    const DayCase paris = dayCases[4];
    // Local midnight as a UTC instant, here 22:00 on 20 June.
    const sys_seconds midnight = sys_days(paris.date) - paris.offset;
    const auto positions = sunDay(paris.date, paris.offset, {paris.latitude, paris.longitude}, 10);
    ASSERT_FALSE(positions.empty());
    for (std::size_t i = 0; i < positions.size(); ++i) {
        const DayPosition& p = positions[i];
        EXPECT_EQ((p.time - midnight) % 10min, 5min);
        EXPECT_GT(p.position.altitude, 0);
        // Exact equality holds because 10 divides 1440, so the day has no shortened last step.
        EXPECT_EQ(p.hours, 10.0 / 60);
        if (i > 0) {
            EXPECT_EQ(p.time - positions[i - 1].time, 10min) << "a gap in a single day";
        }
        const SunPosition direct = sunPosition(p.time, {paris.latitude, paris.longitude});
        EXPECT_EQ(p.position.azimuth, direct.azimuth);
        EXPECT_EQ(p.position.altitude, direct.altitude);
    }
    // Morning sun from the north-east, evening sun from the north-west.
    EXPECT_LT(positions.front().position.azimuth, 60);
    EXPECT_GT(positions.back().position.azimuth, 300);
}

TEST(SunDay, PolarDayIsTheWholeDayAndPolarNightIsNothing) {
    struct Polar {
        year_month_day date;
        double latitude;
        minutes offset;
        bool sunUp;
    };
    const Polar cases[] = {
        {2026y / June / 21, 78.22, 2h, true},       {2026y / December / 21, 78.22, 1h, false},
        {2026y / December / 21, -77.85, 13h, true}, {2026y / June / 21, -77.85, 12h, false},
        {2026y / June / 21, 90, 0h, true},          {2026y / March / 30, 90, 0h, true},
        {2026y / January / 10, -90, 0h, true},      {2026y / July / 1, 70, 1h, true},
    };
    // The longitude is 15 throughout.
    for (const Polar& c : cases) {
        EXPECT_EQ(test::almanacDayLength(c.date, c.offset, c.latitude, 15), c.sunUp ? 24 : 0);
        for (int step : {1, 7, 10, 1440}) {
            const auto positions = sunDay(c.date, c.offset, {c.latitude, 15}, step);
            // The small tolerance covers the rounding of up to 1440 added fractions of an hour.
            EXPECT_NEAR(sunHours(positions), c.sunUp ? 24 : 0, 1e-9)
                << c.latitude << " by " << step;
            // Rounds up, since a remainder makes one more, shorter step: for 7 minutes, 205 full
            // steps cover 1435 minutes and the 206th the last 5.
            const std::size_t steps = (1440 + step - 1) / step;
            EXPECT_EQ(positions.size(), c.sunUp ? steps : 0);
        }
    }
    // With 7 minutes the last step is 5 minutes long and ends at local midnight.
    const auto positions = sunDay(2026y / June / 21, 2h, {78.22, 15}, 7);
    EXPECT_EQ(positions.back().hours, 5.0 / 60);
    // Local midnight is 22:00 UTC, and the middle of the 5-minute step lies 150 s before it, at
    // 21:57:30.
    EXPECT_EQ(positions.back().time, sys_days(2026y / June / 21) + 24h - 2h - 150s);
}

TEST(SunDay, TheLocalDayFollowsTheZone) {
    // On the equator at the equinox any 24 hours hold the same sunshine, however the local
    // midnight cuts them; the positions stay within the local day.
    constexpr year_month_day equinox = 2026y / March / 20;
    const double expected = test::almanacDayLength(equinox, 0h, 0, 0);
    // Runs from -12 h to 13 h 30 min. At 12 h local midnight falls at noon UT, so the sunshine is
    // split between the two ends of the local day; this is why gaps are not checked here.
    for (minutes offset = -12h; offset <= 14h; offset += 90min) {
        const auto positions = sunDay(equinox, offset, {0, 0}, 10);
        const sys_seconds midnight = sys_days(equinox) - offset;
        ASSERT_FALSE(positions.empty());
        EXPECT_GE(positions.front().time, midnight);
        EXPECT_LT(positions.back().time, midnight + 24h);
        EXPECT_NEAR(sunHours(positions), expected, 10.5 / 60) << offset.count();
    }
}

TEST(SunDay, BadStepsAndDatesAreRefused) {
    // The steps fail for being zero, negative or longer than the 1440 minutes of a day, a length
    // the polar test still accepts. The dates fail because 2026 is no leap year and has no month
    // 13.
    const std::pair<year_month_day, int> cases[] = {
        {2026y / June / 21, 0},      {2026y / June / 21, -10}, {2026y / June / 21, 1441},
        {2026y / February / 29, 10}, {2026y / 13 / 1, 10},
    };
    for (const auto& [date, step] : cases)
        EXPECT_THROW(sunDay(date, 0min, {0, 0}, step), SunError)
            << dateText(date) << " by " << step;
}

} // namespace
} // namespace raylight::sun
