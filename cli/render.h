#pragma once

#include "cli/options.h"

#include <cstdint>
#include <iosfwd>
#include <span>
#include <vector>

namespace raylight::cli {

// How many pixels received 0, 1, 2, ... hits, up to the most-lit pixel's count.
struct HitStats {
    std::vector<std::int64_t> pixelsPerHitCount;
    int rightmostLitColumn = -1; // -1 when no pixel is lit
};

// Hit counts row by row, `width` to a row.
HitStats hitStats(std::span<const std::int32_t> hits, int width);

// Lines "hits N: PIXELS" for every N from 0, then "rightmost lit column: X" (or "none").
void printStats(std::ostream& out, const HitStats& stats);

// Reads the map, computes the light picture, writes it atomically and, when asked, prints the
// statistics. Throws on any failure, after which no output file exists that did not before.
void render(const Options& options, std::ostream& statsOut);

} // namespace raylight::cli
