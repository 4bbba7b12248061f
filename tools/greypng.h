#pragma once

#include "imageio/greyimage.h"

#include <string>

namespace raylight::tools {

// Extra chunks for a greyscale file.
struct GreyPngOptions {
    bool srgbGammaAndChromaticities = false; // a gAMA and a cHRM chunk with sRGB values
};

// Writes an 8- or 16-bit greyscale PNG (colour type 0), encoded by libspng, through the same
// atomic file as the light pictures. Errors are imageio::ImageError. The height-map generator
// and the tests use it; the shipped programs never write grey files, so they need no libspng.
void writeGreyPng(const std::string& path, const imageio::GreyImage& image,
                  GreyPngOptions options = {});

} // namespace raylight::tools
