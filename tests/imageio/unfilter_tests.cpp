#include "imageio/pngunfilter.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace raylight::imageio {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Uniform bytes; bytes from 0 to 3, where Paeth's distances tie often; and bytes next to 0 and
// 255, where sums wrap.
Bytes randomBytes(std::size_t n, int kind, std::mt19937& rng) {
    const std::uint8_t edges[] = {0, 1, 254, 255};
    Bytes bytes(n);
    for (std::uint8_t& b : bytes) {
        const auto r = static_cast<std::uint8_t>(rng());
        b = kind == 0 ? r : kind == 1 ? static_cast<std::uint8_t>(r & 3) : edges[r & 3];
    }
    return bytes;
}

std::string pathName(UnfilterPath path) {
    return path == UnfilterPath::Scalar ? "scalar" : path == UnfilterPath::Sse2 ? "SSE2" : "AVX2";
}

TEST(Unfilter, EveryPathGivesTheScalarBytes) {
    // Rows of every bit depth from no byte to a wide one; each row in an allocation of its own
    // size, so that reading past its end shows under the address sanitizer.
    std::vector<std::size_t> widths;
    for (std::size_t w = 0; w <= 100; ++w)
        widths.push_back(w);
    widths.push_back(4097);
    std::mt19937 rng(61);
    for (int bits : {1, 2, 4, 8, 16})
        for (std::size_t width : widths) {
            const std::size_t rowBytes = (width * static_cast<std::size_t>(bits) + 7) / 8;
            const std::size_t pixelBytes = bits == 16 ? 2 : 1;
            for (int type = 0; type <= 4; ++type)
                for (int kind = 0; kind < 3; ++kind) {
                    const Bytes filtered = randomBytes(rowBytes, kind, rng);
                    // The first row has zeros above it.
                    for (const Bytes& above : {randomBytes(rowBytes, kind, rng), Bytes(rowBytes)}) {
                        Bytes expected = filtered;
                        ASSERT_TRUE(
                            unfilterRow(UnfilterPath::Scalar, type, expected, above, pixelBytes));
                        for (UnfilterPath path : supportedUnfilterPaths()) {
                            Bytes row = filtered;
                            ASSERT_TRUE(unfilterRow(path, type, row, above, pixelBytes));
                            ASSERT_EQ(row, expected)
                                << pathName(path) << ", filter " << type << ", " << bits
                                << " bits, " << width << " samples, kind " << kind;
                        }
                    }
                }
        }
}

TEST(Unfilter, KnownRowsOfEachFilter) {
    // Worked by hand from the filter definitions, two bytes per pixel, so that each byte's left
    // neighbour is two places away.
    const Bytes above = {10, 200, 10, 40, 250, 36};
    struct Case {
        int type;
        Bytes filtered;
        Bytes expected;
    };
    const Case cases[] = {
        {0, {1, 2, 3, 4, 5, 6}, {1, 2, 3, 4, 5, 6}},
        {1, {1, 2, 3, 4, 255, 254}, {1, 2, 4, 6, 3, 4}},
        {2, {1, 2, 3, 4, 5, 250}, {11, 202, 13, 44, 255, 30}},
        // Average: (left + above) / 2 before wrapping, the first pixel's left counted as 0.
        {3, {1, 2, 3, 4, 5, 6}, {6, 102, 11, 75, 135, 61}},
        // Paeth: the first pixel takes above; then left (11: above equals above-left), above
        // (40, then 250) and above-left (40: left + above - above-left = 40 exactly).
        {4, {1, 2, 3, 4, 5, 6}, {11, 202, 14, 44, 255, 46}},
    };
    for (UnfilterPath path : supportedUnfilterPaths())
        for (const Case& c : cases) {
            Bytes row = c.filtered;
            ASSERT_TRUE(unfilterRow(path, c.type, row, above, 2));
            EXPECT_EQ(row, c.expected) << pathName(path) << ", filter " << c.type;
        }
}

TEST(Unfilter, UnknownTypeIsRefusedAndLeavesTheRow) {
    const Bytes above(40, 7);
    for (UnfilterPath path : supportedUnfilterPaths())
        for (int type : {-1, 5, 255}) {
            Bytes row(40, 3);
            EXPECT_FALSE(unfilterRow(path, type, row, above, 1)) << pathName(path) << type;
            EXPECT_EQ(row, Bytes(40, 3)) << pathName(path) << type;
        }
}

} // namespace
} // namespace raylight::imageio
