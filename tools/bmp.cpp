/*
 * Builds a whole bitmap file in memory from a picture of palette indices. The sizes are worked out
 * first, because the headers state them before the data they describe; then the headers, the
 * palette and the rows are appended in file order through one little-endian writer. Nothing is
 * patched afterwards, so the order of the writes is the file format.
 */
#include "tools/bmp.h"

namespace raylight::tools {

namespace {

constexpr std::uint32_t fileHeaderSize = 14;
constexpr std::uint32_t infoHeaderSize = 40;
constexpr std::uint32_t paletteSize = 256 * 4;
constexpr std::uint32_t pixelsPerMetre = 3780; // 96 pixels per inch
constexpr std::uint32_t uncompressed = 0;      // BI_RGB

class LittleEndianWriter {
public:
    explicit LittleEndianWriter(std::vector<std::uint8_t>& bytes) : bytes_(bytes) {}

    void u8(std::uint8_t value) { bytes_.push_back(value); }
    // The low byte goes first whatever the machine's own byte order: 0x1234 becomes 34 12.
    void u16(std::uint16_t value) {
        u8(static_cast<std::uint8_t>(value));
        u8(static_cast<std::uint8_t>(value >> 8));
    }
    void u32(std::uint32_t value) {
        u16(static_cast<std::uint16_t>(value));
        u16(static_cast<std::uint16_t>(value >> 16));
    }

private:
    // Refers to the caller's vector, which must outlive the writer.
    std::vector<std::uint8_t>& bytes_;
};

} // namespace

std::vector<std::uint8_t> encodeBmp(const IndexedImage& image) {
    const auto width = static_cast<std::uint32_t>(image.width);
    const auto height = static_cast<std::uint32_t>(image.height);
    // Rounds the width up to a multiple of 4: 5 gives 8 / 4 * 4 = 8, while 8 gives 11 / 4 * 4 = 8.
    const std::uint32_t rowSize = (width + 3) / 4 * 4;
    // 14 + 40 + 1024 = 1078 bytes come before the first pixel.
    const std::uint32_t pixelOffset = fileHeaderSize + infoHeaderSize + paletteSize;
    const std::uint32_t pixelSize = rowSize * height;

    std::vector<std::uint8_t> bytes;
    bytes.reserve(pixelOffset + pixelSize);
    LittleEndianWriter out(bytes);

    out.u8('B');
    out.u8('M');
    out.u32(pixelOffset + pixelSize);
    out.u32(0); // two reserved words
    out.u32(pixelOffset);

    out.u32(infoHeaderSize);
    out.u32(width);
    out.u32(height); // positive: rows stored bottom-up
    out.u16(1);      // planes
    out.u16(8);      // bits per pixel
    out.u32(uncompressed);
    out.u32(pixelSize);
    out.u32(pixelsPerMetre);
    out.u32(pixelsPerMetre);
    out.u32(static_cast<std::uint32_t>(image.palette.size()));
    out.u32(0); // every color is important

    for (const Rgb& color : image.palette) {
        out.u8(color.b);
        out.u8(color.g);
        out.u8(color.r);
        // The fourth byte of a palette entry is reserved, and the colour itself is stored blue
        // first.
        out.u8(0);
    }

    // The picture holds its top row first, so counting down yields the bottom-up order; y must be
    // signed to reach -1 and end the loop.
    for (int y = image.height - 1; y >= 0; --y) {
        for (int x = 0; x < image.width; ++x)
            out.u8(image.index(x, y));
        for (std::uint32_t pad = width; pad < rowSize; ++pad)
            out.u8(0);
    }
    return bytes;
}

} // namespace raylight::tools
