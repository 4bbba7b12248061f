#pragma once

#include <cstddef>
#include <cstdint>

// The vector halves of pngfilter.cpp: each covers the bytes of a row from `pixelBytes` on, as
// far as whole vectors reach, and returns where it stopped; the first pixel and the rest are
// left to the scalar code. `out` is indexed like `row`.
namespace raylight::imageio::filtersimd {

std::size_t addMagnitudesSse2(const std::uint8_t* row, const std::uint8_t* above, std::size_t n,
                              std::size_t pixelBytes, std::uint64_t* sums);
std::size_t filterSse2(int type, const std::uint8_t* row, const std::uint8_t* above, std::size_t n,
                       std::size_t pixelBytes, std::uint8_t* out);
// Only where the processor has AVX2.
std::size_t addMagnitudesAvx2(const std::uint8_t* row, const std::uint8_t* above, std::size_t n,
                              std::size_t pixelBytes, std::uint64_t* sums);
std::size_t filterAvx2(int type, const std::uint8_t* row, const std::uint8_t* above, std::size_t n,
                       std::size_t pixelBytes, std::uint8_t* out);

} // namespace raylight::imageio::filtersimd
