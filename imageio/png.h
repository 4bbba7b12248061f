#pragma once

#include "lighting/raster.h"

#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace raylight::imageio {

// An 8-bit greyscale picture, rows packed without padding.
struct GreyImage {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> samples; // width * height

    HeightMapView view() const { return {samples.data(), width, height, width, 1}; }
};

class ImageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Decodes an 8-bit greyscale PNG with its samples as stored (no gamma correction).
// Any other kind of PNG, or a damaged one, raises ImageError naming `name`.
GreyImage decodeGreyPng(std::span<const std::uint8_t> bytes, const std::string& name);
GreyImage readGreyPng(const std::string& path);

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
