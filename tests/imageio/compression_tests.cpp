// Guards the light writer's compression: its file of the embedded map, lit at the defaults,
// must not grow past the size it has now, nor past libspng's default encoding of the same
// pixels. Weaker settings (a lower level, blocks compressed without the previous 32 KiB as
// their dictionary) pass every decoding test, so only the size shows them.
#include "imageio/pngread.h"
#include "imageio/pngwrite.h"
#include "lighting/lighting.h"
#include "tests/support/files.h"
#include "tests/support/png.h"
#include "tests/support/spngencode.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <vector>

namespace raylight::imageio {
namespace {

struct SizeCase {
    const char* name;
    EncodeOptions options;
    std::uintmax_t pinnedBytes; // measured when the guard was written
    bool beatsPeer;             // no larger than libspng's defaults
};

TEST(LightPngSize, EmbeddedMapAtTheDefaultsStaysWithinItsPinnedSizeAndThePeers) {
    const GreyImage map = readGreyPng(RAYLIGHT_HEIGHTMAP);
    ASSERT_EQ(map.bitsPerSample, 8);
    std::vector<std::uint8_t> bgra(static_cast<std::size_t>(map.width) * map.height * 4);
    const std::ptrdiff_t stride = static_cast<std::ptrdiff_t>(map.width) * 4;
    ComputeLight({map.samples.data(), map.width, map.height, map.width, 1, 8},
                 {bgra.data(), map.width, map.height, stride}, LightingParams{});

    test::TemporaryFolder folder("raylight-pngsize");
    const std::string path = (folder.path() / "light.png").string();
    writeLightPng(path, {bgra.data(), map.width, map.height, stride});
    const test::DecodedPng decoded = test::decodePng(test::readFile(path));
    const std::size_t peerBytes =
        test::spngEncodeRgb(decoded.header.width, decoded.header.height, decoded.rgb).size;

    const SizeCase cases[] = {{"default", {}, 62381, true}, {"fast", {.fast = true}, 91013, false}};
    for (const SizeCase& c : cases) {
        SCOPED_TRACE(c.name);
        for (const int threads : {1, 4}) {
            EncodeOptions options = c.options;
            options.threads = threads;
            writeLightPng(path, {bgra.data(), map.width, map.height, stride}, options);
            const std::uintmax_t bytes = std::filesystem::file_size(path);
            EXPECT_LE(bytes, c.pinnedBytes) << threads << " threads";
            if (c.beatsPeer) {
                EXPECT_LE(bytes, peerBytes) << "libspng's defaults give " << peerBytes;
            }
        }
    }
}

} // namespace
} // namespace raylight::imageio
