#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace raylight::imageio {

// Undoes PNG filter `type` (0 to 4) on one row in place. `above` is the row above, already
// unfiltered (all zeros for the first row), of the same size; `pixelBytes` is the distance to
// the byte on the left (1 for greyscale up to 8 bits, 2 for 16). False for an unknown type.
bool unfilterRow(int type, std::span<std::uint8_t> row, std::span<const std::uint8_t> above,
                 std::size_t pixelBytes);

} // namespace raylight::imageio
