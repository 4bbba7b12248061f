// The writer's other layouts (RGBA, grey of 8 and 16 bits, grey with alpha, a transparent grey),
// decoded by libspng as stored.
#include "imageio/pngwrite.h"
#include "tests/support/files.h"

#include <gtest/gtest.h>
#include <spng.h>

#include <memory>
#include <optional>
#include <stdexcept>

namespace raylight::imageio {
namespace {

struct Raw {
    spng_ihdr header{};
    std::vector<std::uint8_t> samples; // as stored: 16-bit samples big-endian
    // Empty when the file has no tRNS chunk.
    std::optional<std::uint16_t> transparentGrey;
};

// Decodes without any conversion, so that the bytes can be compared with those the file should
// hold. The context reads from the buffer it is given, so file is declared before ctx and outlives
// it.
Raw decodeRaw(const std::string& path) {
    const test::Bytes file = test::readFile(path);
    const std::unique_ptr<spng_ctx, decltype(&spng_ctx_free)> ctx(spng_ctx_new(0), spng_ctx_free);
    spng_set_png_buffer(ctx.get(), file.data(), file.size());
    Raw raw;
    EXPECT_EQ(spng_get_ihdr(ctx.get(), &raw.header), 0);
    std::size_t size = 0;
    EXPECT_EQ(spng_decoded_image_size(ctx.get(), SPNG_FMT_RAW, &size), 0);
    raw.samples.resize(size);
    EXPECT_EQ(spng_decode_image(ctx.get(), raw.samples.data(), size, SPNG_FMT_RAW, 0), 0);
    spng_trns trns{};
    // An error here is no failure of the test: it is how libspng reports a missing chunk, and the
    // field then stays empty.
    if (spng_get_trns(ctx.get(), &trns) == 0)
        raw.transparentGrey = trns.gray;
    return raw;
}

// Tall enough for several blocks of rows, so that the rows cross the compressor's pieces.
constexpr int width = 37;
constexpr int height = 700;

// Depends only on the position in the whole image, so the picture is the same however its rows are
// cut into pieces. Values run from 0 to 250; position 1 gives 7919 % 251 = 138.
std::uint8_t sampleAt(std::size_t i) {
    return static_cast<std::uint8_t>((i * 7919 + i / 37) % 251);
}

// The bit depth and colour type are those the file's header must show for the layout.
struct LayoutCase {
    const char* name;
    PngLayout layout;
    int bitDepth;
    int colourType;
};

class Layouts : public testing::TestWithParam<LayoutCase> {
protected:
    test::TemporaryFolder folder{"raylight-pnglayout"};
};

TEST_P(Layouts, StoreTheSamplesGivenWhateverTheThreads) {
    const LayoutCase& c = GetParam();
    const std::string path = (folder.path() / "out.png").string();
    std::vector<std::uint8_t> expected;
    {
        // The inner block destroys the writer before the file is decoded.
        LightPngWriter writer(path, width, height, {.threads = 3}, c.layout);
        // Rows handed over in uneven pieces.
        for (int first = 0; first < height;) {
            // The pieces have 1, 2, 4, 8, 16 and 32 rows, then 11, since 63 % 53 is 10, then 22
            // and so on. The minimum cuts the last piece so that the total is exactly 700.
            const int rows = std::min(height - first, 1 + first % 53);
            const std::size_t cells = static_cast<std::size_t>(rows) * width;
            // Cells in the pieces before this one; adding it makes the samples run on across the
            // pieces.
            const std::size_t base = static_cast<std::size_t>(first) * width;
            switch (c.layout.pixels) {
            case PngPixels::Rgb:
            case PngPixels::Rgba: {
                std::vector<std::uint8_t> bgra(cells * 4);
                for (std::size_t i = 0; i < bgra.size(); ++i)
                    bgra[i] = sampleAt(base * 4 + i);
                // The raster has blue first and the file red first, so the three colours are
                // turned round. The fourth byte is kept for Rgba and dropped for Rgb.
                for (std::size_t p = 0; p < cells; ++p) {
                    expected.insert(expected.end(),
                                    {bgra[4 * p + 2], bgra[4 * p + 1], bgra[4 * p]});
                    if (c.layout.pixels == PngPixels::Rgba)
                        expected.push_back(bgra[4 * p + 3]);
                }
                writer.writeRows({bgra.data(), width, rows, width * 4});
                break;
            }
            case PngPixels::Grey8:
            case PngPixels::GreyAlpha8: {
                // Bytes a cell: grey alone, or grey and alpha side by side, which are stored in
                // the order given.
                const std::size_t per = c.layout.pixels == PngPixels::Grey8 ? 1 : 2;
                std::vector<std::uint8_t> samples(cells * per);
                for (std::size_t i = 0; i < samples.size(); ++i)
                    samples[i] = sampleAt(base * per + i);
                expected.insert(expected.end(), samples.begin(), samples.end());
                writer.writeSamples(std::span<const std::uint8_t>(samples));
                break;
            }
            case PngPixels::Grey16: {
                std::vector<std::uint16_t> words(cells);
                for (std::size_t i = 0; i < cells; ++i) {
                    // Multiplying by 257 puts the same byte in both halves, and i % 3 then sets
                    // most of them apart, so that swapped bytes show. Cell 1 is 138 * 257 + 1 =
                    // 35467, or 8A 8B in hexadecimal. The largest possible value, 250 * 257 + 2 =
                    // 64252, fits in 16 bits.
                    words[i] = static_cast<std::uint16_t>(sampleAt(base + i) * 257 + i % 3);
                    // PNG stores the high byte first, whatever the order in this machine's memory.
                    expected.insert(expected.end(), {static_cast<std::uint8_t>(words[i] >> 8),
                                                     static_cast<std::uint8_t>(words[i])});
                }
                writer.writeSamples(std::span<const std::uint16_t>(words));
                break;
            }
            }
            first += rows;
        }
        // Comes after all 700 rows and before the file is read back.
        writer.commit();
    }
    const Raw raw = decodeRaw(path);
    EXPECT_EQ(raw.header.width, static_cast<std::uint32_t>(width));
    EXPECT_EQ(raw.header.height, static_cast<std::uint32_t>(height));
    EXPECT_EQ(raw.header.bit_depth, c.bitDepth);
    EXPECT_EQ(raw.header.color_type, c.colourType);
    // Compares optionals, so a layout without a transparent grey also demands that the file has no
    // such chunk.
    EXPECT_EQ(raw.transparentGrey, c.layout.transparentGrey);
    // Compared as a bool, so that a mismatch does not print the samples.
    EXPECT_TRUE(raw.samples == expected);
    EXPECT_EQ(test::folderEntries(folder.path()), std::vector<std::string>{"out.png"});
}

// The names become part of the test names, so they must be unique and hold only letters, digits
// and underscores. An empty second field in the layout means no transparent grey.
INSTANTIATE_TEST_SUITE_P(
    PngWriter, Layouts,
    testing::Values(
        LayoutCase{"Rgb", {PngPixels::Rgb, {}}, 8, SPNG_COLOR_TYPE_TRUECOLOR},
        LayoutCase{"Rgba", {PngPixels::Rgba, {}}, 8, SPNG_COLOR_TYPE_TRUECOLOR_ALPHA},
        LayoutCase{"Grey8", {PngPixels::Grey8, {}}, 8, SPNG_COLOR_TYPE_GRAYSCALE},
        LayoutCase{"Grey8Transparent", {PngPixels::Grey8, 250}, 8, SPNG_COLOR_TYPE_GRAYSCALE},
        LayoutCase{"GreyAlpha8", {PngPixels::GreyAlpha8, {}}, 8, SPNG_COLOR_TYPE_GRAYSCALE_ALPHA},
        LayoutCase{"Grey16", {PngPixels::Grey16, {}}, 16, SPNG_COLOR_TYPE_GRAYSCALE},
        LayoutCase{"Grey16Transparent", {PngPixels::Grey16, 65535}, 16, SPNG_COLOR_TYPE_GRAYSCALE}),
    [](const testing::TestParamInfo<LayoutCase>& info) { return std::string(info.param.name); });

TEST(PngWriterLayout, RowsOfAnotherKindAndImpossibleTransparencyAreRefused) {
    test::TemporaryFolder folder{"raylight-pnglayout"};
    const std::string path = (folder.path() / "out.png").string();
    // A transparent grey of 0 is refused as well, so what counts is that one is given, not its
    // value.
    EXPECT_THROW(LightPngWriter(path, 4, 4, {}, {PngPixels::Rgb, 0}), std::invalid_argument);
    EXPECT_THROW(LightPngWriter(path, 4, 4, {}, {PngPixels::GreyAlpha8, 0}), std::invalid_argument);
    // One more than an 8-bit sample can hold.
    EXPECT_THROW(LightPngWriter(path, 4, 4, {}, {PngPixels::Grey8, 256}), std::invalid_argument);
    const std::vector<std::uint8_t> bytes(64);
    const std::vector<std::uint16_t> words(16);
    LightPngWriter grey(path, 4, 4, {}, {PngPixels::Grey8, {}});
    // The raster has the right size, 4 x 4 cells of four bytes, so only its kind can be the reason
    // for the refusal.
    EXPECT_THROW(grey.writeRows({bytes.data(), 4, 4, 16}), std::logic_error);
    // Sixteen words are exactly the 4 x 4 samples of the picture, but of 16 bits where the layout
    // has 8.
    EXPECT_THROW(grey.writeSamples(std::span<const std::uint16_t>(words)), std::logic_error);
    // Six bytes are one and a half rows of four.
    EXPECT_THROW(grey.writeSamples(std::span(bytes).first(6)), std::logic_error); // not whole rows
    // Has a file name of its own, as the grey writer still exists.
    LightPngWriter light((folder.path() / "light.png").string(), 4, 4, {}, {PngPixels::Rgba, {}});
    // Sixteen bytes would be one whole row of four RGBA pixels, so here too the kind of call is
    // refused and not the length.
    EXPECT_THROW(light.writeSamples(std::span(bytes).first(16)), std::logic_error);
}

} // namespace
} // namespace raylight::imageio
