#pragma once

#include "imageio/greyimage.h"
#include "imageio/pngread.h"
#include "lighting/raster.h"

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace raylight::imageio {

// Extra chunks for a greyscale file.
struct GreyPngOptions {
    bool srgbGammaAndChromaticities = false; // a gAMA and a cHRM chunk with sRGB values
};

// Writes IHDR (depth 8, colour type 2), IDAT and IEND: each pixel as R, G, B taken from
// its third, second and first bytes. Atomic: a failure leaves no file and keeps an earlier one.
// "Unable to create file \"<path>\"" when the file cannot be created, "Stream write error"
// when writing fails.
void writeLightPng(const std::string& path, const ConstLightRasterView& light);

// Writes an 8-bit greyscale PNG (colour type 0), atomically like writeLightPng.
void writeGreyPng(const std::string& path, const GreyImage& image, GreyPngOptions options = {});

// The chunk types of a PNG file in order, e.g. {"IHDR", "IDAT", "IEND"}; for tests and tools.
std::vector<std::string> chunkTypes(std::span<const std::uint8_t> bytes);

} // namespace raylight::imageio
