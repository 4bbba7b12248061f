/*
 * Pins down how doubles are narrowed to 32-bit integers and to floats: to the nearest value, with
 * ties going to the even neighbour. A table drives the integer cases, and values that no integer
 * can hold must throw std::out_of_range.
 */
#include "lighting/lighting.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <ostream>
#include <stdexcept>

namespace raylight {
namespace {

struct IntCase {
    double value;
    std::int32_t expected;

    // GoogleTest finds this by argument lookup and prints the input value when a case fails.
    friend void PrintTo(const IntCase& c, std::ostream* out) { *out << c.value; }
};

class NearestInt32Test : public testing::TestWithParam<IntCase> {};

TEST_P(NearestInt32Test, TakesTheNearestWholeNumberTiesToEven) {
    EXPECT_EQ(nearestInt32(GetParam().value), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Values, NearestInt32Test,
                         testing::Values(IntCase{127.0, 127}, IntCase{126.5, 126},
                                         IntCase{127.5, 128}, IntCase{0.5, 0}, IntCase{2.5, 2},
                                         IntCase{254.5, 254}, IntCase{254.51, 255},
                                         IntCase{126.999, 127}, IntCase{-0.5, 0},
                                         IntCase{-1.5, -2}));

TEST(NearestInt32, RefusesWhatNoIntegerHolds) {
    EXPECT_THROW(nearestInt32(std::numeric_limits<double>::quiet_NaN()), std::out_of_range);
    // 3e9 is finite but above the largest 32-bit integer, 2147483647.
    EXPECT_THROW(nearestInt32(3e9), std::out_of_range);
    EXPECT_THROW(nearestInt32(-std::numeric_limits<double>::infinity()), std::out_of_range);
}

// Doubles that lie exactly between two floats, or just past that point.
TEST(NearestFloat, RoundsToNearestTiesToEven) {
    const double ulp = std::ldexp(1.0, -23); // float spacing just above 1
    // Halfway between 1 and 1 + ulp; the last bit of 1 is even, so the tie goes down.
    EXPECT_EQ(nearestFloat(1.0 + ulp / 2), 1.0f);
    // Halfway between 1 + ulp, which is odd, and 1 + 2 ulp, which is even, so this tie goes up.
    EXPECT_EQ(nearestFloat(1.0 + 3 * ulp / 2), 1.0f + 2 * static_cast<float>(ulp));
    // Truncation would give 1.0f here.
    EXPECT_EQ(nearestFloat(1.0 + ulp / 2 + ulp / 64), 1.0f + static_cast<float>(ulp));
    EXPECT_EQ(nearestFloat(45.0), 45.0f);
    EXPECT_EQ(nearestFloat(0.1), 0.1f);
}

} // namespace
} // namespace raylight
