#pragma once

#include "imageio/greyimage.h"
#include "imageio/pngread.h"
#include "imageio/pngwrite.h"
#include "common/raster.h"

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace raylight::imageio {

// The chunk types of a PNG file in order, e.g. {"IHDR", "IDAT", "IEND"}; for tests and tools.
std::vector<std::string> chunkTypes(std::span<const std::uint8_t> bytes);

} // namespace raylight::imageio
