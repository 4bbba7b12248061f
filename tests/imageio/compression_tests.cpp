// Guards the light writer's compression: its files of the embedded map and of flat and smooth
// ground must not grow past the sizes they have now, nor past libspng's default encoding of the
// same pixels, at the defaults, or one and a half times it with --fast. Weaker settings (a lower
// level, blocks compressed without the previous 32 KiB as their dictionary) pass every decoding
// test, so only the size shows them.
#include "imageio/pngread.h"
#include "imageio/pngwrite.h"
#include "lighting/lighting.h"
#include "tests/support/files.h"
#include "tests/support/png.h"
#include "tests/support/spngencode.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <vector>

namespace raylight::imageio {
namespace {

struct SizeCase {
    const char* name;
    EncodeOptions options;
    std::uintmax_t pinnedBytes; // measured when the guard was written
    double peerShare;           // at most this share of libspng's defaults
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

    const SizeCase cases[] = {{"default", {}, 62381, 1.0}, {"fast", {.fast = true}, 91304, 1.5}};
    for (const SizeCase& c : cases) {
        SCOPED_TRACE(c.name);
        for (const int threads : {1, 4}) {
            EncodeOptions options = c.options;
            options.threads = threads;
            writeLightPng(path, {bgra.data(), map.width, map.height, stride}, options);
            const std::uintmax_t bytes = std::filesystem::file_size(path);
            EXPECT_LE(bytes, c.pinnedBytes) << threads << " threads";
            EXPECT_LE(static_cast<double>(bytes), c.peerShare * static_cast<double>(peerBytes))
                << "libspng's defaults give " << peerBytes;
        }
    }
}

enum class Ground { flat, hills, rough };

// Ground that lights smoothly compresses best filtered, and the light picture of such ground is
// small, so that what each block costs on its own shows most: without compressing runs of such
// blocks again as one piece, flat ground came to 1.15 times libspng's size. Rough ground is the
// other end: its light compresses badly and best unfiltered, and is compressed with less search,
// which must not bring it near libspng's size. The maps are made here: flat ground, rolling hills
// and hills strewn with rocks, 8 and 16 bits; the file must not depend on the threads.
TEST(LightPngSize, FlatSmoothAndRoughGroundStayWithinTheirPinnedSizesAndThePeers) {
    // A hash of the cell, in [0, 1): rocks that no filter predicts.
    const auto rock = [](int x, int y) {
        std::uint32_t v =
            static_cast<std::uint32_t>(x) * 73856093u ^ static_cast<std::uint32_t>(y) * 19349663u;
        v *= 2654435761u;
        v ^= v >> 15;
        return static_cast<double>(v % 1024) / 1024.0;
    };
    const auto map = [&](int side, Ground ground, int bits) {
        std::vector<std::uint8_t> samples(static_cast<std::size_t>(side) * side * (bits / 8));
        const double top = bits == 16 ? 65535 : 255;
        for (int y = 0; y < side; ++y)
            for (int x = 0; x < side; ++x) {
                double h = 0.3;
                if (ground != Ground::flat)
                    h = 0.5 + 0.3 * std::sin(x / 60.0) * std::cos(y / 85.0);
                if (ground == Ground::rough)
                    h += 0.15 * (rock(x, y) - 0.5);
                const std::size_t at = static_cast<std::size_t>(y) * side + x;
                if (bits == 16) {
                    const auto sample = static_cast<std::uint16_t>(h * top);
                    std::memcpy(samples.data() + 2 * at, &sample, 2);
                } else {
                    samples[at] = static_cast<std::uint8_t>(h * top);
                }
            }
        return samples;
    };
    struct GroundCase {
        const char* name;
        int side;
        Ground ground;
        int bits;
        LightingParams params;
        std::uintmax_t pinnedBytes;     // measured when the guard was written
        std::uintmax_t pinnedFastBytes; // the same with --fast
    };
    const LightingParams longShadows{127, 80.0f, 1000.0f, 100.0f};
    const GroundCase cases[] = {
        {"flat, defaults", 513, Ground::flat, 8, {}, 1509, 2287},
        {"flat, long shadows", 513, Ground::flat, 16, longShadows, 1501, 2277},
        {"flat, 1025 x 1025", 1025, Ground::flat, 8, {}, 4569, 6495},
        {"hills, defaults", 513, Ground::hills, 8, {}, 15525, 20072},
        {"hills, long shadows", 513, Ground::hills, 16, longShadows, 24864, 43244},
        {"hills, 1025 x 1025", 1025, Ground::hills, 16, {}, 34317, 43336},
        {"rough, defaults", 513, Ground::rough, 8, {}, 94643, 131156},
        {"rough, long shadows", 513, Ground::rough, 16, longShadows, 44116, 70039},
    };
    test::TemporaryFolder folder("raylight-pngsize");
    const std::string path = (folder.path() / "light.png").string();
    for (const GroundCase& c : cases) {
        SCOPED_TRACE(c.name);
        const int side = c.side;
        std::vector<std::uint8_t> samples = map(side, c.ground, c.bits);
        std::vector<std::uint8_t> bgra(static_cast<std::size_t>(side) * side * 4);
        const std::ptrdiff_t stride = static_cast<std::ptrdiff_t>(side) * 4;
        ComputeLight({samples.data(), side, side, side * (c.bits / 8), c.bits / 8, c.bits},
                     {bgra.data(), side, side, stride}, c.params);
        writeLightPng(path, {bgra.data(), side, side, stride}, {.threads = 1});
        const std::vector<std::uint8_t> file = test::readFile(path);
        const test::DecodedPng decoded = test::decodePng(file);
        const std::size_t peerBytes =
            test::spngEncodeRgb(decoded.header.width, decoded.header.height, decoded.rgb).size;
        EXPECT_LE(file.size(), c.pinnedBytes);
        EXPECT_LE(file.size(), peerBytes) << "libspng's defaults give " << peerBytes;
        writeLightPng(path, {bgra.data(), side, side, stride}, {.threads = 3});
        EXPECT_EQ(test::readFile(path), file) << "on 3 threads";
        writeLightPng(path, {bgra.data(), side, side, stride}, {.fast = true});
        const std::uintmax_t fastBytes = std::filesystem::file_size(path);
        EXPECT_LE(fastBytes, c.pinnedFastBytes) << "--fast";
        EXPECT_LE(fastBytes * 2, peerBytes * 3)
            << "--fast, where libspng's defaults give " << peerBytes;
    }
}

} // namespace
} // namespace raylight::imageio
