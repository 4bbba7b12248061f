/*
 * Splits a byte source into PNG chunks through one buffer and checks their framing and checksums.
 * readSignature() comes first, then nextChunk() for each chunk, whose data readData() and
 * dataPiece() hand out in any mix. Both lower left_ and extend crc_, which lets endChunk() run
 * through the unread rest and compare the sum with the stored one.
 */
#include "imageio/pngchunks.h"

#include "imageio/deflate.h"
#include "imageio/pngbytes.h"
#include "imageio/readerror.h"

#include <algorithm>
#include <array>

namespace raylight::imageio {
namespace {

constexpr std::size_t bufferSize = 64 * 1024;
constexpr std::uint32_t maxChunkLength = 0x7FFFFFFF;

bool isLetter(std::uint8_t c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

} // namespace

ChunkReader::ChunkReader(std::unique_ptr<ByteSource> source)
    : source_(std::move(source)), buffer_(bufferSize) {}

void ChunkReader::fail(std::string_view fault) const {
    throw readError(name(), fault);
}

bool ChunkReader::fill() {
    // Refills only once everything is consumed, so unread bytes are not overwritten. A refill does
    // overwrite the piece that dataPiece() gave out last.
    if (at_ < end_)
        return true;
    at_ = 0;
    end_ = source_->read(buffer_);
    return end_ > 0;
}

void ChunkReader::readExact(std::span<std::uint8_t> out) {
    while (!out.empty()) {
        if (!fill())
            fail("the file is truncated");
        const std::size_t n = std::min(out.size(), end_ - at_);
        std::copy_n(buffer_.begin() + static_cast<std::ptrdiff_t>(at_), n, out.begin());
        at_ += n;
        out = out.subspan(n);
    }
}

void ChunkReader::readSignature() {
    std::array<std::uint8_t, pngSignature.size()> bytes{};
    std::size_t got = 0;
    while (got < bytes.size() && fill()) {
        const std::size_t n = std::min(bytes.size() - got, end_ - at_);
        std::copy_n(buffer_.begin() + static_cast<std::ptrdiff_t>(at_), n, bytes.begin() + got);
        at_ += n;
        got += n;
    }
    if (got == 0)
        fail("the file is empty");
    // The bytes at hand are compared before their count, so a file cut off after three correct
    // bytes is called truncated, and a short text file not a PNG.
    if (!std::equal(bytes.begin(), bytes.begin() + got, pngSignature.begin()))
        fail("not a PNG file");
    if (got < bytes.size())
        fail("the file is truncated");
}

void ChunkReader::nextChunk() {
    // Finishing the previous chunk here checks its checksum even when its data was not read to the
    // end.
    if (inChunk_)
        endChunk();
    std::array<std::uint8_t, 8> head{};
    readExact(head);
    length_ = bigEndian32(head.data());
    std::copy_n(head.begin() + 4, 4, type_);
    if (length_ > maxChunkLength)
        fail("damaged PNG file (a chunk length above 2^31 - 1)");
    if (!std::all_of(head.begin() + 4, head.end(), isLetter))
        fail("damaged PNG file (a chunk type that is not four letters)");
    // The checksum covers the type and the data, but not the length.
    crc_ = crc32Of(std::span(head).subspan(4));
    left_ = length_;
    inChunk_ = true;
}

std::span<const std::uint8_t> ChunkReader::dataPiece() {
    // An empty piece means the chunk's data is used up; a file that ends too early raises instead.
    if (left_ == 0)
        return {};
    if (!fill())
        fail("the file is truncated");
    const std::size_t n = std::min<std::size_t>(left_, end_ - at_);
    const std::span<const std::uint8_t> piece(buffer_.data() + at_, n);
    crc_ = crc32Of(piece, crc_);
    at_ += n;
    left_ -= static_cast<std::uint32_t>(n);
    return piece;
}

void ChunkReader::readData(std::span<std::uint8_t> out) {
    // Tested before reading, as a longer read would run on into the stored checksum and the next
    // chunk.
    if (out.size() > left_)
        fail("damaged PNG file (the " + std::string(type()) + " chunk is too short)");
    readExact(out);
    crc_ = crc32Of(out, crc_);
    left_ -= static_cast<std::uint32_t>(out.size());
}

void ChunkReader::endChunk() {
    // Unread data has to pass through dataPiece(), which adds it to crc_; skipping it would make
    // the comparison fail.
    while (!dataPiece().empty()) {
    }
    std::array<std::uint8_t, 4> stored{};
    readExact(stored);
    inChunk_ = false;
    if (bigEndian32(stored.data()) != crc_)
        fail("bad checksum in the " + std::string(type()) + " chunk (the file is damaged)");
}

} // namespace raylight::imageio
