/*
 * Takes the size, the depth and the compressed image data out of a PNG in memory, then decodes
 * them on the calling thread in ways whose times can be set side by side. The constructor walks
 * the chunks once and joins the data; run(), inflateOnly() and libdeflate() only read that state
 * and each start a fresh decompressor, so they can be repeated in any order. All three throw if
 * the data yields fewer bytes than the header calls for, and each returns a number taken from the
 * decoded bytes.
 */
#include "bench/baredecode.h"

#include "imageio/pngunfilter.h"

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string_view>

namespace raylight::bench {
namespace {

// PNG stores its numbers with the highest byte first: 00 00 10 01 is 4097. The caller sees to it
// that four bytes are there.
std::uint32_t bigEndian32(const std::uint8_t* p) {
    return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 |
           std::uint32_t{p[3]};
}

// Inflated bytes per call, as much as the strict reader hands on from thread to thread.
constexpr std::size_t batchBytes = 64 * 1024;

// Ties zlib's state to a scope, so that inflateEnd also runs when a decoder throws halfway.
// Copying is off because two copies would end the same state twice.
struct Inflating {
    Inflating() {
        if (inflateInit(&stream) != Z_OK)
            throw std::runtime_error("BareDecode: inflateInit failed");
    }
    Inflating(const Inflating&) = delete;
    Inflating& operator=(const Inflating&) = delete;
    ~Inflating() { inflateEnd(&stream); }
    // Zeroed before the constructor's body runs: inflateInit reads the allocator and input fields,
    // and null allocators select zlib's own.
    z_stream stream{};
};

// Unfilters `rows` consecutive filtered rows of `full` bytes in place; `above` is the unfiltered
// row above the first.
void unfilterRows(std::uint8_t* first, std::size_t rows, std::size_t full,
                  std::span<const std::uint8_t> above, std::size_t pixelBytes) {
    // A filtered row is one filter byte and then `stored` bytes of samples.
    const std::size_t stored = full - 1;
    for (std::size_t r = 0; r < rows; ++r) {
        std::uint8_t* filtered = first + r * full;
        // The samples of the row before end right in front of this row's filter byte. With full =
        // 4, row 1 starts at byte 4 and its previous row is bytes 1 to 3. They are already
        // unfiltered, which is why the rows must go from top to bottom.
        const std::span<const std::uint8_t> previous =
            r == 0 ? above : std::span<const std::uint8_t>(filtered - stored, stored);
        if (!imageio::unfilterRow(filtered[0], {filtered + 1, stored}, previous, pixelBytes))
            throw std::runtime_error("BareDecode: an unknown filter type");
    }
}

} // namespace

BareDecode::BareDecode(std::span<const std::uint8_t> file) {
    std::size_t at = 8; // the signature
    // Length, type and checksum take 12 bytes around a chunk's data. A 13-byte IHDR at 8 puts the
    // next chunk at 8 + 12 + 13 = 33.
    while (at + 12 <= file.size()) {
        const std::uint32_t length = bigEndian32(file.data() + at);
        const std::string_view type(reinterpret_cast<const char*>(file.data() + at + 4), 4);
        const std::uint8_t* data = file.data() + at + 8;
        // A chunk that runs past the end of the file stops the walk; what was gathered before it
        // is kept.
        if (at + 12 + length > file.size())
            break;
        if (type == "IHDR") {
            width_ = bigEndian32(data);
            height_ = bigEndian32(data + 4);
            depth_ = data[8];
        } else if (type == "IDAT") {
            // The IDAT chunks are pieces of one zlib stream, cut at arbitrary places, so they are
            // joined in file order before anything is inflated.
            data_.insert(data_.end(), data, data + length);
        }
        at += 12 + length;
    }
    if (width_ == 0 || data_.empty() || (depth_ != 8 && depth_ != 16))
        throw std::runtime_error("BareDecode: not an 8- or 16-bit greyscale PNG");
}

std::uint64_t BareDecode::run() const {
    const std::size_t pixelBytes = static_cast<std::size_t>(depth_) / 8;
    const std::size_t stored = width_ * pixelBytes;
    const std::size_t full = stored + 1;
    // Whole rows only: at 4097 samples of 16 bits a row takes 8195 bytes, and 7 of them fit in
    // 65536. A row longer than the batch size still gets a batch of one.
    const std::size_t rowsPerBatch = std::max<std::size_t>(1, batchBytes / full);
    std::vector<std::uint8_t> batch(rowsPerBatch * full);
    // PNG counts the row above the first as zeros.
    std::vector<std::uint8_t> above(stored, 0);

    Inflating inflating;
    z_stream& stream = inflating.stream;
    stream.next_in = const_cast<Bytef*>(data_.data());
    stream.avail_in = static_cast<uInt>(data_.size());
    for (std::size_t row = 0; row < height_; row += rowsPerBatch) {
        const std::size_t rows = std::min<std::size_t>(rowsPerBatch, height_ - row);
        stream.next_out = batch.data();
        stream.avail_out = static_cast<uInt>(rows * full);
        const int result = inflate(&stream, Z_SYNC_FLUSH);
        // The end of the stream is fine, since the last batch may reach it, but the batch must be
        // full: room left over means that the data ended too early.
        if ((result != Z_OK && result != Z_STREAM_END) || stream.avail_out != 0)
            throw std::runtime_error("BareDecode: the image data does not inflate");
        unfilterRows(batch.data(), rows, full, above, pixelBytes);
        // The next batch overwrites this one, yet its first row needs these samples, so they are
        // copied out without the filter byte.
        std::memcpy(above.data(), batch.data() + (rows - 1) * full + 1, stored);
    }
    std::uint64_t digest = 0;
    for (const std::uint8_t byte : above)
        digest = digest * 31 + byte;
    return digest;
}

// Asks for pieces of the same size as run() does, so that the difference between the two times is
// mainly the unfiltering.
std::uint64_t BareDecode::inflateOnly() const {
    const std::size_t full = width_ * static_cast<std::size_t>(depth_) / 8 + 1;
    std::vector<std::uint8_t> batch(std::max<std::size_t>(1, batchBytes / full) * full);
    Inflating inflating;
    z_stream& stream = inflating.stream;
    stream.next_in = const_cast<Bytef*>(data_.data());
    stream.avail_in = static_cast<uInt>(data_.size());
    std::uint64_t left = std::uint64_t{full} * height_;
    while (left > 0) {
        const std::size_t wanted =
            static_cast<std::size_t>(std::min<std::uint64_t>(left, batch.size()));
        stream.next_out = batch.data();
        stream.avail_out = static_cast<uInt>(wanted);
        const int result = inflate(&stream, Z_SYNC_FLUSH);
        if ((result != Z_OK && result != Z_STREAM_END) || stream.avail_out != 0)
            throw std::runtime_error("BareDecode: the image data does not inflate");
        left -= wanted;
    }
    return batch[0];
}

std::uint64_t BareDecode::libdeflate(bool unfilter) const {
    const std::size_t pixelBytes = static_cast<std::size_t>(depth_) / 8;
    const std::size_t stored = width_ * pixelBytes;
    const std::size_t full = stored + 1;
    std::vector<std::uint8_t> rows(full * height_);
    libdeflate_decompressor* decompressor = libdeflate_alloc_decompressor();
    if (decompressor == nullptr)
        throw std::bad_alloc();
    // With no place given for the actual size, libdeflate succeeds only if the output fills `rows`
    // exactly.
    const libdeflate_result result = libdeflate_zlib_decompress(
        decompressor, data_.data(), data_.size(), rows.data(), rows.size(), nullptr);
    // Freed before the result is looked at, so that the throw below cannot leak it.
    libdeflate_free_decompressor(decompressor);
    if (result != LIBDEFLATE_SUCCESS)
        throw std::runtime_error("BareDecode: libdeflate cannot inflate the image data");
    if (!unfilter)
        return rows.back();
    const std::vector<std::uint8_t> zeros(stored, 0);
    // The whole picture is one batch here, so the row of zeros is the only one needed from
    // outside.
    unfilterRows(rows.data(), height_, full, zeros, pixelBytes);
    return rows.back();
}

} // namespace raylight::bench
