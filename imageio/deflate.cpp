/*
 * Produces raw deflate data with zlib, either appended to a caller's vector or only measured, plus
 * the header and joined checksums that go around it. A piece runs through start(), add() and
 * finish() in that order, with the same `out` throughout; compress() does the three in one call.
 * Both add() and finish() end in deflateInto(), which appends behind what is there. Each object
 * keeps one z_stream and resets it before new data, so it must not be used by two threads at once.
 */
#include "imageio/deflate.h"

#include "imageio/checksum.h"
#include "imageio/imageerror.h"

#include <zlib.h>

#include <algorithm>
#include <memory>
#include <new>
#include <string>

namespace raylight::imageio {
namespace {

constexpr std::size_t windowSize = 32 * 1024;
// zlib counts lengths in uInt; pieces are far smaller, larger inputs go in steps of this.
constexpr std::size_t maxStep = 1u << 30;

// "Compression error: " and zlib's own words, its stream's message where it left one.
[[noreturn]] void failZlib(int status, const z_stream& z) {
    // Running out of memory is raised as bad_alloc, so that it is not reported as a fault of the
    // picture.
    if (status == Z_MEM_ERROR)
        throw std::bad_alloc();
    throw ImageError(std::string("Compression error: ") +
                     (z.msg != nullptr ? z.msg : zError(status)));
}

} // namespace

std::array<std::uint8_t, 2> zlibHeader(int level) {
    const unsigned cmf = 0x78; // deflate, 32 KiB window
    const unsigned flevel = level <= 1 ? 0 : level <= 5 ? 1 : level == 6 ? 2 : 3;
    unsigned flg = flevel << 6;
    // The two bytes, read as one big-endian number, must be a multiple of 31. Level 6: 30720 + 128
    // = 30848 leaves 3, so 28 is added and flg becomes 156 (0x9C). The addend is 1 to 31 and fits
    // the five low bits, leaving flevel alone.
    flg += 31 - (cmf * 256 + flg) % 31;
    return {static_cast<std::uint8_t>(cmf), static_cast<std::uint8_t>(flg)};
}

std::uint32_t joinAdler32(std::uint32_t first, std::uint32_t second, std::size_t secondSize) {
    return static_cast<std::uint32_t>(
        adler32_combine(first, second, static_cast<z_off_t>(secondSize)));
}

std::uint32_t adler32Of(std::span<const std::uint8_t> bytes) {
    return adler32Update(1, bytes);
}

std::uint32_t crc32Of(std::span<const std::uint8_t> bytes, std::uint32_t crc) {
    return crc32Update(crc, bytes);
}

std::uint32_t joinCrc32(std::uint32_t first, std::uint32_t second, std::size_t secondSize) {
    return static_cast<std::uint32_t>(
        crc32_combine(first, second, static_cast<z_off_t>(secondSize)));
}

// zlib's state points back at its z_stream, so this must stay at one address; the heap allocation
// sees to that.
struct PieceCompressor::Stream {
    z_stream z{};
};

PieceCompressor::PieceCompressor(DeflateSettings settings) : stream_(std::make_unique<Stream>()) {
    // Raw deflate (negative window bits): the zlib wrapper is written around the joined pieces.
    const int status =
        deflateInit2(&stream_->z, settings.level, Z_DEFLATED, -15, 8, settings.strategy);
    if (status != Z_OK)
        failZlib(status, stream_->z);
}

PieceCompressor::~PieceCompressor() {
    deflateEnd(&stream_->z);
}

void PieceCompressor::compress(std::span<const std::uint8_t> before,
                               std::span<const std::uint8_t> piece, bool last,
                               std::vector<std::uint8_t>& out) {
    start(before, out);
    add(piece, out);
    finish(last, out);
}

void PieceCompressor::start(std::span<const std::uint8_t> before, std::vector<std::uint8_t>& out) {
    z_stream& z = stream_->z;
    // Forgets the previous piece, even one left unfinished, but keeps the allocated memory, level
    // and strategy.
    int status = deflateReset(&z);
    if (status != Z_OK)
        failZlib(status, z);
    // Must come after the reset and before any input. Matches may then reach back into the
    // preceding bytes, which a decoder of the joined stream already has. Of 100000 bytes before,
    // the last 32768 are used.
    if (!before.empty()) {
        const auto dictionary = before.last(std::min(before.size(), windowSize));
        status = deflateSetDictionary(&z, dictionary.data(), static_cast<uInt>(dictionary.size()));
        if (status != Z_OK)
            failZlib(status, z);
    }
    out.clear();
}

void PieceCompressor::add(std::span<const std::uint8_t> part, std::vector<std::uint8_t>& out) {
    if (!part.empty())
        deflateInto(part, Z_NO_FLUSH, out);
}

void PieceCompressor::finish(bool last, std::vector<std::uint8_t>& out) {
    // The sync flush ends the piece on a byte boundary without closing the stream.
    deflateInto({}, last ? Z_FINISH : Z_SYNC_FLUSH, out);
}

void PieceCompressor::deflateInto(std::span<const std::uint8_t> input, int flush,
                                  std::vector<std::uint8_t>& out) {
    z_stream& z = stream_->z;
    // `produced` counts the valid bytes; whatever `out` holds beyond it is scratch room, cut off
    // at the end.
    std::size_t produced = out.size();
    // Room for the worst case and the flush marker; grown if zlib asks for more all the same.
    out.resize(produced + deflateBound(&z, static_cast<uLong>(std::min(input.size(), maxStep))) +
               64);
    z.next_in = const_cast<Bytef*>(input.data());
    std::size_t left = input.size();
    for (;;) {
        const std::size_t step = std::min(left, maxStep);
        z.avail_in = static_cast<uInt>(step);
        // Only the last step carries the caller's flush: 2.5 GiB goes in as 1, 1 and 0.5 GiB, the
        // first two with Z_NO_FLUSH. Empty input makes one pass with step 0, which is how finish()
        // gets its flush through.
        const bool end = step == left;
        const int mode = end ? flush : Z_NO_FLUSH;
        for (;;) {
            if (produced == out.size())
                out.resize(out.size() * 2);
            const std::size_t room = std::min(out.size() - produced, maxStep);
            z.next_out = out.data() + produced;
            z.avail_out = static_cast<uInt>(room);
            const int status = deflate(&z, mode);
            produced += room - z.avail_out;
            // Z_BUF_ERROR is let through: it only says that no progress was possible, as when the
            // previous call filled the room exactly, and the test below then ends the loop.
            if (status == Z_STREAM_ERROR)
                failZlib(status, z);
            // Room left over with the input used up shows that zlib holds back no more output for
            // this flush. Under Z_FINISH only Z_STREAM_END proves that the final block is
            // complete.
            if (status == Z_STREAM_END || (z.avail_in == 0 && z.avail_out != 0 && mode != Z_FINISH))
                break;
        }
        left -= step;
        if (end)
            break;
    }
    out.resize(produced);
}

struct DeflatedSize::Stream {
    z_stream z{};
};

DeflatedSize::DeflatedSize(int level) : stream_(std::make_unique<Stream>()), sink_(16 * 1024) {
    const int status = deflateInit2(&stream_->z, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    if (status != Z_OK)
        failZlib(status, stream_->z);
}

DeflatedSize::~DeflatedSize() {
    deflateEnd(&stream_->z);
}

std::size_t DeflatedSize::of(std::span<const std::uint8_t> bytes) {
    z_stream& z = stream_->z;
    int status = deflateReset(&z);
    if (status != Z_OK)
        failZlib(status, z);
    std::size_t size = 0;
    // Set once: deflate() advances next_in itself, so later steps only refill avail_in.
    z.next_in = const_cast<Bytef*>(bytes.data());
    std::size_t left = bytes.size();
    do {
        const std::size_t step = std::min(left, maxStep);
        z.avail_in = static_cast<uInt>(step);
        left -= step;
        // The step that uses up the input closes the stream. Empty input still gets one pass, so
        // its size is that of an empty closed stream.
        const int flush = left == 0 ? Z_FINISH : Z_NO_FLUSH;
        // The output goes to the same small buffer again and again: only its length counts.
        do {
            z.next_out = sink_.data();
            z.avail_out = static_cast<uInt>(sink_.size());
            status = deflate(&z, flush);
            if (status == Z_STREAM_ERROR)
                failZlib(status, z);
            // A full buffer may mean more is waiting, so the loop goes on: 40000 bytes of output
            // count as 16384 + 16384 + 7232.
            size += sink_.size() - z.avail_out;
        } while (z.avail_out == 0 || (flush == Z_FINISH && status != Z_STREAM_END));
    } while (left > 0);
    return size;
}

} // namespace raylight::imageio
