#pragma once

// The conversion of one height to fixed-point units, shared by the plan and the scalar kernel
// (the AVX2 kernel does the same operations in its lanes). Why it is exact: metric.cpp.

#include "lighting/metric.h"

#include <cstdint>
#include <cstring>

namespace raylight::kernels {

// (height - base) * scale, before the rounding to units; NaN for NoData.
inline double scaledHeight(const MetricTables& tables, double height) {
    return (height - tables.base) * tables.scale;
}

// 1.5 * 2^52 and its bits: adding it rounds any |y| < 2^51 to the nearest integer, ties to even,
// since the sum lies in [2^52, 2^53), whose spacing is 1; the low bits then hold that integer.
inline constexpr double roundingShift = 0x1.8p52;
inline constexpr std::int64_t roundingBits = 0x4338000000000000;

inline std::int64_t nearestUnits(double y) {
    const double shifted = y + roundingShift;
    std::int64_t bits;
    std::memcpy(&bits, &shifted, sizeof bits);
    return bits - roundingBits;
}

// u: the rays below x + u that this cell alone stops. >> floors, negative units included.
inline std::int64_t raysUpTo(const MetricTables& tables, std::int64_t units) {
    return (units >> tables.shift) + 1;
}

} // namespace raylight::kernels
