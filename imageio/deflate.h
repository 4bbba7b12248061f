#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace raylight::imageio {

// Compression settings of one zlib stream.
struct DeflateSettings {
    int level = 6;
    int strategy = 0; // Z_DEFAULT_STRATEGY, Z_FILTERED, Z_RLE ...
};

// The 2-byte zlib header for a stream of 32 KiB window compressed at `level`, no preset
// dictionary.
std::array<std::uint8_t, 2> zlibHeader(int level);

// The Adler-32 of two pieces joined, from the Adler-32 of each and the second's length.
std::uint32_t joinAdler32(std::uint32_t first, std::uint32_t second, std::size_t secondSize);
std::uint32_t adler32Of(std::span<const std::uint8_t> bytes);
std::uint32_t crc32Of(std::span<const std::uint8_t> bytes, std::uint32_t crc = 0);
std::uint32_t joinCrc32(std::uint32_t first, std::uint32_t second, std::size_t secondSize);

// Compresses pieces of one stream independently, so that pieces can be compressed at the same
// time and joined in order: a piece is raw deflate data primed with the bytes that precede it
// (up to 32 KiB) and ended on a byte boundary; only the last piece closes the stream. The
// joined pieces, between zlibHeader() and the big-endian Adler-32 of all input, are one zlib
// stream. One compressor holds zlib's state and is reused piece after piece.
class PieceCompressor {
public:
    explicit PieceCompressor(DeflateSettings settings);
    PieceCompressor(const PieceCompressor&) = delete;
    PieceCompressor& operator=(const PieceCompressor&) = delete;
    ~PieceCompressor();

    // Replaces `out` with the compressed piece. `before` is the input that precedes `piece`
    // in the stream; only its last 32 KiB are used.
    void compress(std::span<const std::uint8_t> before, std::span<const std::uint8_t> piece,
                  bool last, std::vector<std::uint8_t>& out);
    // The same piece given part by part: start(), add() for each part in order, finish().
    void start(std::span<const std::uint8_t> before, std::vector<std::uint8_t>& out);
    void add(std::span<const std::uint8_t> part, std::vector<std::uint8_t>& out);
    void finish(bool last, std::vector<std::uint8_t>& out);

private:
    // Appends what zlib gives for `input` under `flush` to `out`.
    void deflateInto(std::span<const std::uint8_t> input, int flush,
                     std::vector<std::uint8_t>& out);

    struct Stream;
    std::unique_ptr<Stream> stream_;
};

// How long raw deflate data of some bytes comes to at one level, without a dictionary and
// without keeping the data: a trial compression that only its size is wanted of. Holds zlib's
// state and a small buffer, reused call after call.
class DeflatedSize {
public:
    explicit DeflatedSize(int level);
    DeflatedSize(const DeflatedSize&) = delete;
    DeflatedSize& operator=(const DeflatedSize&) = delete;
    ~DeflatedSize();

    std::size_t of(std::span<const std::uint8_t> bytes);

private:
    struct Stream;
    std::unique_ptr<Stream> stream_;
    std::vector<std::uint8_t> sink_;
};

} // namespace raylight::imageio
