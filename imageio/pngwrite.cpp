#include "imageio/pngwrite.h"

#include "imageio/atomicfile.h"
#include "imageio/deflate.h"
#include "imageio/pngbytes.h"
#include "imageio/pngfilter.h"
#include "parallel/inflight.h"
#include "parallel/workerpool.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <bit>
#include <climits>
#include <cstring>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <utility>

namespace raylight::imageio {
namespace {

constexpr std::size_t dictionaryBytes = 32 * 1024;
// A block becomes one IDAT chunk, whose length must stay below 2^31; a block holds at least a
// row, compressed to at most a little more than its size.
constexpr std::size_t maxRowBytes = std::size_t{1} << 30;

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

std::size_t bytesPerPixel(PngPixels pixels) {
    switch (pixels) {
    case PngPixels::Rgb:
        return 3;
    case PngPixels::Rgba:
        return 4;
    case PngPixels::Grey8:
        return 1;
    case PngPixels::GreyAlpha8:
    case PngPixels::Grey16:
        return 2;
    }
    return 3;
}

std::uint8_t colourType(PngPixels pixels) {
    switch (pixels) {
    case PngPixels::Rgb:
        return 2;
    case PngPixels::Rgba:
        return 6;
    case PngPixels::Grey8:
    case PngPixels::Grey16:
        return 0;
    case PngPixels::GreyAlpha8:
        return 4;
    }
    return 2;
}

void writeHeader(AtomicFile& file, int width, int height, const PngLayout& layout) {
    std::array<std::uint8_t, 13> ihdr{};
    putBigEndian32(ihdr.data(), static_cast<std::uint32_t>(width));
    putBigEndian32(ihdr.data() + 4, static_cast<std::uint32_t>(height));
    ihdr[8] = layout.pixels == PngPixels::Grey16 ? 16 : 8; // bits per sample
    ihdr[9] = colourType(layout.pixels);
    ihdr[10] = 0; // deflate
    ihdr[11] = 0; // adaptive filtering
    ihdr[12] = 0; // not interlaced
    file.write(pngSignature);
    writeChunk(file, "IHDR", ihdr);
    if (layout.transparentGrey) {
        std::array<std::uint8_t, 2> grey{static_cast<std::uint8_t>(*layout.transparentGrey >> 8),
                                         static_cast<std::uint8_t>(*layout.transparentGrey)};
        writeChunk(file, "tRNS", grey);
    }
}

// Rows as the writer lays them out, a byte for the filter type then the samples, not yet
// filtered (light comes as the caller's B G R A pixels, laid out by the block's task), and
// where they stand in the picture. The first `contextRows` rows precede the
// block: filtered, the dictionary, not compressed again; the first of them is only the row
// above the others unless it is the picture's first.
struct Block {
    std::vector<std::uint8_t> rows;
    // The filter that this block's task chooses for its rows, and the previous block's, which
    // its context rows were filtered with.
    std::shared_ptr<std::promise<FilterChoice>> filter =
        std::make_shared<std::promise<FilterChoice>>();
    std::shared_future<FilterChoice> previousFilter;
    int firstRow = 0;
    int contextRows = 0;
    int rowCount = 0;
};

struct CompressedBlock {
    std::vector<std::uint8_t> bytes;
    std::uint32_t crc = 0;   // of bytes
    std::uint32_t adler = 0; // of the rows
    std::size_t rowsSize = 0;
    bool last = false;
    std::vector<std::uint8_t> spentRows; // handed back for a later block
    // Kept when the block compressed so small that restarting the codes for it shows: the
    // stream's bytes just before its rows, so that it can be compressed again with its
    // neighbours.
    std::vector<std::uint8_t> before;
    bool held = false;
    bool barest = false;
};

// A block that compresses to under heldBytes, and under a 200th of its rows, is held back, and
// a run of them, up to heldRunBytes of rows, is inflated again and compressed as one piece: on
// flat and smooth ground each block's restart of the codes would otherwise cost up to a percent.
// The light of rugged ground compresses less, well below the usual encoding's size. Runs are
// compressed again on the threads, at zlib's highest level, which wins a few more on rows so
// repetitive; 4 MiB runs spread over the threads where 32 MiB left most of a smooth 4097 x 4097
// picture to one thread. Blocks that compress to under a 700th of their rows, almost what deflate
// can reach at best, are filtered rows of zeros from flat ground: they make runs of their own,
// coded as runs of bytes, 4 % smaller than level 9 and three times as fast, which keeps flat
// ground below the usual encoding in spite of the restarts. All of it depends only on the
// pixels.
constexpr std::size_t heldBytes = 8 * 1024;
constexpr std::size_t heldShare = 200;
constexpr std::size_t heldRunBytes = 4 * 1024 * 1024;
// Runs hold at most an eighth of the rows still to come after them, and never less than
// finalRunBytes: a run is compressed again only once its last block is in, and at level 9 the
// 4 MiB runs ending near the bottom of a smooth 4097 x 4097 picture made a tail of 25-35 ms on a
// few threads after the last row. Tapered, the last runs end within about 10 ms of it.
constexpr std::size_t finalRunBytes = heldRunBytes / 4;
constexpr std::size_t barestShare = 700;

// Consecutive held blocks: the stream's bytes just before the first, and their pieces as
// compressed one by one, joined.
struct HeldRun {
    std::vector<std::uint8_t> before;
    std::vector<std::uint8_t> alone;
    std::size_t rowsSize = 0;
    int blocks = 0;
    bool last = false;
    bool barest = false; // of blocks that compress to under a barestShare-th of their rows
};

// Stream bytes per block: about a 32nd of the picture, so
// that a small picture still spreads over many threads, between 64 KiB, below which the flush
// markers and the restarted codes begin to cost, and 512 KiB, which keeps the memory in flight
// to a few MiB.
std::size_t blockBytesFor(std::size_t pictureBytes) {
    return std::clamp<std::size_t>(pictureBytes / 32, 64 * 1024, 512 * 1024);
}

// Rows in a block: the picture's share rounded up to whole rows, at most the picture. Never
// from the threads, so that they cannot change the file.
int rowsPerBlockFor(std::size_t rowBytes, int height) {
    const std::size_t rows = static_cast<std::size_t>(height);
    const std::size_t target = blockBytesFor(rowBytes * rows);
    return static_cast<int>(std::min((target + rowBytes - 1) / rowBytes, rows));
}

// The threads asked for (0: the CPUs this process may run on), never more than there are
// blocks to compress, and at least one.
int poolThreadsFor(int threads, int rowsPerBlock, int height) {
    const int blocks = height / rowsPerBlock + (height % rowsPerBlock != 0 ? 1 : 0);
    const int asked = threads > 0 ? threads : parallel::availableCpus();
    return std::max(1, std::min(asked, blocks));
}

// A word per pixel, stored four bytes at a time with each store overlapping the next pixel's;
// the last pixel byte by byte, to stay inside the row.
void bgraToRgb(const std::uint8_t* bgra, std::uint8_t* rgb, int width) {
    int x = 0;
    if constexpr (std::endian::native == std::endian::little)
        for (; x + 1 < width; ++x, bgra += 4, rgb += 3) {
            std::uint32_t pixel; // B G R A from the lowest byte up
            std::memcpy(&pixel, bgra, 4);
            const std::uint32_t out =
                (pixel >> 16 & 0xFF) | (pixel & 0xFF00) | (pixel & 0xFF) << 16;
            std::memcpy(rgb, &out, 4);
        }
    for (; x < width; ++x, bgra += 4, rgb += 3) {
        rgb[0] = bgra[2];
        rgb[1] = bgra[1];
        rgb[2] = bgra[0];
    }
}

void bgraToRgba(const std::uint8_t* bgra, std::uint8_t* rgba, int width) {
    for (int x = 0; x < width; ++x, bgra += 4, rgba += 4) {
        rgba[0] = bgra[2];
        rgba[1] = bgra[1];
        rgba[2] = bgra[0];
        rgba[3] = bgra[3];
    }
}

bool isLight(PngPixels pixels) {
    return pixels == PngPixels::Rgb || pixels == PngPixels::Rgba;
}

// B G R A rows as the caller gave them, laid out in `out` as the stream holds them: a filter
// type byte, then R G B (A) per pixel.
void layOut(std::span<const std::uint8_t> bgra, bool alpha, int width,
            std::vector<std::uint8_t>& out) {
    const std::size_t taken = static_cast<std::size_t>(width) * 4;
    const std::size_t stored = static_cast<std::size_t>(width) * (alpha ? 4 : 3) + 1;
    const std::size_t rows = bgra.size() / taken;
    out.resize(rows * stored);
    for (std::size_t r = 0; r < rows; ++r) {
        std::uint8_t* row = out.data() + r * stored;
        row[0] = 0;
        (alpha ? bgraToRgba : bgraToRgb)(bgra.data() + r * taken, row + 1, width);
    }
}

// How rows are filtered and compressed, measured on light pictures of every relief in
// bench/terrain.cpp: with each block filtered or not, whichever compresses smaller at level 1,
// level 7 was never larger than level 6 with the adaptive filter on every row, once runs of
// blocks that compress to almost nothing are compressed again as one. `--fast` compresses each
// block twice instead, alone, and keeps the smaller: unfiltered at level 1, where rugged ground
// compresses best, and filtered at level 4, the quickest that does not lose on filtered smooth
// ground (levels 1 to 3 left flat ground at four times the usual size, ridges at two and a
// half). Without the previous rows as their dictionary, its blocks never wait for each other.
struct RowCoding {
    bool quick;
    bool joinRuns;
    DeflateSettings deflate;
};

// Blocks whose rows compress badly, to more than a hardShare-th of their size at the trial's
// level 1, are what deeper searches cost most on and win least: the light of rough ground, where
// level 7's long chains took two thirds of the whole run for a file 12 % smaller than level 5's.
// They are compressed at hardLevel, but only when unfiltered rows won the trial by a quarter or
// more, as they do on rugged ground: the adaptive filter at level 6, the usual encoding, then stays
// well above them (the light of rough ground came to 0.62 of it at level 5, 0.54 at level 7).
constexpr std::size_t hardShare = 8;
constexpr int hardLevel = 5;

bool isHard(FilterChoice chosen, const BlockFilterChooser& trial, std::size_t rowsSize) {
    return chosen == FilterChoice::none && trial.unfilteredSize() * hardShare > rowsSize &&
           trial.unfilteredSize() * 4 <= trial.adaptiveSize() * 3;
}

RowCoding codingFor(const EncodeOptions& options) {
    if (options.fast)
        return {true, false, {1, Z_DEFAULT_STRATEGY}};
    return {false, true, {7, Z_DEFAULT_STRATEGY}};
}

// What a compressing task works in, kept from block to block: the memory follows the tasks
// that run at once, not the blocks in flight.
struct Workspace {
    Workspace(DeflateSettings deflate, bool quick) : compressor(deflate) {
        if (quick)
            filteredCompressor.emplace(DeflateSettings{4, Z_DEFAULT_STRATEGY});
        else
            hardCompressor.emplace(DeflateSettings{hardLevel, Z_DEFAULT_STRATEGY});
    }

    PieceCompressor compressor;
    std::optional<PieceCompressor> hardCompressor;     // blocks that compress badly
    std::optional<PieceCompressor> filteredCompressor; // --fast: the filtered rows
    BlockFilterChooser chooser;
    std::vector<std::uint8_t> laidOut;  // light rows as the stream holds them, unfiltered
    std::vector<std::uint8_t> context;  // the context rows, filtered as the previous block chose
    std::vector<std::uint8_t> zeros;    // the row above the picture's first
    std::vector<std::uint8_t> out;      // the piece at its worst-case length
    std::vector<std::uint8_t> filtered; // --fast: the rows filtered and their piece
    std::vector<std::uint8_t> filteredOut;
};

// Blocks in flight, waiting to be compressed, being compressed or waiting to be written: their
// rows and the workspaces of the running ones stay within this, as long as it leaves room for
// two, whatever the threads. 16 MiB (five blocks of 512 KiB) slowed rugged 4097 x 4097 maps
// by a fifth on a busy machine; 32 MiB kept their time.
constexpr std::size_t inFlightBytes = 32 * 1024 * 1024;

} // namespace

class LightPngWriter::Encoder {
public:
    Encoder(const std::string& path, int width, int height, RowCoding coding, int threads,
            const PngLayout& layout);

    void writeRows(const ConstLightRasterView& rows);
    void writeSamples(std::span<const std::uint8_t> rows);
    void writeSamples(std::span<const std::uint16_t> rows);
    void commit();

private:
    // Takes `count` rows, each stored by fill(row, out) into the block's bytes of the row.
    template <typename Fill> void takeRows(int count, Fill fill);
    void checkLayout(bool matches) const;
    std::unique_ptr<Workspace> takeWorkspace() const;
    void returnWorkspace(std::unique_ptr<Workspace> workspace) const;
    CompressedBlock compress(Block block, std::vector<std::uint8_t> out) const;
    std::size_t pendingLimit() const;
    void giveSpare(std::vector<std::vector<std::uint8_t>>& spares,
                   std::vector<std::uint8_t> buffer) const;

    void submitBlock();
    void collectOldest();
    void hold(CompressedBlock block);
    void releaseRun();
    CompressedBlock compressRun(HeldRun run) const;
    void pushReady(std::future<CompressedBlock> piece);
    void writeOldest();

    const int width_;
    const int height_;
    const bool quick_;
    const bool joinRuns_;
    const DeflateSettings deflate_;
    const PngPixels pixels_;
    const std::size_t rowBytes_; // filter type and the samples
    // What a row takes in a block before its task lays it out: the caller's B G R A pixels,
    // so that converting them to the file's samples is not left to the caller's thread.
    const std::size_t takenRowBytes_;
    const int rowsPerBlock_;
    const int contextRows_;
    const int threads_;

    AtomicFile file_;
    mutable std::mutex workspacesMutex_;
    mutable std::vector<std::unique_ptr<Workspace>> idleWorkspaces_;

    Block current_;
    int rowsTaken_ = 0;
    bool headerWritten_ = false; // the zlib header, in the first IDAT
    bool failed_ = false;
    std::uint32_t adler_ = 1;        // of no bytes
    std::size_t collectedBytes_ = 0; // of the rows in the stream, up to the last block collected
    // Buffers handed back, for the rows of later blocks and for their pieces.
    std::vector<std::vector<std::uint8_t>> spareRows_;
    std::vector<std::vector<std::uint8_t>> spareOutputs_;
    parallel::InFlight<CompressedBlock> pending_;
    HeldRun run_;
    // Pieces in the order they are written: blocks, and runs being compressed again, as many
    // as there are threads; a piece is written as soon as those before it are.
    parallel::InFlight<CompressedBlock> ready_;
    parallel::WorkerPool pool_; // last: its threads end before the state they use goes
};

LightPngWriter::Encoder::Encoder(const std::string& path, int width, int height, RowCoding coding,
                                 int threads, const PngLayout& layout)
    : width_(width), height_(height), quick_(coding.quick), joinRuns_(coding.joinRuns),
      deflate_(coding.deflate), pixels_(layout.pixels),
      rowBytes_(static_cast<std::size_t>(width) * bytesPerPixel(layout.pixels) + 1),
      takenRowBytes_(isLight(layout.pixels) ? static_cast<std::size_t>(width) * 4 : rowBytes_),
      rowsPerBlock_(rowsPerBlockFor(rowBytes_, height)),
      // --fast: only the row above, to filter the first row by.
      contextRows_(
          coding.quick ? 1 : static_cast<int>((dictionaryBytes + rowBytes_ - 1) / rowBytes_) + 1),
      threads_(poolThreadsFor(threads, rowsPerBlock_, height)), file_(path),
      pending_(pendingLimit()), ready_(static_cast<std::size_t>(threads_) + 2), pool_(threads_) {
    writeHeader(file_, width, height, layout);
    current_.rows.resize(static_cast<std::size_t>(rowsPerBlock_) * takenRowBytes_);
}

std::size_t LightPngWriter::Encoder::pendingLimit() const {
    // Every thread busy, one block being filled and one being written, unless that takes more
    // than the budget: a block's rows, and its workspace while it runs.
    const std::size_t rows = static_cast<std::size_t>(contextRows_ + rowsPerBlock_);
    const std::size_t block = rows * takenRowBytes_ + 4 * rows * rowBytes_;
    return std::clamp<std::size_t>(inFlightBytes / block, 2,
                                   static_cast<std::size_t>(threads_) + 2);
}

std::unique_ptr<Workspace> LightPngWriter::Encoder::takeWorkspace() const {
    {
        const std::lock_guard lock(workspacesMutex_);
        if (!idleWorkspaces_.empty()) {
            std::unique_ptr<Workspace> workspace = std::move(idleWorkspaces_.back());
            idleWorkspaces_.pop_back();
            return workspace;
        }
    }
    return std::make_unique<Workspace>(deflate_, quick_);
}

void LightPngWriter::Encoder::returnWorkspace(std::unique_ptr<Workspace> workspace) const {
    const std::lock_guard lock(workspacesMutex_);
    idleWorkspaces_.push_back(std::move(workspace));
}

// The block's rows filtered, as this block chooses, and compressed with its context rows,
// filtered as the previous block chose, as the dictionary.
CompressedBlock LightPngWriter::Encoder::compress(Block block,
                                                  std::vector<std::uint8_t> out) const {
    std::unique_ptr<Workspace> work = takeWorkspace();
    const auto context = static_cast<std::size_t>(block.contextRows);
    const auto own = static_cast<std::size_t>(block.rowCount);
    std::span<const std::uint8_t> laid =
        std::span<const std::uint8_t>(block.rows).first((context + own) * takenRowBytes_);
    if (isLight(pixels_)) {
        layOut(laid, pixels_ == PngPixels::Rgba, width_, work->laidOut);
        laid = work->laidOut;
    }
    const auto rows = [&](std::size_t first, std::size_t count) {
        return laid.subspan(first * rowBytes_, count * rowBytes_);
    };
    const bool top = block.firstRow == block.contextRows;
    const std::size_t skipped = top ? 0 : 1; // the row above the context, not in the stream
    if (top)
        work->zeros.assign(rowBytes_ - 1, 0);
    const auto above = [&](std::size_t row) {
        return row == 0 ? std::span<const std::uint8_t>(work->zeros) : rows(row - 1, 1).subspan(1);
    };
    const std::size_t pixelBytes = bytesPerPixel(pixels_);
    CompressedBlock result;
    result.last = block.firstRow + block.rowCount == height_;
    // The piece's bytes, out of the workspace, into a buffer of their own length.
    const auto keep = [&](std::span<const std::uint8_t> piece,
                          const std::vector<std::uint8_t>& bytes) {
        out.assign(bytes.begin(), bytes.end());
        result.adler = adler32Of(piece);
        result.rowsSize = piece.size();
        result.crc = crc32Of(out);
        result.bytes = std::move(out);
    };
    if (quick_) {
        const auto plain = rows(context, own);
        work->filtered.resize(plain.size());
        filterRows(FilterChoice::adaptive, plain, rowBytes_, above(context), pixelBytes,
                   work->filtered);
        work->compressor.compress({}, plain, result.last, work->out);
        work->filteredCompressor->compress({}, work->filtered, result.last, work->filteredOut);
        const bool filtered = work->filteredOut.size() < work->out.size();
        block.filter->set_value(filtered ? FilterChoice::adaptive : FilterChoice::none);
        if (filtered)
            keep(work->filtered, work->filteredOut);
        else
            keep(plain, work->out);
        returnWorkspace(std::move(work));
        result.spentRows = std::move(block.rows);
        return result;
    }
    const FilterChoice mine =
        work->chooser.choose(rows(context, own), rowBytes_, above(context), pixelBytes);
    block.filter->set_value(mine);
    // Unfiltered rows are the laid-out rows themselves, whose type bytes are 0.
    const std::span<const std::uint8_t> piece =
        mine == FilterChoice::adaptive ? work->chooser.adaptiveRows() : rows(context, own);
    const FilterChoice before = block.previousFilter.valid() ? block.previousFilter.get() : mine;
    work->context.resize(context * rowBytes_);
    std::fill_n(work->context.begin(), skipped * rowBytes_, 0);
    filterRows(before, rows(skipped, context - skipped), rowBytes_, above(skipped), pixelBytes,
               std::span(work->context).subspan(skipped * rowBytes_));
    const std::span<const std::uint8_t> dictionary = work->context;
    const bool hard = isHard(mine, work->chooser, piece.size());
    (hard ? *work->hardCompressor : work->compressor)
        .compress(dictionary, piece, result.last, work->out);
    keep(piece, work->out);
    if (joinRuns_ && result.bytes.size() < heldBytes &&
        result.bytes.size() * heldShare < piece.size()) {
        const auto tail = dictionary.last(std::min(dictionary.size(), dictionaryBytes));
        result.before.assign(tail.begin(), tail.end());
        result.held = true;
        result.barest = result.bytes.size() * barestShare < piece.size();
    }
    returnWorkspace(std::move(work));
    result.spentRows = std::move(block.rows);
    return result;
}

CompressedBlock LightPngWriter::Encoder::compressRun(HeldRun run) const {
    CompressedBlock result;
    result.last = run.last;
    // The barest blocks are filtered rows of zeros, which runs of bytes code best, and fast.
    PieceCompressor compressor({Z_BEST_COMPRESSION, run.barest ? Z_RLE : Z_DEFAULT_STRATEGY});
    compressor.start(run.before, result.bytes);
    std::vector<std::uint8_t> part(256 * 1024);
    inflatePieces(run.before, run.alone, run.rowsSize, part,
                  [&](std::span<const std::uint8_t> rows) { compressor.add(rows, result.bytes); });
    compressor.finish(run.last, result.bytes);
    // Pieces are byte-aligned raw deflate data, so the blocks compressed alone still join.
    if (run.alone.size() <= result.bytes.size())
        result.bytes = std::move(run.alone);
    result.crc = crc32Of(result.bytes);
    return result;
}

namespace {

std::vector<std::uint8_t> takeSpare(std::vector<std::vector<std::uint8_t>>& spares) {
    if (spares.empty())
        return {};
    std::vector<std::uint8_t> buffer = std::move(spares.back());
    spares.pop_back();
    return buffer;
}

} // namespace

void LightPngWriter::Encoder::giveSpare(std::vector<std::vector<std::uint8_t>>& spares,
                                        std::vector<std::uint8_t> buffer) const {
    // No more than can be in use at once: the pieces of held runs come on top.
    if (spares.size() <= pending_.limit())
        spares.push_back(std::move(buffer));
}

void LightPngWriter::Encoder::checkLayout(bool matches) const {
    if (!matches)
        throw std::logic_error("LightPngWriter: rows of another kind than the picture's pixels");
}

void LightPngWriter::Encoder::writeRows(const ConstLightRasterView& rows) {
    checkLayout(isLight(pixels_));
    if (rows.height == 0 && !failed_)
        return;
    if (rows.width != width_ || rows.height < 0 || rows.data == nullptr ||
        rows.stride < static_cast<std::ptrdiff_t>(width_) * 4)
        throw std::logic_error("LightPngWriter: rows of another width, or a bad view");
    takeRows(rows.height, [&](int y, std::uint8_t* out) {
        std::memcpy(out, rows.data + y * rows.stride, takenRowBytes_);
    });
}

void LightPngWriter::Encoder::writeSamples(std::span<const std::uint8_t> rows) {
    checkLayout(pixels_ == PngPixels::Grey8 || pixels_ == PngPixels::GreyAlpha8);
    const std::size_t sampleBytes = rowBytes_ - 1;
    if (rows.size() % sampleBytes != 0)
        throw std::logic_error("LightPngWriter: samples that are not whole rows");
    takeRows(static_cast<int>(std::min<std::size_t>(rows.size() / sampleBytes, INT_MAX)),
             [&](int y, std::uint8_t* out) {
                 out[0] = 0;
                 std::memcpy(out + 1, rows.data() + static_cast<std::size_t>(y) * sampleBytes,
                             sampleBytes);
             });
}

void LightPngWriter::Encoder::writeSamples(std::span<const std::uint16_t> rows) {
    checkLayout(pixels_ == PngPixels::Grey16);
    const auto width = static_cast<std::size_t>(width_);
    if (rows.size() % width != 0)
        throw std::logic_error("LightPngWriter: samples that are not whole rows");
    takeRows(static_cast<int>(std::min<std::size_t>(rows.size() / width, INT_MAX)),
             [&](int y, std::uint8_t* row) {
                 row[0] = 0;
                 std::uint8_t* out = row + 1;
                 const std::uint16_t* in = rows.data() + static_cast<std::size_t>(y) * width;
                 for (std::size_t x = 0; x < width; ++x) {
                     out[2 * x] = static_cast<std::uint8_t>(in[x] >> 8);
                     out[2 * x + 1] = static_cast<std::uint8_t>(in[x]);
                 }
             });
}

template <typename Fill> void LightPngWriter::Encoder::takeRows(int count, Fill fill) {
    if (failed_)
        throw ImageError("Stream write error: an earlier write to the file failed");
    if (count > height_ - rowsTaken_)
        throw std::logic_error("LightPngWriter: more rows than the picture has");
    try {
        for (int y = 0; y < count; ++y) {
            std::uint8_t* row =
                current_.rows.data() +
                static_cast<std::size_t>(current_.contextRows + current_.rowCount) * takenRowBytes_;
            fill(y, row);
            ++current_.rowCount;
            ++rowsTaken_;
            if (current_.rowCount == rowsPerBlock_ || rowsTaken_ == height_)
                submitBlock();
        }
    } catch (...) {
        failed_ = true;
        throw;
    }
}

void LightPngWriter::Encoder::submitBlock() {
    // The next block starts with the last rows of this one as its dictionary.
    Block next;
    const int bufferRows = current_.contextRows + current_.rowCount;
    next.firstRow = current_.firstRow + current_.rowCount;
    next.contextRows = std::min(contextRows_, bufferRows);
    next.previousFilter = current_.filter->get_future().share();
    next.rows = takeSpare(spareRows_);
    next.rows.resize(static_cast<std::size_t>(next.contextRows + rowsPerBlock_) * takenRowBytes_);
    std::memcpy(next.rows.data(),
                current_.rows.data() +
                    static_cast<std::size_t>(bufferRows - next.contextRows) * takenRowBytes_,
                static_cast<std::size_t>(next.contextRows) * takenRowBytes_);

    pending_.push(
        pool_.submit([this, block = std::move(current_), out = takeSpare(spareOutputs_)]() mutable {
            return compress(std::move(block), std::move(out));
        }));
    current_ = std::move(next);
    while (pending_.full() || (rowsTaken_ == height_ && !pending_.empty()))
        collectOldest();
    if (rowsTaken_ == height_)
        while (!ready_.empty())
            writeOldest();
}

void LightPngWriter::Encoder::collectOldest() {
    CompressedBlock block = pending_.takeOldest();
    giveSpare(spareRows_, std::move(block.spentRows));
    adler_ = joinAdler32(adler_, block.adler, block.rowsSize);
    collectedBytes_ += block.rowsSize;
    if (block.held) {
        hold(std::move(block));
        return;
    }
    releaseRun();
    std::promise<CompressedBlock> done;
    done.set_value(std::move(block));
    pushReady(done.get_future());
}

void LightPngWriter::Encoder::hold(CompressedBlock block) {
    if (run_.blocks > 0 && run_.barest != block.barest)
        releaseRun();
    if (run_.blocks == 0) {
        run_.before = std::move(block.before);
        run_.barest = block.barest;
    }
    run_.rowsSize += block.rowsSize;
    run_.alone.insert(run_.alone.end(), block.bytes.begin(), block.bytes.end());
    ++run_.blocks;
    run_.last = block.last;
    giveSpare(spareOutputs_, std::move(block.bytes));
    const std::size_t rest = static_cast<std::size_t>(height_) * rowBytes_ - collectedBytes_;
    if (run_.rowsSize >= std::clamp(rest / 8, finalRunBytes, heldRunBytes) || run_.last)
        releaseRun();
}

void LightPngWriter::Encoder::releaseRun() {
    if (run_.blocks == 0)
        return;
    HeldRun run = std::exchange(run_, {});
    if (run.blocks == 1) {
        CompressedBlock alone;
        alone.last = run.last;
        alone.crc = crc32Of(run.alone);
        alone.bytes = std::move(run.alone);
        std::promise<CompressedBlock> done;
        done.set_value(std::move(alone));
        pushReady(done.get_future());
        return;
    }
    pushReady(pool_.submit(
        [this, run = std::move(run)]() mutable { return compressRun(std::move(run)); }));
}

void LightPngWriter::Encoder::pushReady(std::future<CompressedBlock> piece) {
    ready_.push(std::move(piece));
    while (ready_.full() || (!ready_.empty() && ready_.oldestDone()))
        writeOldest();
}

void LightPngWriter::Encoder::writeOldest() {
    CompressedBlock block = ready_.takeOldest();
    std::span<const std::uint8_t> head;
    const std::array<std::uint8_t, 2> zlib = zlibHeader(deflate_.level);
    if (!headerWritten_)
        head = zlib;
    headerWritten_ = true;
    std::array<std::uint8_t, 4> trailer{};
    std::span<const std::uint8_t> tail;
    if (block.last) {
        putBigEndian32(trailer.data(), adler_);
        tail = trailer;
    }
    writeChunk(file_, "IDAT", head, block.bytes, block.crc, tail);
    giveSpare(spareOutputs_, std::move(block.bytes));
}

void LightPngWriter::Encoder::commit() {
    if (failed_)
        throw ImageError("Stream write error: an earlier write to the file failed");
    if (rowsTaken_ != height_)
        throw std::logic_error("LightPngWriter: commit before every row was written");
    try {
        while (!pending_.empty())
            collectOldest();
        releaseRun();
        while (!ready_.empty())
            writeOldest();
        writeChunk(file_, "IEND", {});
        file_.commit();
    } catch (...) {
        failed_ = true;
        throw;
    }
}

LightPngWriter::LightPngWriter(const std::string& path, int width, int height,
                               EncodeOptions options, PngLayout layout) {
    if (width <= 0 || height <= 0)
        throw ImageError("cannot write \"" + path + "\": the picture has no pixels");
    if (static_cast<std::size_t>(width) * bytesPerPixel(layout.pixels) + 1 > maxRowBytes)
        throw ImageError("cannot write \"" + path + "\": its rows are too wide for a PNG chunk");
    if (options.threads < 0)
        throw std::invalid_argument("LightPngWriter: a negative number of threads");
    const bool grey = layout.pixels == PngPixels::Grey8 || layout.pixels == PngPixels::Grey16;
    if (layout.transparentGrey &&
        (!grey || (layout.pixels == PngPixels::Grey8 && *layout.transparentGrey > 255)))
        throw std::invalid_argument("LightPngWriter: a transparent grey that the pixels cannot "
                                    "hold");
    encoder_ =
        std::make_unique<Encoder>(path, width, height, codingFor(options), options.threads, layout);
}

LightPngWriter::~LightPngWriter() = default;

void LightPngWriter::writeRows(const ConstLightRasterView& rows) {
    encoder_->writeRows(rows);
}

void LightPngWriter::writeSamples(std::span<const std::uint8_t> rows) {
    encoder_->writeSamples(rows);
}

void LightPngWriter::writeSamples(std::span<const std::uint16_t> rows) {
    encoder_->writeSamples(rows);
}

void LightPngWriter::commit() {
    encoder_->commit();
}

void writeLightPng(const std::string& path, const ConstLightRasterView& light,
                   EncodeOptions options) {
    if (light.data == nullptr || light.width <= 0 || light.height <= 0 ||
        light.stride < static_cast<std::ptrdiff_t>(light.width) * 4)
        throw ImageError("cannot write \"" + path + "\": the picture has no pixels");
    LightPngWriter writer(path, light.width, light.height, options);
    writer.writeRows(light);
    writer.commit();
}

} // namespace raylight::imageio
