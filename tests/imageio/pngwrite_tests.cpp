#include "imageio/png.h"
#include "imageio/pngfilter.h"
#include "tests/support/files.h"
#include "tests/support/png.h"
#include "tests/support/pngcraft.h"
#include "tools/greypng.h"

#include <QImage>
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <filesystem>
#include <ostream>
#include <stdexcept>

namespace raylight::imageio {
namespace {

namespace fs = std::filesystem;
using test::Bytes;
using tools::writeGreyPng;

// Where rows are one colour: nowhere; outside rows 1100 to 1499, so that the writer holds
// their blocks for runs: one run longer than a run may be, one cut short by the other rows and
// one that ends the picture; or in the first four rows of every sixteen, the rows that the
// writer's filter trial looks at when blocks are sixteen rows long.
enum class Flat { nowhere, stretches, sampledRows };

// B G R A pixels with rows that repeat at a distance, so that the compressor reaches back
// across block boundaries, and some noise, so that it also has to code literals, except where
// `flat` makes them one colour.
struct Picture {
    int width = 0;
    int height = 0;
    Bytes bgra;

    Picture(int w, int h, Flat flat = Flat::nowhere)
        : width(w), height(h), bgra(static_cast<std::size_t>(w) * h * 4) {
        std::uint32_t noise = 12345;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                noise = noise * 1103515245u + 12345u;
                if ((flat == Flat::stretches && (y < 1100 || y >= 1500)) ||
                    (flat == Flat::sampledRows && y % 16 < 4)) {
                    std::uint8_t* p = bgra.data() + (static_cast<std::size_t>(y) * w + x) * 4;
                    p[0] = 40, p[1] = 90, p[2] = 200, p[3] = 255;
                    continue;
                }
                const int band = (y % 37) * 5 + x / 7;
                std::uint8_t* p = bgra.data() + (static_cast<std::size_t>(y) * w + x) * 4;
                p[0] = static_cast<std::uint8_t>(band);
                p[1] = static_cast<std::uint8_t>(band * 3 + (noise >> 29));
                p[2] = static_cast<std::uint8_t>(x * y + y);
                p[3] = static_cast<std::uint8_t>(noise >> 24); // never stored
            }
    }
    ConstLightRasterView rows(int first, int count) const {
        return {bgra.data() + static_cast<std::size_t>(first) * width * 4, width, count,
                static_cast<std::ptrdiff_t>(width) * 4};
    }
    ConstLightRasterView view() const { return rows(0, height); }
    Bytes rgb() const {
        Bytes out;
        for (std::size_t i = 0; i < bgra.size(); i += 4)
            out.insert(out.end(), {bgra[i + 2], bgra[i + 1], bgra[i]});
        return out;
    }
};

struct Chunk {
    std::string type;
    Bytes data;
};

// Every chunk, its CRC checked with zlib.
std::vector<Chunk> chunksOf(const Bytes& png) {
    std::vector<Chunk> chunks;
    std::size_t at = 8;
    while (at < png.size()) {
        const std::uint32_t length = test::bigEndian32(png, at);
        Chunk chunk{std::string(png.begin() + static_cast<long>(at) + 4,
                                png.begin() + static_cast<long>(at) + 8),
                    Bytes(png.begin() + static_cast<long>(at) + 8,
                          png.begin() + static_cast<long>(at + 8 + length))};
        const uLong crc = crc32(0, png.data() + at + 4, 4 + length);
        EXPECT_EQ(test::bigEndian32(png, at + 8 + length), crc) << chunk.type;
        chunks.push_back(std::move(chunk));
        at += 12 + length;
    }
    return chunks;
}

Bytes joinedIdat(const std::vector<Chunk>& chunks) {
    Bytes stream;
    for (const Chunk& c : chunks)
        if (c.type == "IDAT")
            stream.insert(stream.end(), c.data.begin(), c.data.end());
    return stream;
}

// The zlib stream inflated by plain zlib, which must find its end exactly at the last byte.
Bytes inflated(const Bytes& stream, std::size_t expectedSize) {
    Bytes out(expectedSize + 1);
    z_stream z{};
    EXPECT_EQ(inflateInit(&z), Z_OK);
    z.next_in = const_cast<Bytef*>(stream.data());
    z.avail_in = static_cast<uInt>(stream.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(inflate(&z, Z_FINISH), Z_STREAM_END);
    EXPECT_EQ(z.avail_in, 0u) << "bytes after the end of the stream";
    out.resize(z.total_out);
    inflateEnd(&z);
    // uncompress() checks the same stream in one call.
    Bytes again(expectedSize);
    uLongf size = static_cast<uLongf>(again.size());
    EXPECT_EQ(uncompress(again.data(), &size, stream.data(), static_cast<uLong>(stream.size())),
              Z_OK);
    EXPECT_EQ(again, out);
    return out;
}

// The pixels as Qt reads them: its PNG support is built on another library than libspng.
Bytes qtRgb(const Bytes& png) {
    QImage image;
    EXPECT_TRUE(image.loadFromData(png.data(), static_cast<int>(png.size()), "PNG"));
    image = image.convertToFormat(QImage::Format_RGB888);
    Bytes rgb;
    for (int y = 0; y < image.height(); ++y) {
        const uchar* line = image.constScanLine(y);
        rgb.insert(rgb.end(), line, line + static_cast<std::ptrdiff_t>(image.width()) * 3);
    }
    return rgb;
}

struct Shape {
    const char* name;
    int width;
    int height;
    Flat flat = Flat::nowhere;

    friend void PrintTo(const Shape& shape, std::ostream* out) { *out << shape.name; }
};

// One pixel; one row and one column, each longer than a block; odd sizes whose blocks do not
// divide the rows; rows wider than a block, and wider than the dictionary; runs of blocks that
// compress to almost nothing; blocks of sixteen rows of 4096 bytes, the last one twelve rows,
// whose filter trial sees flat ground where most of their rows are not.
const Shape shapes[] = {{"one pixel", 1, 1},
                        {"one row", 70001, 1},
                        {"one column", 1, 50001},
                        {"odd", 333, 517},
                        {"wide rows", 50001, 7},
                        {"one block row", 11000, 5},
                        {"flat stretches", 1500, 2200, Flat::stretches},
                        {"flat trial rows", 1365, 300, Flat::sampledRows}};

class WrittenPng : public testing::TestWithParam<Shape> {
protected:
    test::TemporaryFolder folder{"raylight-pngwrite"};
    std::string at(const std::string& name) const { return (folder.path() / name).string(); }
};

TEST_P(WrittenPng, DecodesToTheSamePixelsAndDoesNotDependOnTheThreads) {
    const Shape shape = GetParam();
    const Picture picture(shape.width, shape.height, shape.flat);
    const Bytes rgb = picture.rgb();
    for (const bool fast : {false, true}) {
        SCOPED_TRACE(fast ? "fast" : "default");
        writeLightPng(at("one.png"), picture.view(), {.fast = fast, .threads = 1});
        writeLightPng(at("many.png"), picture.view(), {.fast = fast, .threads = 7});
        const Bytes png = test::readFile(folder.path() / "one.png");
        ASSERT_EQ(test::readFile(folder.path() / "many.png"), png);

        const std::vector<Chunk> chunks = chunksOf(png);
        ASSERT_GE(chunks.size(), 3u);
        EXPECT_EQ(chunks.front().type, "IHDR");
        EXPECT_EQ(chunks.back().type, "IEND");
        for (std::size_t i = 1; i + 1 < chunks.size(); ++i)
            EXPECT_EQ(chunks[i].type, "IDAT"); // no ancillary chunks

        const test::DecodedPng decoded = test::decodePng(png);
        EXPECT_EQ(decoded.header.width, static_cast<std::uint32_t>(shape.width));
        EXPECT_EQ(decoded.header.height, static_cast<std::uint32_t>(shape.height));
        EXPECT_EQ(decoded.header.bit_depth, 8);
        EXPECT_EQ(decoded.header.color_type, SPNG_COLOR_TYPE_TRUECOLOR);
        EXPECT_EQ(decoded.header.interlace_method, 0);
        EXPECT_TRUE(decoded.rgb == rgb) << "libspng reads other pixels";
        EXPECT_TRUE(qtRgb(png) == rgb) << "Qt reads other pixels";

        const Bytes stream = joinedIdat(chunks);
        const std::size_t rowBytes = static_cast<std::size_t>(shape.width) * 3 + 1;
        const Bytes filtered = inflated(stream, rowBytes * shape.height);
        ASSERT_EQ(filtered.size(), rowBytes * shape.height);
        EXPECT_EQ(test::bigEndian32(stream, stream.size() - 4),
                  adler32(1, filtered.data(), static_cast<uInt>(filtered.size())));
        if (fast) { // the header says "fastest"
            EXPECT_EQ(stream[1] >> 6, 0);
        }
    }
}

TEST_P(WrittenPng, RowsGivenInPiecesGiveTheSameFile) {
    const Shape shape = GetParam();
    const Picture picture(shape.width, shape.height, shape.flat);
    writeLightPng(at("whole.png"), picture.view(), {.threads = 3});
    LightPngWriter writer(at("pieces.png"), shape.width, shape.height, {.threads = 3});
    int row = 0;
    for (int piece = 1; row < shape.height; piece = piece * 3 + 1) {
        const int count = std::min(piece, shape.height - row);
        writer.writeRows(picture.rows(row, count));
        writer.writeRows(picture.rows(row + count, 0));
        row += count;
    }
    writer.commit();
    EXPECT_EQ(test::readFile(folder.path() / "pieces.png"),
              test::readFile(folder.path() / "whole.png"));
}

INSTANTIATE_TEST_SUITE_P(Shapes, WrittenPng, testing::ValuesIn(shapes),
                         [](const testing::TestParamInfo<Shape>& info) {
                             std::string name = info.param.name;
                             std::replace(name.begin(), name.end(), ' ', '_');
                             return name;
                         });

// Rows behind every filter type, in one stream, as both readers decode them: the filters that
// the test files are made with.
TEST(PngFilters, EveryChoiceDecodesToTheSamePixels) {
    const Picture picture(101, 301);
    const Bytes rgb = picture.rgb();
    const std::size_t pixelBytes = static_cast<std::size_t>(picture.width) * 3;
    for (const FilterChoice filter : {FilterChoice::none, FilterChoice::sub, FilterChoice::up,
                                      FilterChoice::paeth, FilterChoice::adaptive}) {
        SCOPED_TRACE(static_cast<int>(filter));
        const Bytes zeros(pixelBytes, 0);
        Bytes rows((pixelBytes + 1) * static_cast<std::size_t>(picture.height));
        for (std::size_t y = 0; y < static_cast<std::size_t>(picture.height); ++y) {
            const auto row = std::span(rgb).subspan(y * pixelBytes, pixelBytes);
            const auto above = y > 0 ? std::span(rgb).subspan((y - 1) * pixelBytes, pixelBytes)
                                     : std::span<const std::uint8_t>(zeros);
            filterRow(filter, row, above, 3, rows.data() + y * (pixelBytes + 1));
        }
        const Bytes png = test::PngBuilder()
                              .header(static_cast<std::uint32_t>(picture.width),
                                      static_cast<std::uint32_t>(picture.height), 8, 2)
                              .imageData(test::zlibStream(rows))
                              .end()
                              .bytes();
        EXPECT_TRUE(test::decodePng(png).rgb == rgb);
        EXPECT_TRUE(qtRgb(png) == rgb);
    }
}

// 16-bit samples are held native-endian and stored big-endian, as PNG wants them.
TEST(GreyPngWriter, SixteenBitSamplesComeBackWhole) {
    test::TemporaryFolder folder("raylight-grey16");
    GreyImage image{3, 2, {}, 16};
    for (const std::uint16_t sample : {0x0102, 0xFEDC, 0x00FF, 0xFF00, 0x8001, 0x7FFE}) {
        image.samples.resize(image.samples.size() + 2);
        std::memcpy(image.samples.data() + image.samples.size() - 2, &sample, 2);
    }
    const std::string path = (folder.path() / "map.png").string();
    writeGreyPng(path, image);
    const GreyImage back = readGreyPng(path);
    EXPECT_EQ(back.bitsPerSample, 16);
    EXPECT_EQ(back.samples, image.samples);
    // libspng narrows to 8 bits by keeping the high byte.
    const test::DecodedPng decoded = test::decodePng(test::readFile(path));
    EXPECT_EQ(decoded.header.bit_depth, 16);
    for (std::size_t i = 0; i < 6; ++i) {
        std::uint16_t sample;
        std::memcpy(&sample, image.samples.data() + 2 * i, 2);
        EXPECT_EQ(decoded.rgb[3 * i], sample >> 8) << i;
    }
}

class WriterMisuse : public testing::Test {
protected:
    test::TemporaryFolder folder{"raylight-pngmisuse"};
    const Picture picture{9, 4};
    std::string path = (folder.path() / "light.png").string();

    std::vector<std::string> entries() const { return test::folderEntries(folder.path()); }
};

TEST_F(WriterMisuse, IsRefusedAndAnAbandonedWriteKeepsTheEarlierFile) {
    const Bytes earlier{1, 2, 3};
    test::writeFile(path, earlier);
    {
        LightPngWriter writer(path, picture.width, picture.height, {.threads = 2});
        EXPECT_THROW(writer.writeRows(Picture(8, 4).view()), std::logic_error);
        writer.writeRows(picture.rows(0, 3));
        EXPECT_THROW(writer.commit(), std::logic_error);                      // a row is missing
        EXPECT_THROW(writer.writeRows(picture.rows(0, 2)), std::logic_error); // one too many
        EXPECT_EQ(entries().size(), 2u); // the target and the temporary file
    }
    EXPECT_EQ(test::readFile(path), earlier);
    EXPECT_EQ(entries(), std::vector<std::string>{"light.png"});

    EXPECT_THROW(LightPngWriter(path, 0, 5), ImageError);
    EXPECT_THROW(LightPngWriter(path, 5, -1), ImageError);
    EXPECT_THROW(LightPngWriter(path, 5, 5, {.threads = -1}), std::invalid_argument);
    EXPECT_THROW(LightPngWriter(path, 400'000'000, 1), ImageError); // rows over 1 GiB
    EXPECT_EQ(entries(), std::vector<std::string>{"light.png"});
    EXPECT_EQ(test::readFile(path), earlier);
}

} // namespace
} // namespace raylight::imageio
