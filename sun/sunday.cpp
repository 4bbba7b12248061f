/*
 * Walks one local day in fixed steps, asks sunPosition for the sun at the middle of each, and
 * keeps the steps with the sun up, weighted by their length in hours.
 */
#include "sun/sunday.h"

#include "sun/sunerror.h"

#include <algorithm>
#include <string>

namespace raylight::sun {

void checkStepMinutes(long long minutes) {
    constexpr long long longest = std::chrono::minutes(std::chrono::days(1)).count();
    if (minutes < 1 || minutes > longest)
        throw SunError("step is not 1 to " + std::to_string(longest) + " minutes");
}

std::vector<DayPosition> sunDay(std::chrono::year_month_day date, std::chrono::minutes offset,
                                Place place, int stepMinutes) {
    using namespace std::chrono;
    constexpr minutes dayLength = days(1);
    // A step of 0 would keep the loop below from advancing.
    checkStepMinutes(stepMinutes);
    // The conversion to sys_days would silently roll February 30 over into March.
    if (!date.ok())
        throw SunError("not a day of the calendar");
    // With an offset of 120 minutes the day starts at 22:00 UTC the day before.
    const sys_seconds midnight = sys_days(date) - offset;
    const minutes step(stepMinutes);

    std::vector<DayPosition> positions;
    for (minutes start(0); start < dayLength; start += step) {
        // A step of 50 starts last at minute 1400, leaving a length of 40.
        const minutes length = std::min(step, dayLength - start);
        // Half a whole number of minutes is a whole number of seconds.
        const sys_seconds middle = midnight + start + duration_cast<seconds>(length) / 2;
        const SunPosition position = sunPosition(middle, place);
        if (position.isUp())
            positions.push_back(
                {middle, position, duration<double, hours::period>(length).count()});
    }
    return positions;
}

} // namespace raylight::sun
