// Writes the embedded height map: make-heightmap resources/heightmap.png
#include "tools/generator.h"
#include "tools/greypng.h"
#include "tools/heightmap.h"

int main(int argc, char** argv) {
    using namespace raylight;
    // The map is made inside the callback, so a wrong command line ends before that work and an
    // exception becomes exit status 1.
    return tools::runGenerator(argc, argv, "the height map (PNG)", [](const std::string& path) {
        tools::writeGreyPng(path, tools::makeHeightMap(),
                            tools::GreyPngOptions{.srgbGammaAndChromaticities = true});
    });
}
