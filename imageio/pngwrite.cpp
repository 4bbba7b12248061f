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
#include <deque>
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
    // The compressed piece, or for a held block its rows filtered, not yet compressed.
    std::vector<std::uint8_t> bytes;
    std::uint32_t crc = 0;   // of bytes
    std::uint32_t adler = 0; // of the rows
    std::size_t rowsSize = 0;
    bool last = false;
    std::vector<std::uint8_t> spentRows;                // handed back for a later block
    std::vector<std::vector<std::uint8_t>> spentPieces; // a run's held rows, handed back too
    // Held blocks are compressed in runs with their neighbours: the stream's bytes just before
    // their rows, for the first of a run.
    std::vector<std::uint8_t> before;
    bool held = false;
    bool barest = false;
};

// Filtered blocks of smooth and flat ground, where the adaptive filter leaves fewer than a
// heldShare-th of the trial's bytes nonzero, compress to a few hundred bytes each, and each
// block's restart of the codes would cost up to a few percent: their task filters them and
// holds them back, uncompressed, and a run of them, up to heldRunBytes of rows, is compressed
// once, as one piece, on the threads. Compressed alone first, then inflated again for the run,
// they cost twice. Runs are coded at runLevel, 0.4-2 % smaller than level 7 alone on the light
// of hills, ridges and fractal ground at 4097 x 4097; 4 MiB runs spread over the threads where
// 32 MiB left most of a smooth picture to one thread. The barest blocks, where the adaptive
// filter leaves about two bytes a row that are not 0, are filtered rows of zeros from flat
// ground: they make runs of their own, coded as runs of bytes. At most half the budget in
// flight waits in runs being compressed. All of it depends only on the pixels.
constexpr std::size_t heldRunBytes = 4 * 1024 * 1024;
constexpr int runLevel = 8;
constexpr int smallRunLevel = Z_BEST_COMPRESSION;
constexpr std::size_t heldShare = 100;
constexpr std::size_t barestPerRow = 2;
constexpr std::size_t shortRowBytes = 8 * 1024;
// Runs hold at most an eighth of the rows still to come after them, and never less than
// finalRunBytes: a run is compressed only once its last block is in, and the 4 MiB runs ending
// near the bottom of a smooth 4097 x 4097 picture made a tail of 25-35 ms on a few threads after
// the last row. Tapered, the last runs end within about 10 ms of it.
constexpr std::size_t finalRunBytes = heldRunBytes / 4;

// Consecutive held blocks: the stream's bytes just before the first, and their filtered rows.
struct HeldRun {
    std::vector<std::uint8_t> before;
    std::vector<std::vector<std::uint8_t>> rows;
    std::size_t rowsSize = 0;
    int blocks = 0;
    bool last = false;
    bool barest = false;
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

// How rows are filtered and compressed, measured on the light of every relief in
// bench/terrain.cpp at 4097 x 4097 and 8193 x 8193 and checked on the pictures of the size
// guard. Each block's filter comes from a trial on a quarter of its rows (BlockFilterChooser),
// and the trial also says how the block is coded: smooth and flat ground is held for runs (see
// HeldRun); other blocks are compressed alone at level 7, except unfiltered ones that won the
// trial by a quarter, the light of rugged, noisy and mixed ground, a few colours that repeat:
// level 5 on large pictures, where level 7's long chains took half again the time for files
// 5-6 % smaller, both well below the usual encoding's size; and at any size where their rows
// also came to more than an eighth of their size at the trial's level 1, the light of rough
// ground, where level 7 took twice the time. `--fast` compresses each block alone, without the
// previous rows as its dictionary so that its blocks never wait for each other: smooth blocks
// filtered at level 4, the quickest that does not lose on them (levels 1 to 3 left flat ground
// at four times the usual size, ridges at two and a half); on large pictures flat ground as runs
// of bytes (a third less time than level 4, 6 % smaller) and rugged ground unfiltered at level
// 1, where it compresses best; the others both ways, the smaller kept.
struct RowCoding {
    bool quick;
    bool joinRuns;
    bool large; // rugged blocks at ruggedLevel and runs at runLevel; else 7 and 9
    DeflateSettings deflate;
};

constexpr int usualLevel = 7;
constexpr int ruggedLevel = 5;
constexpr int fastFilteredLevel = 4;
constexpr int fastUnfilteredLevel = 1;
// Unfiltered rows won the trial by this share of the filtered size on rugged ground; hard ones
// also came to more than a hardShare-th of their size.
constexpr unsigned ruggedMarginPercent = 25;
constexpr std::size_t hardShare = 8;

// Pictures of fewer bytes than this take little time at any level, and are coded deeper: at
// 513 x 513 and 1025 x 1025, rugged blocks at level 5 came out up to 13 % larger than at 7 and
// runs at level 8 0.7 % larger than at 9, where at 4097 x 4097 level 9's runs cost a third more
// time for 0.1 %. At 2049 x 2049 (12 MiB) level 9's runs took the writer on one thread from 0.5
// to 1.1 times libspng's time.
constexpr std::size_t largePictureBytes = 4 * 1024 * 1024;

RowCoding codingFor(const EncodeOptions& options, std::size_t pictureBytes) {
    const bool large = pictureBytes >= largePictureBytes;
    if (options.fast)
        return {true, false, large, {fastUnfilteredLevel, Z_DEFAULT_STRATEGY}};
    return {false, true, large, {usualLevel, Z_DEFAULT_STRATEGY}};
}

bool isRugged(FilterChoice chosen, const BlockFilterChooser& trial) {
    return chosen == FilterChoice::none &&
           trial.unfilteredSize() * 100 <= trial.adaptiveSize() * (100 - ruggedMarginPercent);
}

bool isBarest(FilterChoice chosen, const BlockFilterChooser& trial) {
    return chosen == FilterChoice::adaptive &&
           trial.nonzeroFiltered() <= barestPerRow * trial.sampledRows();
}

bool isHard(FilterChoice chosen, const BlockFilterChooser& trial) {
    return isRugged(chosen, trial) && trial.unfilteredSize() * hardShare > trial.sampledBytes();
}

// What a compressing task works in, kept from block to block: the memory follows the tasks
// that run at once, not the blocks in flight.
struct Workspace {
    explicit Workspace(bool quick)
        : usual(DeflateSettings{quick ? fastFilteredLevel : usualLevel, Z_DEFAULT_STRATEGY}),
          rugged(DeflateSettings{quick ? fastUnfilteredLevel : ruggedLevel, Z_DEFAULT_STRATEGY}) {
        if (quick)
            runsOfBytes.emplace(DeflateSettings{Z_BEST_COMPRESSION, Z_RLE});
    }

    PieceCompressor usual;  // filtered rows, and --fast: of smooth ground
    PieceCompressor rugged; // unfiltered rows of rugged ground, and --fast: unfiltered rows
    std::optional<PieceCompressor> runsOfBytes; // --fast: flat ground
    BlockFilterChooser chooser;
    std::vector<std::uint8_t> laidOut;  // light rows as the stream holds them, unfiltered
    std::vector<std::uint8_t> context;  // the context rows, filtered as the previous block chose
    std::vector<std::uint8_t> zeros;    // the row above the picture's first
    std::vector<std::uint8_t> out;      // the piece at its worst-case length
    std::vector<std::uint8_t> otherOut; // --fast, away from smooth ground: the other piece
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
    // `heldRows`: the uncompressed rows that a held run's task holds until it is done.
    void pushReady(std::future<CompressedBlock> piece, std::size_t heldRows = 0);
    void writeOldest();

    const int width_;
    const int height_;
    const bool quick_;
    const bool joinRuns_;
    const bool large_;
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
    std::deque<std::size_t> readySizes_; // uncompressed rows of each held run in ready_, 0 else
    std::size_t heldInReady_ = 0;
    parallel::WorkerPool pool_; // last: its threads end before the state they use goes
};

LightPngWriter::Encoder::Encoder(const std::string& path, int width, int height, RowCoding coding,
                                 int threads, const PngLayout& layout)
    : width_(width), height_(height), quick_(coding.quick), joinRuns_(coding.joinRuns),
      large_(coding.large), deflate_(coding.deflate), pixels_(layout.pixels),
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
    return std::make_unique<Workspace>(quick_);
}

void LightPngWriter::Encoder::returnWorkspace(std::unique_ptr<Workspace> workspace) const {
    const std::lock_guard lock(workspacesMutex_);
    idleWorkspaces_.push_back(std::move(workspace));
}

// The block's rows filtered, as this block chooses, and compressed with its context rows,
// filtered as the previous block chose, as the dictionary, or held for a run.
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
    result.spentRows = std::move(block.rows);

    const BlockFilterChooser& trial = work->chooser;
    const FilterChoice mine =
        work->chooser.choose(rows(context, own), rowBytes_, above(context), pixelBytes);
    // Read by the next block for its context rows; --fast has none, and may change its mind.
    block.filter->set_value(mine);
    // Unfiltered rows are the laid-out rows themselves, whose type bytes are 0.
    std::span<const std::uint8_t> piece =
        mine == FilterChoice::adaptive ? trial.adaptiveRows() : rows(context, own);
    std::span<const std::uint8_t> dictionary;
    if (!quick_) {
        const FilterChoice before =
            block.previousFilter.valid() ? block.previousFilter.get() : mine;
        work->context.resize(context * rowBytes_);
        std::fill_n(work->context.begin(), skipped * rowBytes_, 0);
        filterRows(before, rows(skipped, context - skipped), rowBytes_, above(skipped), pixelBytes,
                   std::span(work->context).subspan(skipped * rowBytes_));
        dictionary = work->context;
    }
    const bool smooth = mine == FilterChoice::adaptive &&
                        trial.nonzeroFiltered() * heldShare < trial.sampledBytes();
    if (joinRuns_ && smooth) {
        const auto tail = dictionary.last(std::min(dictionary.size(), dictionaryBytes));
        result.before.assign(tail.begin(), tail.end());
        result.held = true;
        result.barest = isBarest(mine, trial);
        out.assign(piece.begin(), piece.end());
    } else if (quick_ && !smooth && !(large_ && isRugged(mine, trial))) {
        // Level 1's trial misjudges level 4 on filtered rows, by a quarter and more on the
        // light of smooth hills with long shadows: both ways, the smaller kept. Large pictures
        // take rugged ground unfiltered at once.
        const auto plain = rows(context, own);
        const std::span<const std::uint8_t> filtered =
            work->chooser.filterEveryRow(plain, rowBytes_, above(context), pixelBytes);
        work->usual.compress({}, filtered, result.last, work->out);
        work->rugged.compress({}, plain, result.last, work->otherOut);
        if (work->otherOut.size() <= work->out.size()) {
            std::swap(work->out, work->otherOut);
            piece = plain;
        } else {
            piece = filtered;
        }
    } else if (quick_ && large_ && isBarest(mine, trial)) {
        work->runsOfBytes->compress({}, piece, result.last, work->out);
    } else {
        const bool shallow = isHard(mine, trial) || (large_ && isRugged(mine, trial));
        (shallow ? work->rugged : work->usual).compress(dictionary, piece, result.last, work->out);
    }
    result.adler = adler32Of(piece);
    result.rowsSize = piece.size();
    if (!result.held) {
        out.assign(work->out.begin(), work->out.end());
        result.crc = crc32Of(out);
    }
    result.bytes = std::move(out);
    returnWorkspace(std::move(work));
    return result;
}

CompressedBlock LightPngWriter::Encoder::compressRun(HeldRun run) const {
    CompressedBlock result;
    result.last = run.last;
    const auto compressed = [&](DeflateSettings settings, std::vector<std::uint8_t>& out) {
        PieceCompressor compressor(settings);
        compressor.start(run.before, out);
        for (const std::vector<std::uint8_t>& rows : run.rows)
            compressor.add(rows, out);
        compressor.finish(run.last, out);
    };
    // The barest blocks are filtered rows of zeros, which runs of bytes code best, and fast, on
    // rows of 4097 pixels (4 % smaller than level 9); on short rows the type byte and the first
    // pixel that break each row's run cost more, and level 9, matching whole rows, came out
    // 10-12 % smaller at 513 and 1025 pixels.
    if (run.barest) {
        compressed({Z_BEST_COMPRESSION, Z_RLE}, result.bytes);
        if (rowBytes_ < shortRowBytes) {
            std::vector<std::uint8_t> matched;
            compressed({Z_BEST_COMPRESSION, Z_DEFAULT_STRATEGY}, matched);
            if (matched.size() < result.bytes.size())
                result.bytes = std::move(matched);
        }
    } else {
        compressed({large_ ? runLevel : smallRunLevel, Z_DEFAULT_STRATEGY}, result.bytes);
    }
    result.crc = crc32Of(result.bytes);
    result.spentPieces = std::move(run.rows);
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
    run_.rows.push_back(std::move(block.bytes));
    ++run_.blocks;
    run_.last = block.last;
    const std::size_t rest = static_cast<std::size_t>(height_) * rowBytes_ - collectedBytes_;
    if (run_.rowsSize >= std::clamp(rest / 8, finalRunBytes, heldRunBytes) || run_.last)
        releaseRun();
}

void LightPngWriter::Encoder::releaseRun() {
    if (run_.blocks == 0)
        return;
    HeldRun run = std::exchange(run_, {});
    // The runs' rows wait uncompressed: no more of them than the budget in flight allows.
    while (!ready_.empty() && heldInReady_ + run.rowsSize > inFlightBytes / 2)
        writeOldest();
    const std::size_t rows = run.rowsSize;
    pushReady(pool_.submit(
                  [this, run = std::move(run)]() mutable { return compressRun(std::move(run)); }),
              rows);
}

void LightPngWriter::Encoder::pushReady(std::future<CompressedBlock> piece, std::size_t heldRows) {
    heldInReady_ += heldRows;
    readySizes_.push_back(heldRows);
    ready_.push(std::move(piece));
    while (ready_.full() || (!ready_.empty() && ready_.oldestDone()))
        writeOldest();
}

void LightPngWriter::Encoder::writeOldest() {
    CompressedBlock block = ready_.takeOldest();
    heldInReady_ -= readySizes_.front();
    readySizes_.pop_front();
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
    for (std::vector<std::uint8_t>& rows : block.spentPieces)
        giveSpare(spareOutputs_, std::move(rows));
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
    encoder_ = std::make_unique<Encoder>(
        path, width, height,
        codingFor(options, (static_cast<std::size_t>(width) * bytesPerPixel(layout.pixels) + 1) *
                               static_cast<std::size_t>(height)),
        options.threads, layout);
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
