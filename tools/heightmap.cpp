#include "tools/heightmap.h"

#include "common/splitmix.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <numeric>
#include <vector>

namespace raylight::tools {

namespace {

// Roughly normal with mean 0 and variance 1: a centred sum of four uniforms, drawn one statement
// at a time because the operands of + may be evaluated in any order.
double normal(SplitMix64& random) {
    double sum = random.unit();
    sum += random.unit();
    sum += random.unit();
    sum += random.unit();
    return (sum - 2.0) * 1.7320508075688772;
}

class Grid {
public:
    explicit Grid(int size) : size_(size), values_(static_cast<std::size_t>(size) * size) {}

    double& at(int x, int y) { return values_[static_cast<std::size_t>(y) * size_ + x]; }
    double at(int x, int y) const { return values_[static_cast<std::size_t>(y) * size_ + x]; }

private:
    int size_;
    std::vector<double> values_;
};

Grid diamondSquare(int levels, const ReliefRecipe& recipe, SplitMix64& random) {
    const int n = 1 << levels;
    Grid grid(n + 1);
    // Levels coarser than the feature size are damped, so the relief breaks into hills and
    // basins of about that size instead of one slope across the map.
    double amplitude = 1.0;
    for (int step = n; step > recipe.featureSize; step /= 2)
        amplitude *= recipe.coarseDamping;
    for (const int y : {0, n})
        for (const int x : {0, n})
            grid.at(x, y) = amplitude * normal(random);

    // A square's midpoints lie closer to their neighbours than its centre to its corners,
    // so they get a smaller share of the level's amplitude; this keeps the relief isotropic.
    const double edgeShare = std::sqrt(recipe.roughness);
    for (int step = n; step > 1; step /= 2) {
        const int half = step / 2;
        for (int y = half; y < n; y += step)
            for (int x = half; x < n; x += step)
                grid.at(x, y) = (grid.at(x - half, y - half) + grid.at(x + half, y - half) +
                                 grid.at(x - half, y + half) + grid.at(x + half, y + half)) /
                                    4.0 +
                                amplitude * normal(random);
        for (int y = 0; y <= n; y += half) {
            for (int x = (y / half) % 2 == 0 ? half : 0; x <= n; x += step) {
                double sum = 0.0;
                int count = 0;
                const int neighbours[4][2] = {
                    {x - half, y}, {x + half, y}, {x, y - half}, {x, y + half}};
                for (const auto& [nx, ny] : neighbours) {
                    if (nx < 0 || nx > n || ny < 0 || ny > n)
                        continue;
                    sum += grid.at(nx, ny);
                    ++count;
                }
                grid.at(x, y) = sum / count + amplitude * edgeShare * normal(random);
            }
        }
        amplitude = step > recipe.featureSize ? amplitude / recipe.coarseDamping
                                              : amplitude * recipe.roughness;
    }
    return grid;
}

// A monotone curve of [0, 1] onto itself; bias > 1 lowers the middle, < 1 raises it.
double shape(double x, double bias) {
    return x / (x + bias * (1.0 - x));
}

constexpr int greyLevels = 256;

// The heights in rising order, each as a fraction of the range; ties keep the sample order.
struct SortedRelief {
    std::vector<std::size_t> order;
    std::vector<double> unit;
};

SortedRelief sortRelief(const std::vector<double>& heights) {
    SortedRelief sorted;
    sorted.order.resize(heights.size());
    std::iota(sorted.order.begin(), sorted.order.end(), std::size_t{0});
    std::sort(sorted.order.begin(), sorted.order.end(), [&](std::size_t a, std::size_t b) {
        return heights[a] < heights[b] || (heights[a] == heights[b] && a < b);
    });
    const double lowest = heights[sorted.order.front()];
    const double range = heights[sorted.order.back()] - lowest;
    sorted.unit.reserve(heights.size());
    for (const std::size_t i : sorted.order)
        sorted.unit.push_back((heights[i] - lowest) / range);
    return sorted;
}

// first[v] is the rank of the lowest sample that gets grey level v; first[256] is the count.
using LevelStarts = std::array<std::size_t, greyLevels + 1>;

// Levels from the curve, then widened where the tails are too sparse to fill each level:
// every level keeps at least one sample, so the whole range occurs.
LevelStarts levelStarts(const std::vector<double>& unit, double bias) {
    const std::size_t count = unit.size();
    LevelStarts first{};
    std::size_t rank = 0;
    for (int v = 0; v < greyLevels; ++v) {
        while (rank < count && std::floor(shape(unit[rank], bias) * 255.0 + 0.5) < v)
            ++rank;
        first[v] = rank;
    }
    first[0] = 0;
    first[greyLevels] = count;
    for (int v = 1; v < greyLevels; ++v)
        first[v] = std::min(first[v], count - static_cast<std::size_t>(greyLevels - v));
    for (int v = 1; v < greyLevels; ++v)
        first[v] = std::max(first[v], first[v - 1] + 1);
    return first;
}

double meanLevel(const LevelStarts& first) {
    double sum = 0.0;
    for (int v = 0; v < greyLevels; ++v)
        sum += static_cast<double>(v) * static_cast<double>(first[v + 1] - first[v]);
    return sum / static_cast<double>(first[greyLevels]);
}

// Bends the heights with a monotone curve until the mean grey level is the target.
std::vector<std::uint8_t> normalise(const std::vector<double>& heights, double targetMean) {
    const SortedRelief sorted = sortRelief(heights);

    // The mean falls as the bias grows; bisect on it.
    double lowBias = 1.0 / 64.0;
    double highBias = 64.0;
    for (int i = 0; i < 60; ++i) {
        const double middle = (lowBias + highBias) / 2.0;
        if (meanLevel(levelStarts(sorted.unit, middle)) > targetMean)
            lowBias = middle;
        else
            highBias = middle;
    }

    const LevelStarts first = levelStarts(sorted.unit, highBias);
    std::vector<std::uint8_t> grey(heights.size());
    for (int v = 0; v < greyLevels; ++v)
        for (std::size_t rank = first[v]; rank < first[v + 1]; ++rank)
            grey[sorted.order[rank]] = static_cast<std::uint8_t>(v);
    return grey;
}

} // namespace

imageio::GreyImage makeHeightMap(const ReliefRecipe& recipe) {
    SplitMix64 random(recipe.seed);
    const int size = (1 << recipe.levels) + 1;
    std::vector<double> heights(static_cast<std::size_t>(size) * size, 0.0);
    // Each layer is cut from a field twice as wide, at an offset whose remainder modulo the
    // layer count is its own: the lattices of the layers interleave, so no grid line or lattice
    // peak of one field shows through the sum.
    const auto spread = static_cast<std::uint64_t>((size - 1) / recipe.layers);
    const auto offset = [&](int remainder) {
        return remainder + recipe.layers * static_cast<int>(random.next() % spread);
    };
    for (int layer = 0; layer < recipe.layers; ++layer) {
        const Grid field = diamondSquare(recipe.levels + 1, recipe, random);
        const int left = offset(layer);
        const int top = offset((recipe.layers - layer) % recipe.layers);
        for (int y = 0; y < size; ++y)
            for (int x = 0; x < size; ++x)
                heights[static_cast<std::size_t>(y) * size + x] += field.at(left + x, top + y);
    }
    return {size, size, normalise(heights, recipe.targetMean)};
}

} // namespace raylight::tools
