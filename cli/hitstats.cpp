#include "cli/hitstats.h"

#include <algorithm>
#include <ostream>

namespace raylight::cli {

void HitStats::addRows(std::span<const std::int32_t> hits, int width) {
    const auto columns = static_cast<std::size_t>(width);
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
        if (lit != row.rend())
            rightmostLitColumn =
                std::max(rightmostLitColumn, static_cast<int>(row.rend() - lit) - 1);
    }
}

void HitStats::add(const HitStats& other) {
    if (other.pixelsPerHitCount.size() > pixelsPerHitCount.size())
        pixelsPerHitCount.resize(other.pixelsPerHitCount.size(), 0);
    for (std::size_t n = 0; n < other.pixelsPerHitCount.size(); ++n)
        pixelsPerHitCount[n] += other.pixelsPerHitCount[n];
    rightmostLitColumn = std::max(rightmostLitColumn, other.rightmostLitColumn);
}

void printStats(std::ostream& out, const HitStats& stats) {
    for (std::size_t n = 0; n < stats.pixelsPerHitCount.size(); ++n)
        out << "hits " << n << ": " << stats.pixelsPerHitCount[n] << '\n';
    out << "rightmost lit column: ";
    if (stats.rightmostLitColumn < 0)
        out << "none\n";
    else
        out << stats.rightmostLitColumn << '\n';
}

} // namespace raylight::cli
