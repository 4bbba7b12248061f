#pragma once

#include "sun/sunposition.h"

#include <chrono>
#include <vector>

namespace raylight::sun {

// One position of the sun in a day of sunshine, with the hours it stands for.
struct DayPosition {
    std::chrono::sys_seconds time; // UTC, the middle of its step
    SunPosition position;
    double hours;
};

// Throws SunError unless a step of `minutes` is 1 to 1440 minutes, a whole day at most.
void checkStepMinutes(long long minutes);

// The sun over the local calendar day `date` at `place`, whose clocks run `offset` ahead of
// UTC: one position in the middle of every `stepMinutes` from local midnight to the next, the
// last step cut short at midnight, each weighing the hours of its step. Positions with the sun
// down are left out, so that on a flat map the weights add up to the time between sunrise and
// sunset, to within one step. Throws SunError for a step outside 1 to 1440 minutes or a date
// that does not exist.
std::vector<DayPosition> sunDay(std::chrono::year_month_day date, std::chrono::minutes offset,
                                Place place, int stepMinutes);

} // namespace raylight::sun
