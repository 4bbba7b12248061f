/*
 * Builds PNG files from the inside out: rows get their filter bytes, are deflated, cut into IDAT
 * chunks and framed with length, type and CRC. PngBuilder appends each piece to one byte vector,
 * and greyPng runs the whole chain. Chunks land in the order of the calls, and neither that order
 * nor the header's values are checked, so a test can produce files that break the format.
 */
#include "tests/support/pngcraft.h"

#include <zlib.h>

#include <stdexcept>

namespace raylight::test {
namespace {

void putBigEndian32(Bytes& out, std::uint32_t value) {
    // Highest byte first: 258 becomes 0, 0, 1, 2.
    for (int shift : {24, 16, 8, 0})
        out.push_back(static_cast<std::uint8_t>(value >> shift));
}

// The CRC covers type and data but not the length. Four characters of `type` are read whatever its
// size, so it must have at least that many.
std::uint32_t chunkCrc(std::string_view type, std::span<const std::uint8_t> data) {
    uLong crc = crc32(0, reinterpret_cast<const Bytef*>(type.data()), 4);
    if (!data.empty()) // zlib answers 0 for a null buffer
        crc = crc32(crc, data.data(), static_cast<uInt>(data.size()));
    return static_cast<std::uint32_t>(crc);
}

// Compresses everything in a single deflate call, which works only because the output buffer is
// made large enough beforehand.
Bytes deflateAll(std::span<const std::uint8_t> raw, int flush) {
    z_stream stream{};
    if (deflateInit(&stream, Z_BEST_COMPRESSION) != Z_OK)
        throw std::runtime_error("deflateInit failed");
    // deflateBound reckons with Z_FINISH; the 64 bytes leave room for what a sync flush adds.
    Bytes out(deflateBound(&stream, raw.size()) + 64);
    // zlib declares its input pointer without const, but deflate does not write through it.
    stream.next_in = const_cast<Bytef*>(raw.data());
    stream.avail_in = static_cast<uInt>(raw.size());
    stream.next_out = out.data();
    stream.avail_out = static_cast<uInt>(out.size());
    const int result = deflate(&stream, flush);
    out.resize(stream.total_out);
    // Released before the result is checked, so that the throw leaks nothing.
    deflateEnd(&stream);
    // A finished stream answers Z_STREAM_END, a completed sync flush Z_OK.
    if (result != (flush == Z_FINISH ? Z_STREAM_END : Z_OK))
        throw std::runtime_error("deflate failed");
    return out;
}

} // namespace

Bytes pngChunk(std::string_view type, std::span<const std::uint8_t> data) {
    return pngChunk(type, data, chunkCrc(type, data));
}

// The CRC is written as given, which lets a test store a wrong one.
Bytes pngChunk(std::string_view type, std::span<const std::uint8_t> data, std::uint32_t crc) {
    Bytes out;
    putBigEndian32(out, static_cast<std::uint32_t>(data.size()));
    out.insert(out.end(), type.begin(), type.end());
    out.insert(out.end(), data.begin(), data.end());
    putBigEndian32(out, crc);
    return out;
}

Bytes headerData(std::uint32_t width, std::uint32_t height, int depth, int colorType,
                 int interlace) {
    Bytes data;
    putBigEndian32(data, width);
    putBigEndian32(data, height);
    // The two zeros are the compression and filter methods, for which PNG defines only 0.
    for (int b : {depth, colorType, 0, 0, interlace})
        data.push_back(static_cast<std::uint8_t>(b));
    return data;
}

Bytes zlibStream(std::span<const std::uint8_t> raw) {
    return deflateAll(raw, Z_FINISH);
}

Bytes unendedZlibStream(std::span<const std::uint8_t> raw) {
    return deflateAll(raw, Z_SYNC_FLUSH);
}

Bytes unfiltered(std::span<const std::uint8_t> rows, std::size_t rowBytes) {
    Bytes out;
    // `rowBytes` must be above 0 and divide the size, since a full row is copied each time. Six
    // bytes in rows of 3 become 8.
    for (std::size_t at = 0; at < rows.size(); at += rowBytes) {
        out.push_back(0);
        out.insert(out.end(), rows.begin() + static_cast<std::ptrdiff_t>(at),
                   rows.begin() + static_cast<std::ptrdiff_t>(at + rowBytes));
    }
    return out;
}

PngBuilder::PngBuilder() : bytes_{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'} {}

PngBuilder& PngBuilder::header(std::uint32_t width, std::uint32_t height, int depth, int colorType,
                               int interlace) {
    return chunk("IHDR", headerData(width, height, depth, colorType, interlace));
}

PngBuilder& PngBuilder::chunk(std::string_view type, std::span<const std::uint8_t> data) {
    return raw(pngChunk(type, data));
}

PngBuilder& PngBuilder::raw(std::span<const std::uint8_t> bytes) {
    bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
    return *this;
}

PngBuilder& PngBuilder::imageData(std::span<const std::uint8_t> stream, std::size_t pieceSize) {
    // The test comes last so that an empty stream still gets one empty IDAT. `pieceSize` must be
    // above 0, or the stream would never shrink; 10 bytes in pieces of 4 give 4, 4 and 2.
    do {
        const std::size_t n = std::min(pieceSize, stream.size());
        chunk("IDAT", stream.first(n));
        stream = stream.subspan(n);
    } while (!stream.empty());
    return *this;
}

PngBuilder& PngBuilder::end() {
    return chunk("IEND", {});
}

Bytes greyPng(std::uint32_t width, std::uint32_t height, int depth,
              std::span<const std::uint8_t> storedRows) {
    // Rounds bits up to whole bytes: 10 pixels of depth 1 take (10 + 7) / 8 = 2.
    const std::size_t rowBytes = (std::size_t{width} * static_cast<std::size_t>(depth) + 7) / 8;
    return PngBuilder()
        .header(width, height, depth)
        .imageData(zlibStream(unfiltered(storedRows, rowBytes)))
        .end()
        .bytes();
}

} // namespace raylight::test
