#pragma once

// Azimuths that stress the lines, and the turns and mirrors of the square with the azimuth each
// carries the light to, shared by the tests of grey levels and of metres.

#include "lighting/azimuth.h"
#include "tests/lighting/fixtures.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace raylight::lightingtest {

inline constexpr std::int64_t degree = AzimuthUnitsPerDegree;

inline std::string azimuthText(std::int64_t units) {
    return "azimuth " + std::to_string(units / degree) + " deg + " +
           std::to_string(units % degree) + " units";
}

// The first azimuth past 270 whose slope is exactly `numerator` / 2^24, so that lines meet
// halfway points of the rounding.
inline std::int64_t azimuthWithSlope(std::int64_t numerator) {
    std::int64_t lo = 0, hi = 45 * degree;
    while (lo < hi) {
        const std::int64_t mid = (lo + hi) / 2;
        if (AzimuthLines(270 * degree + mid).slopeNumerator() < numerator)
            lo = mid + 1;
        else
            hi = mid;
    }
    return 270 * degree + lo;
}

// Azimuths that stress the lines: the axes and diagonals and one unit beside them, slopes with
// halfway points, and a few anywhere.
inline std::vector<std::int64_t> testAzimuths(std::uint64_t seed, int randomOnes) {
    std::vector<std::int64_t> azimuths;
    for (std::int64_t a = 0; a < 360; a += 45)
        for (std::int64_t beside : {-1, 0, 1})
            azimuths.push_back(a * degree + beside);
    azimuths.push_back(azimuthWithSlope(AzimuthLines::slopeDenominator / 2));
    azimuths.push_back(azimuthWithSlope(3 * AzimuthLines::slopeDenominator / 4));
    SplitMix rng(seed);
    for (int i = 0; i < randomOnes; ++i)
        azimuths.push_back(static_cast<std::int64_t>(
            rng.next() % static_cast<std::uint64_t>(AzimuthUnitsPerTurn)));
    return azimuths;
}

// The dihedral images of a map: where cell (x, y) of a width x height map goes, and how the
// azimuth turns with it.
struct Image {
    const char* name;
    bool swapsSides;
    std::function<Cell(int x, int y, int w, int h)> cell;
    std::function<std::int64_t(std::int64_t)> azimuth;
};

inline const std::vector<Image>& images() {
    static const std::vector<Image> all = {
        {"quarter turn clockwise", true,
         [](int x, int y, int, int h) {
             return Cell{h - 1 - y, x};
         },
         [](std::int64_t a) { return a + 90 * degree; }},
        {"half turn", false,
         [](int x, int y, int w, int h) {
             return Cell{w - 1 - x, h - 1 - y};
         },
         [](std::int64_t a) { return a + 180 * degree; }},
        {"quarter turn anticlockwise", true,
         [](int x, int y, int w, int) {
             return Cell{y, w - 1 - x};
         },
         [](std::int64_t a) { return a + 270 * degree; }},
        {"mirror left-right", false,
         [](int x, int y, int w, int) {
             return Cell{w - 1 - x, y};
         },
         [](std::int64_t a) { return -a; }},
        {"mirror top-bottom", false,
         [](int x, int y, int, int h) {
             return Cell{x, h - 1 - y};
         },
         [](std::int64_t a) { return 180 * degree - a; }},
        {"transpose", true,
         [](int x, int y, int, int) {
             return Cell{y, x};
         },
         [](std::int64_t a) { return 270 * degree - a; }},
        {"anti-transpose", true,
         [](int x, int y, int w, int h) {
             return Cell{h - 1 - y, w - 1 - x};
         },
         [](std::int64_t a) { return 90 * degree - a; }},
    };
    return all;
}

// Cells of a w x h grid, row by row, moved as image moves them.
template <typename T>
std::vector<T> imageOf(const Image& image, const std::vector<T>& cells, int w, int h) {
    std::vector<T> out(cells.size());
    const int outWidth = image.swapsSides ? h : w;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const Cell c = image.cell(x, y, w, h);
            out[static_cast<std::size_t>(c.row) * outWidth + c.column] =
                cells[static_cast<std::size_t>(y) * w + x];
        }
    return out;
}

} // namespace raylight::lightingtest
