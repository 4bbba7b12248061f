#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace raylight::imageio {

// How the rows of an 8-bit RGB picture are filtered before compression.
enum class FilterChoice {
    none,     // type 0 on every row
    sub,      // type 1 on every row: each byte less the one a pixel to its left
    up,       // type 2 on every row
    paeth,    // type 4 on every row
    adaptive, // per row, the type whose bytes, read as signed, have the least absolute sum
};

// Whether the choice reads the row above.
constexpr bool needsRowAbove(FilterChoice choice) {
    return choice != FilterChoice::none && choice != FilterChoice::sub;
}

// Filters one row of `rgb.size()` bytes (3 per pixel) into out[0] (the filter type) and
// out[1 .. rgb.size()]. `above` is the previous row, or all zeros for the first row; only read
// when needsRowAbove(choice).
void filterRow(FilterChoice choice, std::span<const std::uint8_t> rgb,
               std::span<const std::uint8_t> above, std::uint8_t* out);

} // namespace raylight::imageio
