#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace raylight::imageio {

// Ways of undoing the filters; all give the same bytes. The vector ones take Up for any row and
// Sub for pixels of one or two bytes; the rest is scalar code on every path.
enum class UnfilterPath { Scalar, Sse2, Avx2 };

// The paths this build can run on this processor, fastest last.
std::vector<UnfilterPath> supportedUnfilterPaths();

// Undoes PNG filter `type` (0 to 4) on one row in place. `above` is the row above, already
// unfiltered (all zeros for the first row), of the same size; `pixelBytes` is the distance to
// the byte on the left (1 for greyscale up to 8 bits, 2 for 16). False for an unknown type.
// Takes the fastest supported path.
bool unfilterRow(int type, std::span<std::uint8_t> row, std::span<const std::uint8_t> above,
                 std::size_t pixelBytes);
// The same on a given path, which must be a supported one.
bool unfilterRow(UnfilterPath path, int type, std::span<std::uint8_t> row,
                 std::span<const std::uint8_t> above, std::size_t pixelBytes);

} // namespace raylight::imageio
