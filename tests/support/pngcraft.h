#pragma once

// PNG files put together byte by byte, so that tests can damage any part of them.
#include "tests/support/files.h"

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace raylight::test {

// One chunk: length, type, data and CRC (the right one unless `crc` is given).
Bytes pngChunk(std::string_view type, std::span<const std::uint8_t> data);
Bytes pngChunk(std::string_view type, std::span<const std::uint8_t> data, std::uint32_t crc);

// The 13 data bytes of IHDR.
Bytes headerData(std::uint32_t width, std::uint32_t height, int depth, int colorType = 0,
                 int interlace = 0);

// `raw` as a complete zlib stream.
Bytes zlibStream(std::span<const std::uint8_t> raw);
// `raw` deflated and flushed to a byte boundary, without the final block or the Adler-32:
// a stream that has not ended.
Bytes unendedZlibStream(std::span<const std::uint8_t> raw);

// Stored rows of `rowBytes` bytes each, every row behind filter type 0.
Bytes unfiltered(std::span<const std::uint8_t> rows, std::size_t rowBytes);

// A PNG put together chunk by chunk, starting with the signature.
class PngBuilder {
public:
    PngBuilder();
    PngBuilder& header(std::uint32_t width, std::uint32_t height, int depth, int colorType = 0,
                       int interlace = 0);
    PngBuilder& chunk(std::string_view type, std::span<const std::uint8_t> data);
    PngBuilder& raw(std::span<const std::uint8_t> bytes); // bytes as they are
    // `stream` as IDAT chunks of at most `pieceSize` bytes.
    PngBuilder& imageData(std::span<const std::uint8_t> stream, std::size_t pieceSize = 1 << 20);
    PngBuilder& end(); // IEND
    const Bytes& bytes() const { return bytes_; }

private:
    Bytes bytes_;
};

// A complete greyscale PNG of stored rows (16-bit samples big-endian, low depths packed).
Bytes greyPng(std::uint32_t width, std::uint32_t height, int depth,
              std::span<const std::uint8_t> storedRows);

} // namespace raylight::test
