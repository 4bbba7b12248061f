#pragma once

#include "imageio/imageerror.h"
#include "common/raster.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace raylight::imageio {

// A greyscale picture, rows packed without padding. With 16 bits a sample takes two bytes,
// native-endian.
struct GreyImage {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> samples; // width * height * bytesPerSample()
    int bitsPerSample = 8;             // 8 or 16

    int bytesPerSample() const { return bitsPerSample / 8; }
    HeightMapView view() const {
        const int bytes = bytesPerSample();
        return {samples.data(), width,        height, static_cast<std::ptrdiff_t>(width) * bytes,
                bytes,          bitsPerSample};
    }
};

} // namespace raylight::imageio
