#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace raylight::bench {

// The kinds of ground that users' maps show, from the easiest to compress to the hardest.
enum class Relief {
    mixed,   // long ridges, valleys and a little noise
    hills,   // smooth rolling hills, no noise at all
    ridges,  // sharp crests in parallel lines
    fractal, // octaves of interpolated lattice noise, each half the size and the height
    flat,    // one height everywhere
    noise,   // every sample drawn anew
};

// Every relief, with the name that benchmarks give it.
struct NamedRelief {
    Relief relief;
    const char* name;
};
inline constexpr NamedRelief allReliefs[] = {
    {Relief::mixed, "mixed"},     {Relief::hills, "hills"}, {Relief::ridges, "ridges"},
    {Relief::fractal, "fractal"}, {Relief::flat, "flat"},   {Relief::noise, "noise"}};

// A made-up relief of any size, row by row and always the same for the same size and kind, so
// that it lights and compresses like a real elevation model of that kind.
class Terrain {
public:
    Terrain(int width, int height, int bitsPerSample, Relief relief = Relief::mixed);

    int width() const { return width_; }
    int height() const { return height_; }
    int bitsPerSample() const { return bitsPerSample_; }
    std::size_t rowBytes() const;

    // Row y into the first rowBytes() bytes of `row`; 16-bit samples native-endian.
    void row(int y, std::span<std::uint8_t> row) const;

private:
    float heightAt(int x, int y) const; // in [0, 1] before clamping

    int width_;
    int height_;
    int bitsPerSample_;
    Relief relief_;
    std::vector<float> across_; // per column
    std::vector<float> down_;   // per row
    std::vector<float> ridge_;  // per column, shifted row by row
};

// Heights in metres for a GIS map, always the same for the same size and family.
class MetreRelief {
public:
    enum class Family {
        Hills,  // broad smooth swells, little noise: compresses well
        Ridges, // long oblique ridges over the swells
        Rough,  // ridges under strong noise: decodes and compresses slowly
    };
    MetreRelief(int width, int height, Family family);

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
