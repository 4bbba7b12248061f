/*
 * Makes grey maps from a seed, computes the light picture that the oracle gives for them and packs
 * them into PNG files, whole or with a chosen fault. Samples stay in the machine's byte order in
 * memory and are turned round only on the way into a PNG.
 */
#include "tests/cli/maps.h"

#include "tests/oracle/literal_light.h"
#include "tests/support/pngcraft.h"

#include <cstring>
#include <random>

namespace raylight::clitest {

imageio::GreyImage ridgedMap(int width, int height, int bitsPerSample, unsigned seed) {
    // The standard fixes the output of this generator, so a seed gives the same map on every
    // platform.
    std::mt19937 rng(seed);
    imageio::GreyImage map{width, height, {}, bitsPerSample};
    map.samples.resize(static_cast<std::size_t>(width) * height * map.bytesPerSample());
    std::uint8_t* out = map.samples.data();
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            // A ramp from 0 to 199 plus noise from 0 to 55 gives at most 254. The ramp climbs 3
            // per column and falls back at column 67, where 201 % 200 = 1.
            const std::uint32_t ground = static_cast<std::uint32_t>(x * 3) % 200 + rng() % 56;
            if (bitsPerSample == 16) {
                // The largest value is 254 * 257 + 256 = 65534, so the sum fits 16 bits.
                const auto sample = static_cast<std::uint16_t>(ground * 257 + rng() % 257);
                std::memcpy(out, &sample, 2);
                out += 2;
            } else {
                *out++ = static_cast<std::uint8_t>(ground);
            }
        }
    return map;
}

std::vector<std::uint8_t> literalLight(const imageio::GreyImage& map,
                                       const LightingParams& params) {
    const std::ptrdiff_t stride = static_cast<std::ptrdiff_t>(map.width) * 4;
    std::vector<std::uint8_t> light(static_cast<std::size_t>(stride) * map.height);
    oracle::literalLight(map.view(), {light.data(), map.width, map.height, stride}, params);
    return light;
}

namespace {

// The samples as a PNG stores them: 16-bit ones big-endian.
std::vector<std::uint8_t> storedRows(const imageio::GreyImage& map) {
    std::vector<std::uint8_t> rows = map.samples;
    if (map.bitsPerSample == 16)
        for (std::size_t i = 0; i + 1 < rows.size(); i += 2) {
            // Shifting the value, not swapping its bytes, gives big-endian order on any machine:
            // 0x1234 is stored as 0x12, 0x34.
            std::uint16_t sample = 0;
            std::memcpy(&sample, &map.samples[i], 2);
            rows[i] = static_cast<std::uint8_t>(sample >> 8);
            rows[i + 1] = static_cast<std::uint8_t>(sample & 0xFF);
        }
    return rows;
}

} // namespace

std::vector<std::uint8_t> greyPngFile(const imageio::GreyImage& map, Damage damage) {
    const std::size_t rowBytes = static_cast<std::size_t>(map.width) * map.bytesPerSample();
    std::vector<std::uint8_t> stream =
        test::zlibStream(test::unfiltered(storedRows(map), rowBytes));
    // A zlib stream ends with its Adler-32 checksum, so flipping a bit in the last byte spoils the
    // sum and leaves the pixels intact.
    if (damage == Damage::WrongAdler32)
        stream.back() ^= 0x01;
    else if (damage == Damage::BytesAfterTheStream)
        stream.insert(stream.end(), {0x13, 0x37});
    std::vector<std::uint8_t> png =
        test::PngBuilder()
            .header(static_cast<std::uint32_t>(map.width), static_cast<std::uint32_t>(map.height),
                    map.bitsPerSample)
            .imageData(stream)
            .end()
            .bytes();
    if (damage == Damage::FinalCrc)
        png.back() ^= 0x01; // the last byte of IEND's CRC
    return png;
}

std::vector<std::uint8_t> oneRowPngFile(std::uint32_t width) {
    return test::greyPng(width, 1, 8, std::vector<std::uint8_t>(width, 0));
}

} // namespace raylight::clitest
