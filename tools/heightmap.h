#pragma once

#include "imageio/png.h"

#include <cstdint>

namespace raylight::tools {

// Parameters of the fractal relief; the defaults make the embedded map.
struct ReliefRecipe {
    std::uint64_t seed = 1;
    int levels = 9;             // the map is 2^levels + 1 samples square; 4 or more
    int layers = 4;             // fields summed so that their lattices blur each other out
    int featureSize = 128;      // the level with the largest amplitude: the size of the hills
    double coarseDamping = 0.6; // amplitude kept per level above the feature size
    double roughness = 0.55;    // amplitude kept per level below it
    double targetMean = 98.0;   // mean grey level after shaping
};

// A cloud-like fractal relief made by diamond-square, shaped by a monotone curve so that
// every grey level occurs and the mean lands on the target. Only exact IEEE arithmetic and
// our own random numbers: the samples are the same on every machine.
imageio::GreyImage makeHeightMap(const ReliefRecipe& recipe = {});

} // namespace raylight::tools
