#pragma once

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <span>
#include <vector>

namespace raylight::cli {

// How many pixels received 0, 1, 2, ... hits, up to the most-lit pixel's count.
struct HitStats {
    std::vector<std::int64_t> pixelsPerHitCount;
    int rightmostLitColumn = -1; // -1 when no pixel is lit
    // Cells without a height, counted apart; only for maps that may have them.
    std::optional<std::int64_t> noDataCells;

    // Counts the hits of whole rows, `width` to a row.
    void addRows(std::span<const std::int32_t> hits, int width);
    // The same, where `valid` is 0 for the cells without a height: they count as NoData alone.
    void addRows(std::span<const std::int32_t> hits, std::span<const std::uint8_t> valid,
                 int width);
    // Adds the counts of other rows of the same picture.
    void add(const HitStats& other);
};

// Lines "hits N: PIXELS" for every N from 0, "nodata: N" when counted, then "rightmost lit
// column: X" (or "none").
void printStats(std::ostream& out, const HitStats& stats);

} // namespace raylight::cli
