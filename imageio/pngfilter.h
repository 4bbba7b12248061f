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

// Whichever of `none` and `adaptive` makes the rows (laid out as for filterRows) compress
// smaller at a quick zlib level: light pictures of rugged ground are a few colours that repeat
// and compress best unfiltered, smooth and flat ground compresses best filtered. One chooser
// keeps its trial's buffer and zlib state from block to block.
class BlockFilterChooser {
public:
    BlockFilterChooser();

    FilterChoice choose(std::span<const std::uint8_t> rows, std::size_t rowBytes,
                        std::span<const std::uint8_t> above, std::size_t pixelBytes);
    // The rows of the last choose() filtered with `adaptive`, laid out as filterRows gives them.
    std::span<const std::uint8_t> adaptiveRows() const { return trial_; }
    // What the rows of the last choose() came to at the trial's level, unfiltered and with
    // `adaptive`.
    std::size_t unfilteredSize() const { return unfilteredSize_; }
    std::size_t adaptiveSize() const { return adaptiveSize_; }

private:
    std::vector<std::uint8_t> trial_;
    DeflatedSize quick_;
    std::size_t unfilteredSize_ = 0;
    std::size_t adaptiveSize_ = 0;
};

} // namespace raylight::imageio
