#include "imageio/pngfilter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace raylight::imageio {
namespace {

using Bytes = std::vector<std::uint8_t>;

std::string pathName(FilterPath path) {
    return path == FilterPath::Scalar ? "scalar" : path == FilterPath::Sse2 ? "SSE2" : "AVX2";
}

// Rows and the rows above them: uniform bytes; bytes from 0 to 3, where Paeth's distances tie;
// bytes next to 0 and 255, where differences wrap; and smooth ground, a slope a little off the
// row above, where the prediction filters win in turn.
struct RowPair {
    Bytes row;
    Bytes above;
};

RowPair randomRows(std::size_t n, std::size_t pixelBytes, int kind, std::mt19937& rng) {
    const std::uint8_t edges[] = {0, 1, 254, 255};
    RowPair pair{Bytes(n), Bytes(n)};
    const int slope = static_cast<int>(rng() % 7) - 3;
    const int lift = static_cast<int>(rng() % 5) - 2;
    for (std::size_t i = 0; i < n; ++i) {
        const auto r = static_cast<std::uint8_t>(rng());
        const auto s = static_cast<std::uint8_t>(rng());
        switch (kind) {
        case 0:
            pair.row[i] = r;
            pair.above[i] = s;
            break;
        case 1:
            pair.row[i] = r & 3;
            pair.above[i] = s & 3;
            break;
        case 2:
            pair.row[i] = edges[r & 3];
            pair.above[i] = edges[s & 3];
            break;
        default: {
            const auto base = static_cast<int>(i / pixelBytes) * slope + 128;
            pair.above[i] = static_cast<std::uint8_t>(base + (s & 1));
            pair.row[i] = static_cast<std::uint8_t>(base + lift + (r % 3 == 0 ? 1 : 0));
        }
        }
    }
    return pair;
}

// Every vector path against the scalar loops, on rows of light (3 and 4 bytes a pixel) and of
// grey samples of 8 and 16 bits (1 and 2), from no byte to rows wider than a few vectors; each
// row in an allocation of its own size, so that reading past its end shows under the address
// sanitizer.
TEST(Filter, EveryPathGivesTheScalarBytes) {
    std::vector<std::size_t> widths;
    for (std::size_t w = 0; w <= 80; ++w)
        widths.push_back(w);
    widths.push_back(4097);
    const FilterChoice choices[] = {FilterChoice::none, FilterChoice::sub, FilterChoice::up,
                                    FilterChoice::paeth, FilterChoice::adaptive};
    std::array<int, 5> adaptiveTypes{};
    std::mt19937 rng(29);
    for (std::size_t pixelBytes : {1, 2, 3, 4})
        for (std::size_t width : widths)
            for (int kind = 0; kind < 4; ++kind) {
                const std::size_t n = width * pixelBytes;
                RowPair pair = randomRows(n, pixelBytes, kind, rng);
                // The first row has zeros above it.
                for (const Bytes& above : {pair.above, Bytes(n)})
                    for (const FilterChoice choice : choices) {
                        Bytes expected(n + 1);
                        filterRow(FilterPath::Scalar, choice, pair.row, above, pixelBytes,
                                  expected.data());
                        if (choice == FilterChoice::adaptive)
                            ++adaptiveTypes.at(expected[0]);
                        for (const FilterPath path : supportedFilterPaths()) {
                            Bytes out(n + 1);
                            filterRow(path, choice, pair.row, above, pixelBytes, out.data());
                            ASSERT_EQ(out, expected)
                                << pathName(path) << ", choice " << static_cast<int>(choice) << ", "
                                << pixelBytes << " bytes a pixel, " << width << " pixels, kind "
                                << kind;
                        }
                    }
            }
    // The adaptive choice was put to the test on every type it can pick.
    for (int type = 0; type < 5; ++type)
        EXPECT_GT(adaptiveTypes.at(static_cast<std::size_t>(type)), 0) << "type " << type;
}

// Worked by hand from the filter definitions, two bytes a pixel, so that each byte's left
// neighbour is two places away; 40 bytes, so that the vector paths reach past their first
// vector.
TEST(Filter, KnownBytesOfEachType) {
    Bytes row(40);
    Bytes above(40);
    for (std::size_t i = 0; i < row.size(); ++i) {
        row[i] = static_cast<std::uint8_t>(i * 13 % 251);
        above[i] = static_cast<std::uint8_t>(i * 29 % 253 + 2);
    }
    const auto expectedByte = [&](int type, std::size_t i) {
        const int a = i >= 2 ? row[i - 2] : 0;
        const int b = above[i];
        const int c = i >= 2 ? above[i - 2] : 0;
        int predicted = 0;
        if (type == 1)
            predicted = a;
        else if (type == 2)
            predicted = b;
        else if (type == 4) {
            const int p = a + b - c;
            const int toA = std::abs(p - a);
            const int toB = std::abs(p - b);
            const int toC = std::abs(p - c);
            predicted = toA <= toB && toA <= toC ? a : toB <= toC ? b : c;
        }
        return static_cast<std::uint8_t>(row[i] - predicted);
    };
    const std::pair<FilterChoice, int> cases[] = {{FilterChoice::none, 0},
                                                  {FilterChoice::sub, 1},
                                                  {FilterChoice::up, 2},
                                                  {FilterChoice::paeth, 4}};
    for (const FilterPath path : supportedFilterPaths())
        for (const auto& [choice, type] : cases) {
            Bytes out(row.size() + 1);
            filterRow(path, choice, row, above, 2, out.data());
            EXPECT_EQ(out[0], type);
            for (std::size_t i = 0; i < row.size(); ++i)
                ASSERT_EQ(out[i + 1], expectedByte(type, i))
                    << pathName(path) << ", type " << type << ", byte " << i;
        }
}

} // namespace
} // namespace raylight::imageio

namespace raylight::imageio {
namespace {

enum class Ground { flat, tiles, noise };

// One row of a block: flat ground, one colour, which the adaptive filter turns into zeros;
// tiles, 48 random bytes from a pool of eight laid side by side at random, which repeat as they
// are and compress best unfiltered; or noise.
void groundRow(Ground ground, std::size_t samples, std::mt19937& rng, std::uint8_t* out) {
    static const std::vector<Bytes> pool = [] {
        std::mt19937 tileRng(7);
        std::vector<Bytes> tiles(8, Bytes(48));
        for (Bytes& tile : tiles)
            for (std::uint8_t& b : tile)
                b = static_cast<std::uint8_t>(tileRng());
        return tiles;
    }();
    out[0] = 0;
    for (std::size_t i = 0; i < samples; ++i) {
        if (ground == Ground::flat)
            out[1 + i] = static_cast<std::uint8_t>(60 + i % 3);
        else if (ground == Ground::noise)
            out[1 + i] = static_cast<std::uint8_t>(rng());
        else if (i % 48 == 0)
            std::copy_n(pool[rng() % 8].begin(), std::min<std::size_t>(48, samples - i),
                        out + 1 + i);
    }
}

// The chooser judges a block on four rows in every sixteen and nothing else, so a block whose
// sample is one ground and whose other rows another goes the sample's way; whichever way, every
// row of the block is filtered, not only the sample's. Short blocks, down to one row, are
// sampled whole up to their fourth row.
TEST(BlockFilterChooser, JudgesOnItsSampleAndFiltersEveryRow) {
    struct Case {
        const char* name;
        std::size_t rows;
        Ground sampled; // rows whose group of four is the first of four groups
        Ground others;
        FilterChoice expected;
        std::size_t sampledRows;
    };
    const Case cases[] = {
        {"flat sample, noise elsewhere", 43, Ground::flat, Ground::noise, FilterChoice::adaptive,
         12},
        {"tiles sample, flat elsewhere", 43, Ground::tiles, Ground::flat, FilterChoice::none, 12},
        {"flat sample, tiles elsewhere", 22, Ground::flat, Ground::tiles, FilterChoice::adaptive,
         8},
        {"one row", 1, Ground::flat, Ground::noise, FilterChoice::adaptive, 1},
        {"one row of tiles", 1, Ground::tiles, Ground::flat, FilterChoice::none, 1},
        {"a short last block", 5, Ground::flat, Ground::noise, FilterChoice::adaptive, 4},
    };
    const std::size_t pixelBytes = 3;
    const std::size_t rowBytes = 1 + 3 * 1365;
    BlockFilterChooser chooser;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::mt19937 rng(11);
        Bytes rows(c.rows * rowBytes);
        for (std::size_t r = 0; r < c.rows; ++r)
            groundRow(BlockFilterChooser::sampled(r) ? c.sampled : c.others, rowBytes - 1, rng,
                      rows.data() + r * rowBytes);
        const Bytes above(rowBytes - 1, 0);
        const FilterChoice chosen = chooser.choose(rows, rowBytes, above, pixelBytes);
        EXPECT_EQ(chosen, c.expected);
        EXPECT_EQ(chooser.sampledRows(), c.sampledRows);
        EXPECT_EQ(chooser.sampledBytes(), c.sampledRows * rowBytes);
        if (chosen != FilterChoice::adaptive)
            continue;
        Bytes expected(rows.size());
        filterRows(FilterChoice::adaptive, rows, rowBytes, above, pixelBytes, expected);
        EXPECT_TRUE(std::equal(expected.begin(), expected.end(), chooser.adaptiveRows().begin(),
                               chooser.adaptiveRows().end()))
            << "rows filtered otherwise than filterRows does";
    }
}

} // namespace
} // namespace raylight::imageio
