#pragma once

#include <cmath>
#include <cstdint>
#include <limits>
#include <stdexcept>

namespace raylight {

// A float spin box's double as the engine takes it: the nearest float (the conversion
// rounds to nearest, ties to even).
inline float nearestFloat(double value) {
    return static_cast<float>(value);
}

// An integer spin box's double as the nearest whole number, ties to even (2.5 gives 2),
// never truncated. nearbyint follows the rounding mode, which the program leaves at nearest.
inline std::int32_t nearestInt32(double value) {
    const double whole = std::nearbyint(value);
    // Written so that NaN fails the test too.
    if (!(whole >= std::numeric_limits<std::int32_t>::min() &&
          whole <= std::numeric_limits<std::int32_t>::max()))
        throw std::out_of_range("spin box value does not fit a 32-bit integer");
    return static_cast<std::int32_t>(whole);
}

} // namespace raylight
