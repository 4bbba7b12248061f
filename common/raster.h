#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace raylight {

// Read-only view of a height map. With 8 bits per sample a pixel's height is its first byte;
// with 16 it is the native-endian 16-bit word at the pixel's start.
struct HeightMapView {
    const std::uint8_t* data = nullptr; // start of row 0
    int width = 0;
    int height = 0;
    std::ptrdiff_t stride = 0; // bytes from one row to the next
    int bytesPerPixel = 1;
    int bitsPerSample = 8; // 8 or 16

    std::uint8_t sample(int x, int y) const { return *at(x, y); }
    // Only for maps of 16 bits per sample, whose pixels hold at least two bytes.
    std::uint16_t sample16(int x, int y) const {
        std::uint16_t word;
        std::memcpy(&word, at(x, y), sizeof word); // pixels need not be aligned
        return word;
    }

private:
    const std::uint8_t* at(int x, int y) const {
        return data + y * stride + static_cast<std::ptrdiff_t>(x) * bytesPerPixel;
    }
};

// One 32-bit light pixel, bytes in memory order B, G, R, A.
struct Bgra {
    std::uint8_t b = 0;
    std::uint8_t g = 0;
    std::uint8_t r = 0;
    std::uint8_t a = 0;

    friend bool operator==(const Bgra&, const Bgra&) = default;
};

// Writable view of a light raster. The pixel block is contiguous from row 0
// for stride * height bytes; stride is a multiple of 4.
struct LightRasterView {
    std::uint8_t* data = nullptr; // start of row 0
    int width = 0;
    int height = 0;
    std::ptrdiff_t stride = 0; // bytes from one row to the next

    Bgra pixel(int x, int y) const {
        const std::uint8_t* p = data + y * stride + static_cast<std::ptrdiff_t>(x) * 4;
        return {p[0], p[1], p[2], p[3]};
    }
};

// Read-only counterpart of LightRasterView, for readers such as the PNG writer.
struct ConstLightRasterView {
    const std::uint8_t* data = nullptr;
    int width = 0;
    int height = 0;
    std::ptrdiff_t stride = 0;

    ConstLightRasterView() = default;
    ConstLightRasterView(const std::uint8_t* d, int w, int h, std::ptrdiff_t s)
        : data(d), width(w), height(h), stride(s) {}
    ConstLightRasterView(const LightRasterView& v) // NOLINT: a view converts freely to read-only
        : data(v.data), width(v.width), height(v.height), stride(v.stride) {}
};

} // namespace raylight
