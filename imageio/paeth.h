#pragma once

#include <cstdint>
#include <cstdlib>

namespace raylight::imageio {

// PNG's Paeth predictor from the bytes to the left (a), above (b) and above-left (c): whichever
// is nearest to a + b - c, ties going to a, then to b.
inline std::uint8_t paethPredictor(int a, int b, int c) {
    const int toA = std::abs(b - c);
    const int toB = std::abs(a - c);
    const int toC = std::abs(a + b - 2 * c);
    int predicted = a;
    int nearest = toA;
    if (toB < nearest) {
        nearest = toB;
        predicted = b;
    }
    if (toC < nearest)
        predicted = c;
    return static_cast<std::uint8_t>(predicted);
}

} // namespace raylight::imageio
