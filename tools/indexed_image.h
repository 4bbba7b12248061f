#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <vector>

namespace raylight::tools {

struct Rgb {
    std::uint8_t r = 0;
    std::uint8_t g = 0;
    std::uint8_t b = 0;

    friend auto operator<=>(const Rgb&, const Rgb&) = default;
};

inline constexpr Rgb white{255, 255, 255};

// A picture of palette indices, rows from the top.
struct IndexedImage {
    int width = 0;
    int height = 0;
    std::array<Rgb, 256> palette{};
    std::vector<std::uint8_t> indices; // width * height

    std::uint8_t index(int x, int y) const { return indices[y * width + x]; }
};

} // namespace raylight::tools
