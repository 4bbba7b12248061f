// The positions of raylight-render --sun-hours's day as "azimuth altitude" lines, one for each
// position with the sun up, so that scripts/bench-sun can light a peer with exactly the same ones.
#include "sun/sunday.h"
#include "sun/sunerror.h"
#include "sun/suntexts.h"

#include <cstdio>
#include <exception>

int main(int argc, char** argv) {
    if (argc != 6) {
        std::fprintf(stderr, "usage: %s DATE STEP LAT LON ZONE\n", argv[0]);
        return 2;
    }
    namespace sun = raylight::sun;
    try {
        const sun::Place place{sun::parseLatitude(argv[3]), sun::parseLongitude(argv[4])};
        const auto day = sun::sunDay(sun::parseDate(argv[1]), sun::parseZone(argv[5]), place,
                                     sun::parseStepMinutes(argv[2]));
        // Six decimals: finer than any difference a shadow could show on a 4097-cell map.
        for (const sun::DayPosition& p : day)
            std::printf("%.6f %.6f\n", p.position.azimuth, p.position.altitude);
    } catch (const sun::SunError& e) {
        std::fprintf(stderr, "%s: %s\n", argv[0], e.what());
        return 2;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s: %s\n", argv[0], e.what());
        return 1;
    }
    return std::fflush(stdout) == 0 ? 0 : 1;
}
