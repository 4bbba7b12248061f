/*
 * Counts how many pixels of a picture took each number of hits and finds the rightmost lit column.
 * Rows are tallied in blocks by either addRows(), and add() joins the tallies of separate blocks;
 * as it only sums and takes a maximum, the order of joining does not matter. The table grows when
 * a larger count turns up, and printStats() writes out the finished tally.
 */
#include "cli/hitstats.h"

#include <algorithm>
#include <ostream>

namespace raylight::cli {

void HitStats::addRows(std::span<const std::int32_t> hits, int width) {
    const auto columns = static_cast<std::size_t>(width);
    // Only whole rows count: with a width of 4 and 10 hits, start takes 0 and 4 and the last two
    // hits are left out. The width must be above 0, since start advances by it.
    for (std::size_t start = 0; start + columns <= hits.size(); start += columns) {
        const std::span<const std::int32_t> row = hits.subspan(start, columns);
        for (std::size_t x = 0; x < columns; ++x) {
            const auto n = static_cast<std::size_t>(row[x]);
            if (n >= pixelsPerHitCount.size())
                pixelsPerHitCount.resize(n + 1, 0);
            ++pixelsPerHitCount[n];
        }
        // The row's last lit column, if it has one.
        const auto lit =
            std::find_if(row.rbegin(), row.rend(), [](std::int32_t n) { return n > 0; });
        // The distance to rend() is the column plus one: in 0 2 0 0 it is 2, so the column is 1.
        if (lit != row.rend())
            rightmostLitColumn =
                std::max(rightmostLitColumn, static_cast<int>(row.rend() - lit) - 1);
    }
}

void HitStats::addRows(std::span<const std::int32_t> hits, std::span<const std::uint8_t> valid,
                       int width) {
    const auto columns = static_cast<std::size_t>(width);
    std::int64_t missing = 0;
    for (std::size_t start = 0; start + columns <= hits.size(); start += columns) {
        int lastLit = -1;
        for (std::size_t x = 0; x < columns; ++x) {
            if (valid[start + x] == 0) {
                ++missing;
                continue;
            }
            const auto n = static_cast<std::size_t>(hits[start + x]);
            if (n >= pixelsPerHitCount.size())
                pixelsPerHitCount.resize(n + 1, 0);
            ++pixelsPerHitCount[n];
            if (n > 0)
                lastLit = static_cast<int>(x);
        }
        rightmostLitColumn = std::max(rightmostLitColumn, lastLit);
    }
    // Sets a number even when nothing was missing, so that "nodata: 0" is printed.
    noDataCells = noDataCells.value_or(0) + missing;
}

void HitStats::add(const HitStats& other) {
    if (other.pixelsPerHitCount.size() > pixelsPerHitCount.size())
        pixelsPerHitCount.resize(other.pixelsPerHitCount.size(), 0);
    for (std::size_t n = 0; n < other.pixelsPerHitCount.size(); ++n)
        pixelsPerHitCount[n] += other.pixelsPerHitCount[n];
    rightmostLitColumn = std::max(rightmostLitColumn, other.rightmostLitColumn);
    if (other.noDataCells)
        noDataCells = noDataCells.value_or(0) + *other.noDataCells;
}

void printStats(std::ostream& out, const HitStats& stats) {
    for (std::size_t n = 0; n < stats.pixelsPerHitCount.size(); ++n)
        out << "hits " << n << ": " << stats.pixelsPerHitCount[n] << '\n';
    if (stats.noDataCells)
        out << "nodata: " << *stats.noDataCells << '\n';
    out << "rightmost lit column: ";
    if (stats.rightmostLitColumn < 0)
        out << "none\n";
    else
        out << stats.rightmostLitColumn << '\n';
}

} // namespace raylight::cli
