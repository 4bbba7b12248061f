#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace raylight::test {

// The PNG filter types applied to the rows of an 8-bit RGB picture, for files that make a decoder
// undo every type; the light writer itself stores its rows unfiltered.

// How the rows are filtered.
enum class FilterChoice {
    none,     // type 0 on every row
    sub,      // type 1 on every row: each byte less the one a pixel to its left
    up,       // type 2 on every row
    paeth,    // type 4 on every row
    adaptive, // per row, the type whose bytes, read as signed, have the least absolute sum
};

// Filters one row of `rgb.size()` bytes (3 per pixel) into out[0] (the filter type) and
// out[1 .. rgb.size()]. `above` is the previous row, or all zeros for the first row.
void filterRow(FilterChoice choice, std::span<const std::uint8_t> rgb,
               std::span<const std::uint8_t> above, std::uint8_t* out);

} // namespace raylight::test
