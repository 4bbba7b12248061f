#pragma once

#include "imageio/deflate.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace raylight::imageio {

// How the rows of a picture are filtered before they are compressed.
enum class FilterChoice {
    none,     // type 0 on every row
    sub,      // type 1 on every row: each byte less the one a pixel to its left
    up,       // type 2 on every row
    paeth,    // type 4 on every row
    adaptive, // per row, the type whose bytes, read as signed, have the least absolute sum
};

// Ways of filtering; all give the same bytes. The vector ones take every filter type across the
// row, whose bytes depend only on the unfiltered rows.
enum class FilterPath { Scalar, Sse2, Avx2 };

// The paths this build can run on this processor, fastest last.
std::vector<FilterPath> supportedFilterPaths();

// Filters one row of `row.size()` bytes into out[0] (the filter type) and out[1 .. row.size()].
// `above` is the previous row unfiltered, or all zeros for the first row; `pixelBytes` is the
// distance to the byte on the left. Takes the fastest supported path.
void filterRow(FilterChoice choice, std::span<const std::uint8_t> row,
               std::span<const std::uint8_t> above, std::size_t pixelBytes, std::uint8_t* out);
// The same on a given path, which must be a supported one.
void filterRow(FilterPath path, FilterChoice choice, std::span<const std::uint8_t> row,
               std::span<const std::uint8_t> above, std::size_t pixelBytes, std::uint8_t* out);

// Rows laid out as a PNG stream holds them, each a filter type byte then `rowBytes` - 1 bytes,
// filtered with `choice` from `rows`, where the type bytes are ignored. `above` is the
// unfiltered row above the first one, or all zeros.
void filterRows(FilterChoice choice, std::span<const std::uint8_t> rows, std::size_t rowBytes,
                std::span<const std::uint8_t> above, std::size_t pixelBytes,
                std::span<std::uint8_t> out);

// Whichever of `none` and `adaptive` suits a block of rows (laid out as for filterRows), judged
// on a sample of them: a quarter of the rows, four in every sixteen, so that the trial costs
// little beside the compression that follows. Light pictures of rugged ground are a few colours
// that repeat and compress best unfiltered; smooth and flat ground compresses best filtered.
// Where the adaptive filter leaves the sample almost all zeros it is taken at once; otherwise
// the sample is compressed at a quick zlib level both ways and the smaller wins. One chooser
// keeps its buffers and zlib state from block to block.
class BlockFilterChooser {
public:
    BlockFilterChooser();

    FilterChoice choose(std::span<const std::uint8_t> rows, std::size_t rowBytes,
                        std::span<const std::uint8_t> above, std::size_t pixelBytes);
    // All the rows of the last choose() filtered with `adaptive`, laid out as filterRows gives
    // them; valid when it chose `adaptive` or once filterEveryRow() was called.
    std::span<const std::uint8_t> adaptiveRows() const { return filtered_; }
    // The rows of the last choose(), given again, filtered with `adaptive` where the sample has
    // not filtered them already.
    std::span<const std::uint8_t> filterEveryRow(std::span<const std::uint8_t> rows,
                                                 std::size_t rowBytes,
                                                 std::span<const std::uint8_t> above,
                                                 std::size_t pixelBytes);
    // What the last choose() saw of its sample: its bytes and rows, the bytes the adaptive
    // filter did not make 0 (type bytes included), and what the sample came to at the quick
    // level unfiltered and filtered (0 when it was not compressed).
    std::size_t sampledBytes() const { return sampledBytes_; }
    std::size_t sampledRows() const { return sampledRows_; }
    std::size_t nonzeroFiltered() const { return nonzero_; }
    std::size_t unfilteredSize() const { return unfilteredSize_; }
    std::size_t adaptiveSize() const { return adaptiveSize_; }

    // Rows of a block that the sample takes: those whose group of sampleGroup rows is the first
    // of every sampleEvery groups.
    static constexpr std::size_t sampleGroup = 4;
    static constexpr std::size_t sampleEvery = 4;
    static bool sampled(std::size_t row) { return row / sampleGroup % sampleEvery == 0; }
    // The adaptive filter is taken without a trial when fewer than a smoothShare-th of the
    // sample's bytes are left nonzero.
    static constexpr std::size_t smoothShare = 300;

private:
    std::vector<std::uint8_t> plain_;    // the sample unfiltered
    std::vector<std::uint8_t> sample_;   // the sample filtered
    std::vector<std::uint8_t> filtered_; // every row filtered, the sample's first
    bool everyRowFiltered_ = false;
    DeflatedSize quick_;
    std::size_t sampledBytes_ = 0;
    std::size_t sampledRows_ = 0;
    std::size_t nonzero_ = 0;
    std::size_t unfilteredSize_ = 0;
    std::size_t adaptiveSize_ = 0;
};

} // namespace raylight::imageio
