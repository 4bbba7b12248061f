#include "imageio/pngwrite.h"

#include "imageio/atomicfile.h"
#include "parallel/workerpool.h"

#include <spng.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <deque>
#include <future>
#include <mutex>
#include <stdexcept>

namespace raylight::imageio {
namespace {

constexpr std::array<std::uint8_t, 8> pngSignature{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
// Filtered bytes per block: large enough that the 32 KiB dictionary and the flush marker cost
// little, small enough that a few blocks per thread stay within a few MiB.
constexpr std::size_t blockBytes = 128 * 1024;
constexpr std::size_t dictionaryBytes = 32 * 1024;
// A chunk's length must stay below 2^31.
constexpr std::size_t maxChunkData = std::size_t{1} << 30;

void putBigEndian32(std::uint8_t* out, std::uint32_t value) {
    out[0] = static_cast<std::uint8_t>(value >> 24);
    out[1] = static_cast<std::uint8_t>(value >> 16);
    out[2] = static_cast<std::uint8_t>(value >> 8);
    out[3] = static_cast<std::uint8_t>(value);
}

// One chunk whose data is `head`, `body` and `tail` in that order; `bodyCrc` is the CRC-32 of
// `body` alone, so that a body checked elsewhere is not read again.
void writeChunk(AtomicFile& file, const char (&type)[5], std::span<const std::uint8_t> head,
                std::span<const std::uint8_t> body, std::uint32_t bodyCrc,
                std::span<const std::uint8_t> tail) {
    std::array<std::uint8_t, 8> prefix{};
    putBigEndian32(prefix.data(),
                   static_cast<std::uint32_t>(head.size() + body.size() + tail.size()));
    std::memcpy(prefix.data() + 4, type, 4);
    std::uint32_t crc = crc32Of(std::span(prefix).subspan(4));
    crc = crc32Of(head, crc);
    crc = joinCrc32(crc, bodyCrc, body.size());
    crc = crc32Of(tail, crc);
    std::array<std::uint8_t, 4> suffix{};
    putBigEndian32(suffix.data(), crc);
    file.write(prefix);
    file.write(head);
    file.write(body);
    file.write(tail);
    file.write(suffix);
}

void writeChunk(AtomicFile& file, const char (&type)[5], std::span<const std::uint8_t> data) {
    writeChunk(file, type, {}, data, crc32Of(data), {});
}

void writeHeader(AtomicFile& file, int width, int height) {
    std::array<std::uint8_t, 13> ihdr{};
    putBigEndian32(ihdr.data(), static_cast<std::uint32_t>(width));
    putBigEndian32(ihdr.data() + 4, static_cast<std::uint32_t>(height));
    ihdr[8] = 8;  // bits per sample
    ihdr[9] = 2;  // truecolour
    ihdr[10] = 0; // deflate
    ihdr[11] = 0; // adaptive filtering
    ihdr[12] = 0; // not interlaced
    file.write(pngSignature);
    writeChunk(file, "IHDR", ihdr);
}

// Rows of B G R A pixels, packed, and where they stand in the picture. The first
// `contextRows` rows precede the block: they are filtered again for the dictionary (and the
// row above) and not compressed.
struct Block {
    std::vector<std::uint8_t> pixels;
    int firstRow = 0;
    int contextRows = 0;
    int rows = 0;
};

struct CompressedBlock {
    std::vector<std::uint8_t> bytes;
    std::uint32_t crc = 0;   // of bytes
    std::uint32_t adler = 0; // of the filtered rows
    std::size_t filteredSize = 0;
    bool last = false;
    std::vector<std::uint8_t> spentPixels; // handed back for the next block
};

} // namespace

LightEncoding LightEncoding::of(const EncodeOptions& options) {
    if (options.fast)
        return {FilterChoice::none, {1, Z_DEFAULT_STRATEGY}};
    return {FilterChoice::sub, {6, Z_DEFAULT_STRATEGY}};
}

class LightPngWriter::Encoder {
public:
    Encoder(const std::string& path, int width, int height, LightEncoding encoding, int threads);

    void writeRows(const ConstLightRasterView& rows);
    void commit();

private:
    // The zlib state and scratch rows of one running block.
    struct Worker {
        explicit Worker(DeflateSettings settings) : compressor(settings) {}
        PieceCompressor compressor;
        std::vector<std::uint8_t> filtered;
        std::vector<std::uint8_t> rgb, rgbAbove;
    };

    std::unique_ptr<Worker> takeWorker() const;
    void returnWorker(std::unique_ptr<Worker> worker) const;
    CompressedBlock compress(Block block, std::vector<std::uint8_t> out) const;
    void toRgb(const std::uint8_t* bgra, std::vector<std::uint8_t>& rgb) const;

    void submitBlock();
    void writeOldest();
    void fail();

    const int width_;
    const int height_;
    const LightEncoding encoding_;
    const std::size_t pixelRowBytes_;    // B G R A
    const std::size_t filteredRowBytes_; // filter type and R G B
    int rowsPerBlock_ = 1;
    int contextRows_ = 0;

    AtomicFile file_;
    mutable std::mutex workersMutex_;
    mutable std::vector<std::unique_ptr<Worker>> idleWorkers_;

    Block current_;
    int rowsTaken_ = 0;
    bool headerWritten_ = false; // the zlib header, in the first IDAT
    bool failed_ = false;
    std::uint32_t adler_ = 1; // of no bytes
    std::vector<std::vector<std::uint8_t>> spareBuffers_;
    std::deque<std::future<CompressedBlock>> pending_;
    std::size_t window_ = 1;
    parallel::WorkerPool pool_; // last: its threads end before the state they use goes
};

LightPngWriter::Encoder::Encoder(const std::string& path, int width, int height,
                                 LightEncoding encoding, int threads)
    : width_(width), height_(height), encoding_(encoding),
      pixelRowBytes_(static_cast<std::size_t>(width) * 4),
      filteredRowBytes_(static_cast<std::size_t>(width) * 3 + 1), file_(path), pool_(threads) {
    rowsPerBlock_ = static_cast<int>(
        std::min<std::size_t>((blockBytes + filteredRowBytes_ - 1) / filteredRowBytes_,
                              static_cast<std::size_t>(height)));
    contextRows_ = static_cast<int>((dictionaryBytes + filteredRowBytes_ - 1) / filteredRowBytes_) +
                   (needsRowAbove(encoding.filter) ? 1 : 0);
    // Enough blocks in flight to keep every thread busy while the oldest is written.
    window_ = static_cast<std::size_t>(pool_.size()) * 2;
    writeHeader(file_, width, height);
    current_.pixels.resize(static_cast<std::size_t>(rowsPerBlock_) * pixelRowBytes_);
}

std::unique_ptr<LightPngWriter::Encoder::Worker> LightPngWriter::Encoder::takeWorker() const {
    {
        const std::lock_guard lock(workersMutex_);
        if (!idleWorkers_.empty()) {
            std::unique_ptr<Worker> worker = std::move(idleWorkers_.back());
            idleWorkers_.pop_back();
            return worker;
        }
    }
    return std::make_unique<Worker>(encoding_.deflate);
}

void LightPngWriter::Encoder::returnWorker(std::unique_ptr<Worker> worker) const {
    const std::lock_guard lock(workersMutex_);
    idleWorkers_.push_back(std::move(worker));
}

void LightPngWriter::Encoder::toRgb(const std::uint8_t* bgra,
                                    std::vector<std::uint8_t>& rgb) const {
    rgb.resize(static_cast<std::size_t>(width_) * 3);
    std::uint8_t* out = rgb.data();
    for (int x = 0; x < width_; ++x, bgra += 4, out += 3) {
        out[0] = bgra[2];
        out[1] = bgra[1];
        out[2] = bgra[0];
    }
}

CompressedBlock LightPngWriter::Encoder::compress(Block block,
                                                  std::vector<std::uint8_t> out) const {
    std::unique_ptr<Worker> worker = takeWorker();
    const int bufferRows = block.contextRows + block.rows;
    // Where the picture's first row is not in the buffer, the buffer's first row only serves
    // as the row above the next one.
    const bool aboveOnly =
        needsRowAbove(encoding_.filter) && block.firstRow - block.contextRows > 0;
    const int firstFiltered = aboveOnly ? 1 : 0;
    worker->filtered.resize(static_cast<std::size_t>(bufferRows - firstFiltered) *
                            filteredRowBytes_);
    if (aboveOnly)
        toRgb(block.pixels.data(), worker->rgbAbove);
    else
        worker->rgbAbove.assign(static_cast<std::size_t>(width_) * 3, 0);
    std::uint8_t* filtered = worker->filtered.data();
    for (int r = firstFiltered; r < bufferRows; ++r, filtered += filteredRowBytes_) {
        toRgb(block.pixels.data() + static_cast<std::size_t>(r) * pixelRowBytes_, worker->rgb);
        filterRow(encoding_.filter, worker->rgb, worker->rgbAbove, filtered);
        worker->rgb.swap(worker->rgbAbove);
    }
    const std::span<const std::uint8_t> all(worker->filtered);
    const std::size_t dictionarySize =
        static_cast<std::size_t>(block.contextRows - firstFiltered) * filteredRowBytes_;
    const auto piece = all.subspan(dictionarySize);
    CompressedBlock result;
    result.last = block.firstRow + block.rows == height_;
    worker->compressor.compress(all.first(dictionarySize), piece, result.last, out);
    result.adler = adler32Of(piece);
    result.filteredSize = piece.size();
    result.crc = crc32Of(out);
    result.bytes = std::move(out);
    result.spentPixels = std::move(block.pixels);
    returnWorker(std::move(worker));
    return result;
}

void LightPngWriter::Encoder::fail() {
    failed_ = true;
}

void LightPngWriter::Encoder::writeRows(const ConstLightRasterView& rows) {
    if (failed_)
        throw ImageError("Stream write error");
    if (rows.height == 0)
        return;
    if (rows.width != width_ || rows.height < 0 || rows.data == nullptr ||
        rows.stride < static_cast<std::ptrdiff_t>(pixelRowBytes_))
        throw std::logic_error("LightPngWriter: rows of another width, or a bad view");
    if (rows.height > height_ - rowsTaken_)
        throw std::logic_error("LightPngWriter: more rows than the picture has");
    try {
        for (int y = 0; y < rows.height; ++y) {
            const std::size_t at =
                static_cast<std::size_t>(current_.contextRows + current_.rows) * pixelRowBytes_;
            std::memcpy(current_.pixels.data() + at, rows.data + y * rows.stride, pixelRowBytes_);
            ++current_.rows;
            ++rowsTaken_;
            if (current_.rows == rowsPerBlock_ || rowsTaken_ == height_)
                submitBlock();
        }
    } catch (...) {
        fail();
        throw;
    }
}

void LightPngWriter::Encoder::submitBlock() {
    // The next block starts with the last rows of this one as its context.
    Block next;
    const int bufferRows = current_.contextRows + current_.rows;
    next.firstRow = current_.firstRow + current_.rows;
    next.contextRows = std::min(contextRows_, bufferRows);
    if (!spareBuffers_.empty()) {
        next.pixels = std::move(spareBuffers_.back());
        spareBuffers_.pop_back();
    }
    next.pixels.resize(static_cast<std::size_t>(next.contextRows + rowsPerBlock_) * pixelRowBytes_);
    std::memcpy(next.pixels.data(),
                current_.pixels.data() +
                    static_cast<std::size_t>(bufferRows - next.contextRows) * pixelRowBytes_,
                static_cast<std::size_t>(next.contextRows) * pixelRowBytes_);

    std::vector<std::uint8_t> out;
    if (!spareBuffers_.empty()) {
        out = std::move(spareBuffers_.back());
        spareBuffers_.pop_back();
    }
    pending_.push_back(
        pool_.submit([this, block = std::move(current_), out = std::move(out)]() mutable {
            return compress(std::move(block), std::move(out));
        }));
    current_ = std::move(next);
    while (pending_.size() >= window_ || (rowsTaken_ == height_ && !pending_.empty()))
        writeOldest();
}

void LightPngWriter::Encoder::writeOldest() {
    CompressedBlock block = pending_.front().get();
    pending_.pop_front();
    std::span<const std::uint8_t> head;
    const std::array<std::uint8_t, 2> zlib = zlibHeader(encoding_.deflate.level);
    if (!headerWritten_)
        head = zlib;
    headerWritten_ = true;
    adler_ = joinAdler32(adler_, block.adler, block.filteredSize);
    std::array<std::uint8_t, 4> trailer{};
    std::span<const std::uint8_t> tail;
    if (block.last) {
        putBigEndian32(trailer.data(), adler_);
        tail = trailer;
    }
    const std::span<const std::uint8_t> body(block.bytes);
    if (body.size() <= maxChunkData) {
        writeChunk(file_, "IDAT", head, body, block.crc, tail);
    } else {
        writeChunk(file_, "IDAT", head, {}, 0, {});
        for (std::size_t at = 0; at < body.size(); at += maxChunkData)
            writeChunk(file_, "IDAT", body.subspan(at, std::min(maxChunkData, body.size() - at)));
        writeChunk(file_, "IDAT", tail);
    }
    spareBuffers_.push_back(std::move(block.bytes));
    spareBuffers_.push_back(std::move(block.spentPixels));
}

void LightPngWriter::Encoder::commit() {
    if (failed_)
        throw ImageError("Stream write error");
    if (rowsTaken_ != height_)
        throw std::logic_error("LightPngWriter: commit before every row was written");
    try {
        while (!pending_.empty())
            writeOldest();
        writeChunk(file_, "IEND", {});
        file_.commit();
    } catch (...) {
        fail();
        throw;
    }
}

LightPngWriter::LightPngWriter(const std::string& path, int width, int height,
                               EncodeOptions options)
    : LightPngWriter(path, width, height, LightEncoding::of(options), options.threads) {}

LightPngWriter::LightPngWriter(const std::string& path, int width, int height,
                               LightEncoding encoding, int threads) {
    if (width <= 0 || height <= 0)
        throw std::invalid_argument("LightPngWriter: the picture has no pixels");
    if (threads < 0)
        throw std::invalid_argument("LightPngWriter: a negative number of threads");
    encoder_ = std::make_unique<Encoder>(path, width, height, encoding, threads);
}

LightPngWriter::~LightPngWriter() = default;

void LightPngWriter::writeRows(const ConstLightRasterView& rows) {
    encoder_->writeRows(rows);
}

void LightPngWriter::commit() {
    encoder_->commit();
}

void writeLightPng(const std::string& path, const ConstLightRasterView& light,
                   EncodeOptions options) {
    if (light.data == nullptr || light.width <= 0 || light.height <= 0 ||
        light.stride < static_cast<std::ptrdiff_t>(light.width) * 4)
        throw ImageError("cannot write \"" + path + "\": the light raster is empty");
    LightPngWriter writer(path, light.width, light.height, options);
    writer.writeRows(light);
    writer.commit();
}

namespace {

struct ContextDeleter {
    void operator()(spng_ctx* ctx) const { spng_ctx_free(ctx); }
};
struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
};

} // namespace

void writeGreyPng(const std::string& path, const GreyImage& image, GreyPngOptions options) {
    const std::size_t bytes = static_cast<std::size_t>(image.bytesPerSample());
    if (image.width <= 0 || image.height <= 0 ||
        (image.bitsPerSample != 8 && image.bitsPerSample != 16) ||
        image.samples.size() != static_cast<std::size_t>(image.width) * image.height * bytes)
        throw ImageError("cannot write \"" + path + "\": the picture is empty or inconsistent");
    // PNG stores 16-bit samples big-endian.
    std::vector<std::uint8_t> rows = image.samples;
    if (bytes == 2)
        for (std::size_t i = 0; i < rows.size(); i += 2) {
            std::uint16_t sample;
            std::memcpy(&sample, image.samples.data() + i, 2);
            rows[i] = static_cast<std::uint8_t>(sample >> 8);
            rows[i + 1] = static_cast<std::uint8_t>(sample);
        }
    spng_ihdr ihdr{static_cast<std::uint32_t>(image.width),
                   static_cast<std::uint32_t>(image.height),
                   static_cast<std::uint8_t>(image.bitsPerSample),
                   SPNG_COLOR_TYPE_GRAYSCALE,
                   0,
                   0,
                   0};
    const std::unique_ptr<spng_ctx, ContextDeleter> ctx(spng_ctx_new(SPNG_CTX_ENCODER));
    if (!ctx)
        throw std::bad_alloc();
    int error = spng_set_option(ctx.get(), SPNG_ENCODE_TO_BUFFER, 1);
    if (error == 0)
        error = spng_set_ihdr(ctx.get(), &ihdr);
    if (error == 0 && options.srgbGammaAndChromaticities) {
        // sRGB as the stored integers (times 100,000): libspng would truncate doubles.
        spng_chrm_int chrm{31270, 32900, 64000, 33000, 30000, 60000, 15000, 6000};
        error = spng_set_gama_int(ctx.get(), 45455);
        if (error == 0)
            error = spng_set_chrm_int(ctx.get(), &chrm);
    }
    if (error == 0)
        error = spng_encode_image(ctx.get(), rows.data(), rows.size(), SPNG_FMT_PNG,
                                  SPNG_ENCODE_FINALIZE);
    std::size_t size = 0;
    std::unique_ptr<void, FreeDeleter> png;
    if (error == 0)
        png.reset(spng_get_png_buffer(ctx.get(), &size, &error));
    if (error != 0 || !png)
        throw ImageError("cannot encode \"" + path + "\": " + spng_strerror(error));
    AtomicFile file(path);
    file.write({static_cast<const std::uint8_t*>(png.get()), size});
    file.commit();
}

} // namespace raylight::imageio
