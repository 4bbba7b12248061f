// Writes the embedded height map: make-heightmap resources/heightmap.png
#include "tools/generator.h"
#include "tools/heightmap.h"
#include "imageio/png.h"

int main(int argc, char** argv) {
    using namespace raylight;
    return tools::runGenerator(argc, argv, "the height map (PNG)", [](const std::string& path) {
        imageio::writeGreyPng(path, tools::makeHeightMap(),
                              imageio::GreyPngOptions{.srgbGammaAndChromaticities = true});
    });
}
