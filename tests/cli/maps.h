#pragma once

#include "imageio/greyimage.h"
#include "lighting/lighting.h"

#include <cstdint>
#include <vector>

namespace raylight::clitest {

// Ridges with noise over the whole range of the samples, so that rows have lit faces, shadows
// and pixels that several rays hit; 16-bit samples are mostly not multiples of 257.
imageio::GreyImage ridgedMap(int width, int height, int bitsPerSample, unsigned seed);

// The literal loop's light picture, BGRA rows without padding.
std::vector<std::uint8_t> literalLight(const imageio::GreyImage& map, const LightingParams& params);

// A greyscale PNG file of the map, whole or with one fault that only shows after its last row.
enum class Damage { None, FinalCrc, WrongAdler32, BytesAfterTheStream };
std::vector<std::uint8_t> greyPngFile(const imageio::GreyImage& map, Damage damage = Damage::None);

// An 8-bit map of one row of zeros, `width` wide.
std::vector<std::uint8_t> oneRowPngFile(std::uint32_t width);

} // namespace raylight::clitest
