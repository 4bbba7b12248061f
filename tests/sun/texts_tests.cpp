/*
 * Pins how the texts of times, dates, zones, degrees and step lengths are read, and the exact
 * words of the SunError raised for each bad text. Good texts are compared with std::chrono values
 * or plain numbers. Bad ones stand in tables of text and message that go through expectFaults,
 * which takes the parser as a callable so that one loop serves them all. The wording for a year,
 * month, day or zone is expected to be the same whether it is read alone or inside a full time, so
 * changing a message means changing it in several tables here.
 */
#include "sun/sunerror.h"
#include "sun/sunposition.h"
#include "sun/suntexts.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>

namespace raylight::sun {
namespace {

using namespace std::chrono;

// Builds the expected instant by calendar arithmetic alone, without the parser under test. Adding
// hours, minutes and seconds to sys_days refines the unit step by step until the sum counts
// seconds.
constexpr sys_seconds utc(year_month_day date, hours h, minutes m = {}, seconds s = {}) {
    return sys_days(date) + h + m + s;
}

// One accepted text and the UTC instant it must give.
struct TimeCase {
    const char* text;
    sys_seconds expected;
};

// An offset says how far the local clock is ahead of UTC, so it is taken away: 13:45 at +05:45 is
// 08:00 UTC, and 03:30 at -04:30 is 08:00 as well. That may carry over midnight and into another
// year: 01:00 on 1 January 2026 at +02:00 is 23:00 on 31 December 2025.
TEST(SunTexts, TimesWithTheirZonesAreInstantsInUtc) {
    constexpr year_month_day solstice = 2026y / June / 21;
    // Seconds may be left out, and the offset may lack its colon or its minutes. The last two rows
    // are the first and last years taken, 1800 and 2200.
    const TimeCase cases[] = {
        {"2026-06-21T10:00:00+02:00", utc(solstice, 8h)},
        {"2026-06-21T08:00Z", utc(solstice, 8h)},
        {"2026-06-21T08:00:00Z", utc(solstice, 8h)},
        {"2026-06-21T08:00-00:00", utc(solstice, 8h)},
        {"2026-06-21T03:30-04:30", utc(solstice, 8h)},
        {"2026-06-21T13:45+0545", utc(solstice, 8h)},
        {"2026-06-21T18:00+10", utc(solstice, 8h)},
        {"2026-06-21T07:59:59-00:00", utc(solstice, 7h, 59min, 59s)},
        {"2026-01-01T01:00+02:00", utc(2025y / December / 31, 23h)},
        {"2025-12-31T23:30-12:00", utc(2026y / January / 1, 11h, 30min)},
        {"2024-02-29T12:00Z", utc(2024y / February / 29, 12h)},
        {"1800-01-01T00:00Z", utc(1800y / January / 1, 0h)},
        {"2200-12-31T23:59:59Z", utc(2200y / December / 31, 23h, 59min, 59s)},
    };
    // The text is streamed so that a failure names its row. EXPECT_EQ rather than ASSERT_EQ lets
    // the rows after it run too.
    for (const TimeCase& c : cases)
        EXPECT_EQ(parseTime(c.text), c.expected) << c.text;
}

// The text is a std::string so that rows can be computed, such as one of 400 nines, or given with
// a counted length.
struct FaultCase {
    std::string text;
    const char* message; // the whole message
};

// Feeds each text to the parser and demands a SunError with precisely the given message. Only
// SunError counts as a refusal: another exception leaves the loop and fails the test with the
// later rows unchecked.
void expectFaults(const std::function<void(const std::string&)>& parse,
                  std::initializer_list<FaultCase> cases) {
    for (const FaultCase& c : cases) {
        try {
            // Coming back from this call is itself the failure, since the lambdas drop the parsed
            // value.
            parse(c.text);
            ADD_FAILURE() << '"' << c.text << "\" was taken";
        } catch (const SunError& e) {
            // EXPECT_STREQ compares characters; EXPECT_EQ on two char pointers would compare
            // addresses.
            EXPECT_STREQ(e.what(), c.message) << c.text;
        }
    }
}

// The rows also settle which fault is named. A clock without two-digit fields is a fault of shape,
// a sound clock with nothing behind it lacks a zone, and anything unfit behind it is a bad zone.
// Numbers out of range get a message of their own with the value in it. Hour 24 and second 60 are
// refused, although some notations allow them. In the last row 18 counts the 17 characters of the
// time and the newline, which must not slip through.
TEST(SunTexts, BadTimesAreRefusedWithTheFault) {
    const char* shape = "not a time such as 2026-06-21T10:00:00+02:00";
    const char* zone = "not a zone such as Z, +02:00, +0200 or -03";
    expectFaults(
        [](const std::string& t) { parseTime(t); },
        {
            {"", shape},
            {"2026-06-21", shape},
            {"2026-06-21 10:00Z", shape},
            {"2026-06-21t10:00z", shape},
            {" 2026-06-21T10:00Z", shape},
            {"2026-6-21T10:00Z", shape},
            {"26-06-21T10:00Z", shape},
            {"2026-06-21T10Z", shape},
            {"2026-06-21T10:0Z", shape},
            {"2026-06-21T10:00:0Z", shape},
            {"2026-06-21T1000Z", shape},
            {"2026-06-21T10:00", "no zone: end the time with Z or an offset such as +02:00"},
            {"2026-06-21T10:00:00", "no zone: end the time with Z or an offset such as +02:00"},
            {"2026-06-21T10:00:00.5Z", "fractions of a second are not taken: give whole "
                                       "seconds"},
            {"2026-06-21T10:00:00,5Z", "fractions of a second are not taken: give whole "
                                       "seconds"},
            {"2026-06-21T10:00Z ", zone},
            {"2026-06-21T10:00UTC", zone},
            {"2026-06-21T10:00+2:00", zone},
            {"2026-06-21T10:00+02:", zone},
            {"2026-06-21T10:00+02:00Z", zone},
            {"2026-06-21T10:00+15:00", "zone +15:00 is not within -12:00 to +14:00"},
            {"2026-06-21T10:00+02:60", "zone minute 60 is not 0 to 59"},
            {"2026-13-01T00:00Z", "month 13 is not 1 to 12"},
            {"2026-00-10T00:00Z", "month 0 is not 1 to 12"},
            {"2026-02-29T00:00Z", "2026-02 has no day 29"},
            {"2026-04-31T00:00Z", "2026-04 has no day 31"},
            {"2026-01-00T00:00Z", "2026-01 has no day 0"},
            {"2026-06-21T24:00Z", "hour 24 is not 0 to 23"},
            {"2026-06-21T10:60Z", "minute 60 is not 0 to 59"},
            {"2026-06-21T23:59:60Z", "second 60 is not 0 to 59"},
            {"1799-12-31T23:59Z", "year 1799 is not 1800 to 2200"},
            {"2201-01-01T00:00Z", "year 2201 is not 1800 to 2200"},
            {std::string("2026-06-21T10:00Z\n", 18), zone},
        });
}

// The day is checked against the month of that very year: 29 February is taken in 2024, a leap
// year, and refused in 2026. Single-digit fields, other separators and a time behind the date are
// faults of shape.
TEST(SunTexts, DatesAreCalendarDays) {
    EXPECT_EQ(parseDate("2026-06-21"), 2026y / June / 21);
    EXPECT_EQ(parseDate("2024-02-29"), 2024y / February / 29);
    const char* shape = "not a date such as 2026-06-21";
    expectFaults([](const std::string& t) { parseDate(t); },
                 {
                     {"", shape},
                     {"2026-06-21T00:00Z", shape},
                     {"2026-06-21 ", shape},
                     {"2026/06/21", shape},
                     {"2026-6-21", shape},
                     {"20260621", shape},
                     {"2026-02-29", "2026-02 has no day 29"},
                     {"2026-14-01", "month 14 is not 1 to 12"},
                     {"1799-01-01", "year 1799 is not 1800 to 2200"},
                 });
}

// The sign covers hours and minutes together, so -03:30 is -(180 + 30) = -210 minutes and not
// -150. Both ends of the range, -720 and 840, are themselves taken.
TEST(SunTexts, ZonesAreOffsetsFromUtc) {
    const std::pair<const char*, minutes> cases[] = {
        {"Z", 0min},         {"+02:00", 120min}, {"+0200", 120min}, {"+02", 120min},
        {"-03:30", -210min}, {"+05:45", 345min}, {"-00:00", 0min},  {"+14:00", 840min},
        {"-12:00", -720min}, {"-09", -540min},   {"+0000", 0min},
    };
    for (const auto& [text, offset] : cases)
        EXPECT_EQ(parseZone(text), offset) << text;
    const char* shape = "not a zone such as Z, +02:00, +0200 or -03";
    // One minute past either end is refused. The message spells the zone out in full, so +99 is
    // reported as +99:00, and a minute above 59 has its own message.
    expectFaults([](const std::string& t) { parseZone(t); },
                 {
                     {"", shape},
                     {"z", shape},
                     {"UTC", shape},
                     {"Europe/Paris", shape},
                     {"02:00", shape},
                     {"+2", shape},
                     {"+02:0", shape},
                     {"+020", shape},
                     {"+02:00:00", shape},
                     {"ZZ", shape},
                     {"+14:01", "zone +14:01 is not within -12:00 to +14:00"},
                     {"-12:01", "zone -12:01 is not within -12:00 to +14:00"},
                     {"+99", "zone +99:00 is not within -12:00 to +14:00"},
                     {"+02:75", "zone minute 75 is not 0 to 59"},
                 });
}

// Plain decimal notation is taken, with an optional sign, leading zeros and a point at either end.
// The row with 400 zeros behind the point is far below the smallest double and has to read as 0
// rather than fail.
TEST(SunTexts, LatitudesAndLongitudesAreDegreesWithinTheirRanges) {
    const std::pair<std::string, double> latitudes[] = {
        {"45.5", 45.5},    {"-90", -90},          {"90", 90},
        {"+12.25", 12.25}, {".5", 0.5},           {"5.", 5},
        {"-0", 0},         {"048.8566", 48.8566}, {"0." + std::string(400, '0') + "1", 0},
    };
    // The comparison is exact, without a tolerance: the parser must reach the same double as the
    // compiler does for the literal.
    for (const auto& [text, value] : latitudes)
        EXPECT_EQ(parseLatitude(text), value) << text;
    EXPECT_EQ(parseLongitude("-180"), -180);
    EXPECT_EQ(parseLongitude("179.999"), 179.999);

    const char* number = "not a number of degrees such as 45.5 or -3.25";
    // Both parsers must refuse these in the same words. Forms that strtod would take, such as 1e1,
    // nan, inf and 0x10, are among them. Naming the list keeps its rows alive for both calls.
    const std::initializer_list<FaultCase> badNumbers = {
        {"", number},    {"abc", number}, {"1e1", number}, {"45,5", number},  {"nan", number},
        {"inf", number}, {"--5", number}, {"+-5", number}, {"1.2.3", number}, {" 45", number},
        {"45 ", number}, {"-", number},   {".", number},   {"45°", number},   {"0x10", number},
    };
    expectFaults([](const std::string& t) { parseLatitude(t); }, badNumbers);
    expectFaults([](const std::string& t) { parseLongitude(t); }, badNumbers);
    const char* latitude = "latitude is not within -90 to 90";
    // 180 would do as a longitude but not as a latitude. The 400 nines exceed the largest double,
    // and are still expected to be out of range rather than not a number.
    expectFaults([](const std::string& t) { parseLatitude(t); },
                 {{"90.0001", latitude},
                  {"-91", latitude},
                  {"180", latitude},
                  {std::string(400, '9'), latitude}});
    const char* longitude = "longitude is not within -180 to 180";
    // Longitudes are not wrapped round: 360 is refused and not read as 0.
    expectFaults([](const std::string& t) { parseLongitude(t); },
                 {{"180.5", longitude}, {"-181", longitude}, {"360", longitude}});
}

// Numbers that arrive as doubles can be NaN or infinite, which the texts cannot express, so
// checkedPlace has to catch these itself.
TEST(SunTexts, PlacesFromNumbersAreCheckedLikeTheTexts) {
    const Place paris = checkedPlace(48.85, 2.35);
    EXPECT_EQ(paris.latitude, 48.85);
    EXPECT_EQ(paris.longitude, 2.35);
    // NaN compares false with every number, so a check written as "below -90 or above 90" would
    // let it through.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Each row spoils one coordinate only, so the message shows which of the two was found at
    // fault.
    const std::tuple<double, double, const char*> cases[] = {
        {90.5, 0, "latitude is not within -90 to 90"},
        {nan, 0, "latitude is not within -90 to 90"},
        {0, -180.5, "longitude is not within -180 to 180"},
        {0, nan, "longitude is not within -180 to 180"},
        {0, std::numeric_limits<double>::infinity(), "longitude is not within -180 to 180"},
    };
    for (const auto& [lat, lon, message] : cases) {
        try {
            checkedPlace(lat, lon);
            ADD_FAILURE() << lat << ", " << lon << " was taken";
        } catch (const SunError& e) {
            EXPECT_STREQ(e.what(), message);
        }
    }
}

// A day is 24 * 60 = 1440 minutes, the largest step. A leading zero does not mean octal: 010 is
// 10.
TEST(SunTexts, StepsAreWholeMinutesUpToADay) {
    EXPECT_EQ(parseStepMinutes("1"), 1);
    EXPECT_EQ(parseStepMinutes("010"), 10);
    EXPECT_EQ(parseStepMinutes("1440"), 1440);
    const char* whole = "not a whole number of minutes";
    const char* range = "step is not 1 to 1440 minutes";
    // A minus sign still makes a whole number, so -5 is out of range, while +10 is not taken as a
    // number at all. The last row does not fit 64 bits and must be reported as out of range too.
    expectFaults([](const std::string& t) { parseStepMinutes(t); },
                 {
                     {"", whole},
                     {"-", whole},
                     {"10.5", whole},
                     {"abc", whole},
                     {"+10", whole},
                     {"10 ", whole},
                     {"1e2", whole},
                     {"0", range},
                     {"-5", range},
                     {"1441", range},
                     {"99999999999999999999999", range},
                 });
}

} // namespace
} // namespace raylight::sun
