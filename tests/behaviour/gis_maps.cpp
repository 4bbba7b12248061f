// Writes the maps that open_map.sh opens through GDAL, with the picture each must give:
//   gis_maps FOLDER   FOLDER/dem.tif, a georeferenced Float32 map of 120 x 90 with NoData;
//                     FOLDER/expected.png, the metres engine's light picture of its heights
//                     with the boxes' start values, NoData black; FOLDER/damaged.tif, the
//                     first half of the map only.
#include "imageio/pngwrite.h"
#include "lighting/metric.h"
#include "tests/geo/gdalmaps.h"

#include <cmath>
#include <cstdio>
#include <exception>
#include <fstream>
#include <iterator>
#include <span>
#include <string>
#include <vector>

using namespace raylight;

int main(int argc, char* argv[]) try {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
        return 2;
    }
    const std::string folder = argv[1];
    geo::test::MapRecipe recipe;
    recipe.sized(120, 90).placed("EPSG:32633", geo::test::utmTransform).withNoData(-9999);
    // A hill 600 m high on a plain at 200 m, NoData in the top-left corner.
    for (int y = 0; y < recipe.height; ++y)
        for (int x = 0; x < recipe.width; ++x)
            recipe.heights.push_back(
                x < 15 && y < 10
                    ? -9999
                    : 200 + 600 * std::exp(-((x - 50) * (x - 50) + (y - 45) * (y - 45)) / 300.0));
    geo::test::writeGeoTiff(folder + "/dem.tif", recipe);

    std::vector<double> heights = recipe.heights;
    for (double& h : heights)
        if (h == -9999)
            h = std::nan("");
    MetricParams params;
    params.cellSize = 30;
    params.altitude = 45;
    params.base = 200;
    params.rayHmax = 400;
    params.Ombre = 127;
    const MetricPlan plan(params);
    std::vector<std::uint32_t> light(heights.size());
    const std::size_t width = std::size_t(recipe.width);
    for (std::size_t y = 0; y < std::size_t(recipe.height); ++y) {
        plan.lightRow(std::span(heights).subspan(y * width, width),
                      {std::span(light).subspan(y * width, width), {}, {}});
        for (std::size_t x = 0; x < width; ++x)
            if (std::isnan(heights[y * width + x]))
                light[y * width + x] = 0xFF000000;
    }
    imageio::writeLightPng(folder + "/expected.png",
                           {reinterpret_cast<const std::uint8_t*>(light.data()), recipe.width,
                            recipe.height, std::ptrdiff_t(width * 4)});

    std::ifstream whole(folder + "/dem.tif", std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(whole), {}};
    std::ofstream(folder + "/damaged.tif", std::ios::binary) << bytes.substr(0, bytes.size() / 2);
    return 0;
} catch (const std::exception& error) {
    std::fprintf(stderr, "gis_maps: %s\n", error.what());
    return 1;
}
