#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace raylight::bench {

// A made-up relief of any size, row by row and always the same for the same size: long ridges,
// valleys and a little noise, so that it lights and compresses like a real elevation model.
class Terrain {
public:
    Terrain(int width, int height, int bitsPerSample);

    int width() const { return width_; }
    int height() const { return height_; }
    int bitsPerSample() const { return bitsPerSample_; }
    std::size_t rowBytes() const;

    // Row y into the first rowBytes() bytes of `row`; 16-bit samples native-endian.
    void row(int y, std::span<std::uint8_t> row) const;

private:
    int width_;
    int height_;
    int bitsPerSample_;
    std::vector<float> across_; // per column
    std::vector<float> down_;   // per row
    std::vector<float> ridge_;  // per column, shifted row by row
};

// Heights in metres for a GIS map, always the same for the same size and family.
class Relief {
public:
    enum class Family {
        Hills,  // broad smooth swells, little noise: compresses well
        Ridges, // long oblique ridges over the swells
        Rough,  // ridges under strong noise: decodes and compresses slowly
    };
    Relief(int width, int height, Family family);

    int width() const { return width_; }
    int height() const { return height_; }
    // Row y, width() heights.
    void row(int y, std::span<float> heights) const;

private:
    int width_;
    int height_;
    Family family_;
    std::vector<float> across_;
    std::vector<float> down_;
    std::vector<float> ridge_;
};

// Writes the terrain as a greyscale PNG, one row at a time.
void writeTerrainPng(const std::string& path, const Terrain& terrain);

} // namespace raylight::bench
