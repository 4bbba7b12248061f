#include "bench/terrain.h"

#include "tests/support/spngencode.h"

#include <bit>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <numbers>
#include <stdexcept>
#include <utility>

namespace raylight::bench {
using test::SpngContext;
namespace {

std::vector<float> wave(int count, double period, double phase) {
    std::vector<float> values(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i)
        values[static_cast<std::size_t>(i)] =
            static_cast<float>(std::sin(2 * std::numbers::pi * i / period + phase));
    return values;
}

// Cheap noise from the coordinates, in [0, 1).
float noise(std::uint32_t x, std::uint32_t y) {
    std::uint32_t h = x * 0x9E3779B1u ^ (y + 0x7F4A7C15u) * 0x85EBCA77u;
    h ^= h >> 15;
    h *= 0x2C1B3C6Du;
    h ^= h >> 12;
    return static_cast<float>(h >> 8) / static_cast<float>(1u << 24);
}

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};

void check(int error, const std::string& path) {
    if (error != 0)
        throw std::runtime_error("cannot write " + path + ": " + spng_strerror(error));
}

} // namespace

Terrain::Terrain(int width, int height, int bitsPerSample)
    : width_(width), height_(height), bitsPerSample_(bitsPerSample),
      across_(wave(width, 521.0, 0.3)), down_(wave(height, 733.0, 1.1)),
      ridge_(wave(width + height / 3 + 1, 1777.0, 0.0)) {
    if (width <= 0 || height <= 0 || (bitsPerSample != 8 && bitsPerSample != 16))
        throw std::invalid_argument("a terrain needs a size and 8 or 16 bits");
}

std::size_t Terrain::rowBytes() const {
    return static_cast<std::size_t>(width_) * static_cast<std::size_t>(bitsPerSample_ / 8);
}

void Terrain::row(int y, std::span<std::uint8_t> row) const {
    const float top = bitsPerSample_ == 16 ? 65535.0f : 255.0f;
    const std::size_t shift = static_cast<std::size_t>(y / 3);
    for (int x = 0; x < width_; ++x) {
        const auto i = static_cast<std::size_t>(x);
        const float height =
            0.45f + 0.22f * across_[i] * down_[static_cast<std::size_t>(y)] +
            0.2f * ridge_[i + shift] +
            0.08f * noise(static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y));
        const float scaled = std::fmin(top, std::fmax(0.0f, height * top));
        if (bitsPerSample_ == 16) {
            const auto sample = static_cast<std::uint16_t>(scaled);
            std::memcpy(row.data() + 2 * i, &sample, 2);
        } else {
            row[i] = static_cast<std::uint8_t>(scaled);
        }
    }
}

Relief::Relief(int width, int height, Family family)
    : width_(width), height_(height), family_(family), across_(wave(width, 521.0, 0.3)),
      down_(wave(height, 733.0, 1.1)), ridge_(wave(width + height / 3 + 1, 1777.0, 0.0)) {
    if (width <= 0 || height <= 0)
        throw std::invalid_argument("a relief needs a size");
}

void Relief::row(int y, std::span<float> heights) const {
    // Metres, 1000 on average; the ridges reach below sea level.
    const float ridges = family_ == Family::Hills ? 0.0f : 500.0f;
    const float grain = family_ == Family::Rough ? 150.0f : 4.0f;
    const std::size_t shift = static_cast<std::size_t>(y / 3);
    for (int x = 0; x < width_; ++x) {
        const auto i = static_cast<std::size_t>(x);
        heights[i] =
            1000.0f + 1000.0f * across_[i] * down_[static_cast<std::size_t>(y)] +
            ridges * ridge_[i + shift] +
            grain * (noise(static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y)) - 0.5f);
    }
}

void writeTerrainPng(const std::string& path, const Terrain& terrain) {
    const std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "wb"));
    if (!file)
        throw std::runtime_error("cannot create " + path);
    const SpngContext ctx(spng_ctx_new(SPNG_CTX_ENCODER));
    spng_ihdr ihdr{static_cast<std::uint32_t>(terrain.width()),
                   static_cast<std::uint32_t>(terrain.height()),
                   static_cast<std::uint8_t>(terrain.bitsPerSample()),
                   SPNG_COLOR_TYPE_GRAYSCALE,
                   0,
                   0,
                   0};
    check(spng_set_png_file(ctx.get(), file.get()), path);
    check(spng_set_ihdr(ctx.get(), &ihdr), path);
    check(spng_encode_image(ctx.get(), nullptr, 0, SPNG_FMT_PNG,
                            SPNG_ENCODE_PROGRESSIVE | SPNG_ENCODE_FINALIZE),
          path);
    std::vector<std::uint8_t> row(terrain.rowBytes());
    for (int y = 0; y < terrain.height(); ++y) {
        terrain.row(y, row);
        // PNG stores 16-bit samples big-endian.
        if (terrain.bitsPerSample() == 16 && std::endian::native == std::endian::little)
            for (std::size_t i = 0; i + 1 < row.size(); i += 2)
                std::swap(row[i], row[i + 1]);
        const int error = spng_encode_row(ctx.get(), row.data(), row.size());
        if (error != 0 && error != SPNG_EOI)
            check(error, path);
    }
    if (std::fflush(file.get()) != 0)
        throw std::runtime_error("cannot write " + path);
}

} // namespace raylight::bench
