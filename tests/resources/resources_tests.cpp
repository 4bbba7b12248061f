/*
 * Guards two committed pictures, a PNG height map and a BMP button glyph, and the command-line
 * tools that generate them. The parameterised tests run each tool in a temporary folder, compare
 * its output with the committed file and check its exit codes on bad arguments. The remaining
 * tests read the committed files themselves: small byte readers pick out PNG chunks and BMP
 * fields, so the format is checked apart from the decoders, and then imageio and Qt load the
 * pictures as a program would.
 */
#include "imageio/png.h"
#include "tests/support/files.h"
#include "tests/support/png.h"
#include "tests/support/process.h"

#include <gtest/gtest.h>

#include <QImage>

#include <algorithm>
#include <array>
#include <cstdint>
#include <filesystem>
#include <ostream>
#include <set>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

const fs::path resources = RAYLIGHT_RESOURCES_DIR;
const fs::path heightMapFile = resources / "heightmap.png";
const fs::path playGlyphFile = resources / "play.bmp";

using raylight::test::bigEndian32;
using raylight::test::Bytes;
using raylight::test::readFile;
using raylight::test::TemporaryFolder;

int run(const std::vector<std::string>& command) {
    return raylight::test::runProcess(command).status;
}

// ---- the generators

struct Generator {
    const char* name;
    std::string tool;
    fs::path committed;
};

void PrintTo(const Generator& generator, std::ostream* out) {
    *out << generator.name;
}

// Each test below runs once per generator listed in the instantiation.
class GeneratorTest : public testing::TestWithParam<Generator> {};

TEST_P(GeneratorTest, ReproducesTheCommittedFileByteForByte) {
    const Generator& generator = GetParam();
    const TemporaryFolder folder;
    // Writing under the committed name but in a temporary folder keeps the run from overwriting
    // the file it is compared with.
    const fs::path output = folder.path() / generator.committed.filename();
    ASSERT_EQ(run({generator.tool, output.string()}), 0);
    const Bytes made = readFile(output);
    const Bytes committed = readFile(generator.committed);
    // Two empty files would compare equal, so the committed one must hold something first.
    ASSERT_FALSE(committed.empty());
    EXPECT_TRUE(made == committed)
        << generator.committed << " differs from a fresh run (" << made.size() << " bytes against "
        << committed.size() << "); regenerate and commit it";
}

// Two kinds of failure are told apart by exit status: 2 for a wrong command line, 1 for an output
// path that cannot be written.
TEST_P(GeneratorTest, RefusesABadCommandLineAndWritesNothingWhereItCannot) {
    const Generator& generator = GetParam();
    const TemporaryFolder folder;
    // The folder "missing" is never created, so the tool has to fail on opening the file and must
    // not create the parent itself.
    const fs::path missingFolder = folder.path() / "missing" / "out";
    const struct {
        const char* what;
        std::vector<std::string> arguments;
        int status;
    } cases[] = {
        {"no output", {}, 2},
        {"an empty output", {""}, 2},
        {"two outputs", {"a", "b"}, 2},
        {"a folder that does not exist", {missingFolder.string()}, 1},
        {"a folder as the output", {folder.path().string()}, 1},
    };
    for (const auto& c : cases) {
        std::vector<std::string> command{generator.tool};
        command.insert(command.end(), c.arguments.begin(), c.arguments.end());
        EXPECT_EQ(run(command), c.status) << c.what;
    }
    // Both cases with status 1 point into this folder, so a partial file or a created parent would
    // show up here.
    EXPECT_TRUE(fs::is_empty(folder.path())) << "a failed run left a file behind";
}

// The lambda puts the generator's name into the test name, as in
// Resources/GeneratorTest.ReproducesTheCommittedFileByteForByte/heightmap; gtest accepts only
// letters, digits and underscores there, and the names must differ.
INSTANTIATE_TEST_SUITE_P(
    Resources, GeneratorTest,
    testing::Values(Generator{"heightmap", RAYLIGHT_MAKE_HEIGHTMAP, heightMapFile},
                    Generator{"playglyph", RAYLIGHT_MAKE_PLAYGLYPH, playGlyphFile}),
    [](const testing::TestParamInfo<Generator>& info) { return info.param.name; });

// ---- the height map

// The data of the first chunk of the given type, empty if there is none.
Bytes chunkData(const Bytes& png, const std::string& type) {
    // Chunks start after the 8-byte PNG signature. Each has a 4-byte length, a 4-byte type, the
    // data and a 4-byte checksum; the loop condition makes sure that length and type can be read.
    for (std::size_t at = 8; at + 8 <= png.size();) {
        const std::size_t length = bigEndian32(png, at);
        if (std::string(png.begin() + static_cast<std::ptrdiff_t>(at + 4),
                        png.begin() + static_cast<std::ptrdiff_t>(at + 8)) == type)
            return {png.begin() + static_cast<std::ptrdiff_t>(at + 8),
                    png.begin() + static_cast<std::ptrdiff_t>(at + 8 + length)};
        // The 12 bytes are length, type and checksum, which the stored length leaves out. IHDR
        // with 13 data bytes starts at 8, so the next chunk starts at 8 + 12 + 13 = 33.
        at += 12 + length;
    }
    return {};
}

TEST(HeightMap, IsAnEightBitGreyPngWithOnlyGammaAndChromaticities) {
    const Bytes png = readFile(heightMapFile);
    std::vector<std::string> chunks = raylight::test::chunkTypes(png);
    // Only neighbours are merged, so IDATs split by another chunk would still show up as two
    // entries.
    chunks.erase(std::unique(chunks.begin(), chunks.end()), chunks.end()); // the IDATs as one
    EXPECT_EQ(chunks, (std::vector<std::string>{"IHDR", "cHRM", "gAMA", "IDAT", "IEND"}));

    const Bytes ihdr = chunkData(png, "IHDR");
    ASSERT_EQ(ihdr.size(), 13u);
    EXPECT_EQ(bigEndian32(ihdr, 0), 513u); // width
    EXPECT_EQ(bigEndian32(ihdr, 4), 513u); // height
    EXPECT_EQ((Bytes{ihdr.begin() + 8, ihdr.end()}), (Bytes{8, 0, 0, 0, 0}))
        << "bit depth 8, colour type 0 (grey), deflate, adaptive filters, no interlacing";

    // The sRGB values in units of 1/100000: gamma 1/2.2 and the Rec. 709 primaries with the D65
    // white point.
    const Bytes gama = chunkData(png, "gAMA");
    ASSERT_EQ(gama.size(), 4u);
    EXPECT_EQ(bigEndian32(gama, 0), 45455u);
    const Bytes chrm = chunkData(png, "cHRM");
    ASSERT_EQ(chrm.size(), 32u);
    // The order is that of the cHRM chunk: white point, red, green, blue, each with x before y.
    // 31270 stands for x = 0.3127.
    const std::array<std::uint32_t, 8> srgb{31270, 32900, 64000, 33000, 30000, 60000, 15000, 6000};
    for (std::size_t i = 0; i < srgb.size(); ++i)
        EXPECT_EQ(bigEndian32(chrm, 4 * i), srgb[i]) << "cHRM value " << i;
}

TEST(HeightMap, UsesEveryGreyLevelAroundMean98WithoutFlatRuns) {
    const raylight::imageio::GreyImage map = raylight::imageio::readGreyPng(heightMapFile);
    ASSERT_EQ(map.width, 513);
    ASSERT_EQ(map.height, 513);

    std::array<std::int64_t, 256> histogram{};
    std::int64_t sum = 0;
    for (const std::uint8_t sample : map.samples) {
        ++histogram[sample];
        sum += sample;
    }
    for (int level = 0; level < 256; ++level)
        EXPECT_GT(histogram[level], 0) << "grey level " << level << " does not occur";
    // The sum runs over 513 * 513 = 263169 samples, and the mean may lie anywhere from 96 to 100.
    EXPECT_NEAR(static_cast<double>(sum) / static_cast<double>(map.samples.size()), 98.0, 2.0);

    for (int y = 0; y < map.height; ++y) {
        // Runs are counted within a row and start afresh in the next. The samples 5 5 5 7 take run
        // through 1, 2, 3 and back to 1, so longest stays 3.
        int run = 1;
        int longest = 1;
        for (int x = 1; x < map.width; ++x) {
            run = map.view().sample(x, y) == map.view().sample(x - 1, y) ? run + 1 : 1;
            longest = std::max(longest, run);
        }
        ASSERT_LE(longest, 8) << "a flat run of " << longest << " samples in row " << y;
    }
}

// ---- the button picture

constexpr int glyphWidth = 42;
constexpr int glyphHeight = 43;
// File header, information header and a palette of 256 four-byte entries come before the pixels,
// which therefore start at byte 1078.
constexpr std::size_t pixelOffset = 14 + 40 + 256 * 4;
constexpr std::size_t rowSize = 44; // 42 padded to a multiple of 4

std::uint32_t littleEndian(const Bytes& bytes, std::size_t at, int size) {
    std::uint32_t value = 0;
    // Goes from the last byte, the most significant, down to the first: the bytes 0x42 0x4d become
    // 0x4d and then 0x4d42.
    for (int i = size - 1; i >= 0; --i)
        value = value << 8 | bytes[at + static_cast<std::size_t>(i)];
    return value;
}

// The palette index of a pixel, (0, 0) at the top left; the file stores the rows bottom-up.
std::uint8_t glyphIndex(const Bytes& bmp, int x, int y) {
    // The bottom row, y = 42, starts at byte 1078, and the top row, y = 0, at 1078 + 42 * 44 =
    // 2926.
    return bmp[pixelOffset + static_cast<std::size_t>(glyphHeight - 1 - y) * rowSize +
               static_cast<std::size_t>(x)];
}

TEST(PlayGlyph, HeadersDescribeAnUncompressed8BitBottomUpBitmap) {
    const Bytes bmp = readFile(playGlyphFile);
    // 1078 + 44 * 43 = 2970 bytes. This must hold before the reads below, which index into the
    // file without a check of their own.
    ASSERT_EQ(bmp.size(), pixelOffset + rowSize * glyphHeight);
    const struct {
        const char* field;
        std::size_t offset;
        int size;
        std::uint32_t expected;
    } fields[] = {
        {"signature \"BM\"", 0, 2, 0x4d42},
        {"file size", 2, 4, static_cast<std::uint32_t>(bmp.size())},
        {"reserved", 6, 4, 0},
        {"offset of the pixels", 10, 4, pixelOffset},
        {"information header size", 14, 4, 40},
        {"width", 18, 4, glyphWidth},
        {"height, positive for bottom-up rows", 22, 4, glyphHeight},
        {"planes", 26, 2, 1},
        {"bits per pixel", 28, 2, 8},
        {"compression (none)", 30, 4, 0},
        {"size of the pixels", 34, 4, rowSize * glyphHeight},
        {"palette entries", 46, 4, 256},
    };
    for (const auto& f : fields)
        EXPECT_EQ(littleEndian(bmp, f.offset, f.size), f.expected) << f.field;
}

TEST(PlayGlyph, Uses170EntriesOnAWhiteBackgroundThatNoOtherEntryMatches) {
    const Bytes bmp = readFile(playGlyphFile);
    ASSERT_EQ(bmp.size(), pixelOffset + rowSize * glyphHeight);
    const auto entry = [&](int i) {
        // The palette follows the 14 + 40 header bytes. An entry is blue, green, red and a
        // reserved byte; reading 3 bytes leaves the reserved one out of the comparison.
        return littleEndian(bmp, 54 + 4 * static_cast<std::size_t>(i), 3);
    };
    EXPECT_EQ(entry(0), 0xffffffu) << "entry 0 is pure white";

    std::set<int> used;
    for (int y = 0; y < glyphHeight; ++y) {
        for (int x = 0; x < glyphWidth; ++x)
            used.insert(glyphIndex(bmp, x, y));
        // Here y counts rows as stored, bottom-up, unlike in glyphIndex; since all rows are
        // visited, the order makes no difference. Columns 42 and 43 are the padding.
        for (std::size_t pad = glyphWidth; pad < rowSize; ++pad)
            EXPECT_EQ(bmp[pixelOffset + static_cast<std::size_t>(y) * rowSize + pad], 0);
    }
    EXPECT_EQ(used.size(), 170u);
    // Entry 0 is the white background itself, so it has to leave the set before the others are
    // tested against white.
    used.erase(0);
    for (const int i : used)
        EXPECT_NE(entry(i), 0xffffffu) << "entry " << i << " would vanish with the background";

    const std::array<std::array<int, 2>, 4> corners{
        {{0, 0}, {glyphWidth - 1, 0}, {0, glyphHeight - 1}, {glyphWidth - 1, glyphHeight - 1}}};
    for (const auto& [x, y] : corners)
        EXPECT_EQ(glyphIndex(bmp, x, y), 0) << "corner " << x << ", " << y;
    EXPECT_EQ(bmp[pixelOffset], 0)
        << "the bottom-left pixel, first in the file, marks the background";
}

TEST(PlayGlyph, QtReadsItAsAnIndexedPicture) {
    const QImage glyph(QString::fromStdString(playGlyphFile.string()));
    ASSERT_FALSE(glyph.isNull());
    EXPECT_EQ(glyph.size(), QSize(glyphWidth, glyphHeight));
    EXPECT_EQ(glyph.format(), QImage::Format_Indexed8);
    EXPECT_EQ(glyph.colorCount(), 256);
    // Qt counts rows from the top, so this is the same bottom-left pixel that comes first in the
    // file.
    EXPECT_EQ(glyph.pixelIndex(0, glyphHeight - 1), 0);
    EXPECT_EQ(glyph.color(0), qRgb(255, 255, 255));
}

} // namespace
