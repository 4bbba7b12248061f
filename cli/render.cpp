#include "cli/render.h"

#include "imageio/png.h"
#include "lighting/internal.h"

#include <algorithm>
#include <ostream>

namespace raylight::cli {

HitStats hitStats(std::span<const std::int32_t> hits, int width) {
    HitStats stats;
    const std::int32_t most = hits.empty() ? 0 : *std::max_element(hits.begin(), hits.end());
    stats.pixelsPerHitCount.assign(static_cast<std::size_t>(most) + 1, 0);
    for (std::size_t i = 0; i < hits.size(); ++i) {
        ++stats.pixelsPerHitCount[static_cast<std::size_t>(hits[i])];
        if (hits[i] > 0)
            stats.rightmostLitColumn =
                std::max(stats.rightmostLitColumn, static_cast<int>(i % width));
    }
    return stats;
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

void render(const Options& options, std::ostream& statsOut) {
    const imageio::GreyImage map = imageio::readGreyPng(options.mapPath);
    const std::ptrdiff_t stride = static_cast<std::ptrdiff_t>(map.width) * 4;
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(stride) * map.height);
    const LightRasterView light{pixels.data(), map.width, map.height, stride};
    ComputeLight(map.view(), light, options.params);
    imageio::writeLightPng(options.outPath, light);
    if (options.stats)
        printStats(statsOut, hitStats(countHits(map.view(), map.width, map.height, options.params),
                                      map.width));
}

} // namespace raylight::cli
