/*
 * Computes repeatable synthetic heights from coordinates alone and writes them as integer samples,
 * metres or a PNG. The constructors tabulate sine waves per column, per row and along a slanted
 * line, so that the wave-based reliefs cost a few lookups per sample; the other kinds are
 * evaluated at each point. Terrain::row scales and clamps what heightAt returns, and
 * writeTerrainPng pulls those rows one by one into the encoder. Nothing changes after
 * construction, so rows can be asked for in any order.
 */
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

// Samples a sine of the given period, in samples, and phase, in radians; the values lie in [-1,
// 1].
std::vector<float> wave(int count, double period, double phase) {
    std::vector<float> values(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i)
        values[static_cast<std::size_t>(i)] =
            static_cast<float>(std::sin(2 * std::numbers::pi * i / period + phase));
    return values;
}

// Cheap noise from the coordinates, in [0, 1).
float noise(std::uint32_t x, std::uint32_t y) {
    // Unsigned arithmetic wraps by definition, so the hash is the same on every platform. The two
    // multipliers differ so that swapping x and y gives another value.
    std::uint32_t h = x * 0x9E3779B1u ^ (y + 0x7F4A7C15u) * 0x85EBCA77u;
    h ^= h >> 15;
    h *= 0x2C1B3C6Du;
    h ^= h >> 12;
    // 24 bits fit a float's significand exactly, so the largest result is (2^24 - 1) / 2^24 and
    // never rounds up to 1.
    return static_cast<float>(h >> 8) / static_cast<float>(1u << 24);
}

// Lattice noise between the corners of cells of `cell` samples, interpolated smoothly.
float latticeNoise(int x, int y, int cell, std::uint32_t octave) {
    // Finds the cell and the position inside it: x = 700 with cell = 512 gives corner 1 and
    // fraction 188 / 512. Coordinates must not be negative, or the remainder would be negative as
    // well.
    const auto cx = static_cast<std::uint32_t>(x / cell), cy = static_cast<std::uint32_t>(y / cell);
    const float fx = static_cast<float>(x % cell) / static_cast<float>(cell);
    const float fy = static_cast<float>(y % cell) / static_cast<float>(cell);
    // The curve maps 0 to 0 and 1 to 1 with zero slope at both ends, so neighbouring cells meet
    // without a crease; 0.25 becomes 0.15625.
    const auto smooth = [](float t) { return t * t * (3 - 2 * t); };
    const float sx = smooth(fx), sy = smooth(fy);
    // Moves each octave to other lattice columns, so that the octaves do not repeat the same
    // corner values at different scales.
    const std::uint32_t salt = octave * 7919u;
    const float top = noise(cx + salt, cy) * (1 - sx) + noise(cx + 1 + salt, cy) * sx;
    const float bottom = noise(cx + salt, cy + 1) * (1 - sx) + noise(cx + 1 + salt, cy + 1) * sx;
    return top * (1 - sy) + bottom * sy;
}

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};

void check(int error, const std::string& path) {
    if (error != 0)
        throw std::runtime_error("cannot write " + path + ": " + spng_strerror(error));
}

} // namespace

// The ridge table is read at x + y / 3, at most (width - 1) + (height - 1) / 3, which its length
// covers. A 4097 x 64 terrain has 4119 entries and reads up to index 4117.
Terrain::Terrain(int width, int height, int bitsPerSample, Relief relief)
    : width_(width), height_(height), bitsPerSample_(bitsPerSample), relief_(relief),
      across_(wave(width, 521.0, 0.3)), down_(wave(height, 733.0, 1.1)),
      ridge_(wave(width + height / 3 + 1, 1777.0, 0.0)) {
    if (width <= 0 || height <= 0 || (bitsPerSample != 8 && bitsPerSample != 16))
        throw std::invalid_argument("a terrain needs a size and 8 or 16 bits");
}

std::size_t Terrain::rowBytes() const {
    return static_cast<std::size_t>(width_) * static_cast<std::size_t>(bitsPerSample_ / 8);
}

float Terrain::heightAt(int x, int y) const {
    const auto i = static_cast<std::size_t>(x);
    const double fx = x, fy = y;
    switch (relief_) {
    case Relief::mixed:
        // The waves swing by 0.22 and 0.2 around 0.45 and the noise adds less than 0.08, so the
        // sum stays within about 0.03 to 0.95. Dividing y by 3 moves the ridges one column every
        // three rows, which makes them oblique.
        return 0.45f + 0.22f * across_[i] * down_[static_cast<std::size_t>(y)] +
               0.2f * ridge_[i + static_cast<std::size_t>(y / 3)] +
               0.08f * noise(static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y));
    case Relief::hills:
        return static_cast<float>(0.5 + 0.25 * std::sin(fx / 300.0) * std::cos(fy / 410.0) +
                                  0.15 * std::sin((fx + 0.7 * fy) / 977.0 + 0.4));
    case Relief::ridges:
        // The absolute value folds the sine, so that one minus it has a sharp crest wherever the
        // sine crosses zero.
        return static_cast<float>(0.15 +
                                  0.6 * (1 - std::abs(std::sin((0.8 * fx + 0.6 * fy) / 260.0))) +
                                  0.15 * std::sin(fy / 1300.0 + fx / 2100.0));
    case Relief::fractal: {
        // Cells shrink from 512 samples to 2 over the nine octaves. The amplitudes add up to
        // 511/512, so the sum stays below 1; a tenth octave would still have a cell of 1, but an
        // eleventh would divide by zero.
        float sum = 0, amplitude = 0.5f;
        for (std::uint32_t octave = 0; octave < 9; ++octave, amplitude *= 0.5f)
            sum += amplitude * latticeNoise(x, y, 512 >> octave, octave);
        return sum;
    }
    case Relief::flat:
        return 0.3f;
    case Relief::noise:
        return noise(static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y));
    }
    return 0;
}

void Terrain::row(int y, std::span<std::uint8_t> row) const {
    const float top = bitsPerSample_ == 16 ? 65535.0f : 255.0f;
    for (int x = 0; x < width_; ++x) {
        const auto i = static_cast<std::size_t>(x);
        // Clamping comes before the casts, since converting an out-of-range float to an integer is
        // undefined. The casts truncate: a flat 0.3 in 8 bits is 76.5 and is stored as 76.
        const float scaled = std::fmin(top, std::fmax(0.0f, heightAt(x, y) * top));
        if (bitsPerSample_ == 16) {
            const auto sample = static_cast<std::uint16_t>(scaled);
            // memcpy because a byte buffer need not be aligned for 16-bit access.
            std::memcpy(row.data() + 2 * i, &sample, 2);
        } else {
            row[i] = static_cast<std::uint8_t>(scaled);
        }
    }
}

MetreRelief::MetreRelief(int width, int height, Family family)
    : width_(width), height_(height), family_(family), across_(wave(width, 521.0, 0.3)),
      down_(wave(height, 733.0, 1.1)), ridge_(wave(width + height / 3 + 1, 1777.0, 0.0)) {
    if (width <= 0 || height <= 0)
        throw std::invalid_argument("a relief needs a size");
}

void MetreRelief::row(int y, std::span<float> heights) const {
    // Metres, 1000 on average; the ridges reach below sea level.
    const float ridges = family_ == Family::Hills ? 0.0f : 500.0f;
    // The noise is centred on zero before scaling, so this is its full span: 150 means up to 75
    // metres either way, 4 means 2.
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
    // Declared before the encoder context, so it is destroyed after it; the context holds this
    // FILE pointer.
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
    // With no image passed, this call only prepares progressive encoding; the pixels follow
    // through spng_encode_row, and the finalize flag has the end of the file written after the
    // last row.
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
        // The last row reports SPNG_EOI, which marks the end of the image and is not an error.
        const int error = spng_encode_row(ctx.get(), row.data(), row.size());
        if (error != 0 && error != SPNG_EOI)
            check(error, path);
    }
    // Buffered bytes may fail to reach the disk only now, and the closer ignores the result of
    // fclose, so the flush is checked here.
    if (std::fflush(file.get()) != 0)
        throw std::runtime_error("cannot write " + path);
}

} // namespace raylight::bench
