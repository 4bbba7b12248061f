#pragma once

// PNG files decoded by libspng, a decoder that is not ours, to check what our code wrote.
#include <spng.h>

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace raylight::test {

struct DecodedPng {
    spng_ihdr header{};
    std::vector<std::uint8_t> rgb; // R, G, B of every pixel, rows from the top
};

// The header as stored; throws std::runtime_error when there is none to read.
spng_ihdr pngHeader(std::span<const std::uint8_t> png);

// The header and the pixels as 8-bit RGB; throws std::runtime_error naming what failed.
DecodedPng decodePng(std::span<const std::uint8_t> png);

// The chunk types of a PNG file in order, e.g. {"IHDR", "IDAT", "IEND"}.
std::vector<std::string> chunkTypes(std::span<const std::uint8_t> png);

} // namespace raylight::test
