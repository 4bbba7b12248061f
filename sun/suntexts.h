#pragma once

#include <chrono>
#include <string_view>

namespace raylight::sun {

// The texts of the sun's options. Each returns the value or throws SunError whose one-line
// message names the fault and never repeats the text itself.

// Offsets from UTC in use on Earth.
inline constexpr std::chrono::minutes earliestOffset{-12 * 60};
inline constexpr std::chrono::minutes latestOffset{14 * 60};
// Years over which the position stays within a few thousandths of a degree of the ephemeris:
// beyond them the difference between universal and terrestrial time is not known well enough.
inline constexpr int firstYear = 1800;
inline constexpr int lastYear = 2200;

// An instant in ISO 8601 extended form with a zone: "2026-06-21T10:00:00+02:00",
// "2026-06-21T08:00Z". Seconds may be left out; fractions of a second are refused.
std::chrono::sys_seconds parseTime(std::string_view text);

// A calendar day, "2026-06-21".
std::chrono::year_month_day parseDate(std::string_view text);

// An offset from UTC: "Z", "+02:00", "+0200", "+02", "-03:30".
std::chrono::minutes parseZone(std::string_view text);

// Degrees with an optional sign and a full stop, no exponent: latitude north positive within
// [-90, 90], longitude east positive within [-180, 180].
double parseLatitude(std::string_view text);
double parseLongitude(std::string_view text);

// Whole minutes between two positions of a day, 1 to 1440.
int parseStepMinutes(std::string_view text);

} // namespace raylight::sun
