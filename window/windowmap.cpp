#include "window/windowmap.h"

#include "common/memory.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <utility>

namespace raylight {
namespace {

std::string mebibytes(std::uint64_t bytes) {
    return std::to_string((bytes + (1 << 20) - 1) >> 20) + " MiB";
}

} // namespace

WindowMap::WindowMap(QImage picture, std::vector<std::uint8_t> noData)
    : picture_(std::move(picture)), noData_(std::move(noData)) {}

WindowMap::WindowMap(int width, int height, MetricHeights heights)
    : picture_(metricPicture(width, height, heights.values)), metric_(std::move(heights)) {}

std::uint64_t WindowMap::bytesWithLight(int width, int height, int bitsPerSample, bool metric,
                                        bool noData) {
    const std::uint64_t pixels = std::uint64_t(width) * std::uint64_t(height);
    // The light picture takes 4 bytes a pixel; a 16-bit map is shown through its high bytes.
    std::uint64_t perPixel = 4 + std::uint64_t(bitsPerSample / 8) + (bitsPerSample == 16 ? 1 : 0);
    if (metric)
        perPixel += sizeof(double);
    if (noData && !metric)
        ++perPixel;
    return pixels * perPixel;
}

QImage metricPicture(int width, int height, const std::vector<double>& heights) {
    if (heights.size() != std::size_t(width) * std::size_t(height))
        throw std::logic_error("the heights do not fill the map");
    QImage picture(width, height, QImage::Format_Grayscale8);
    if (picture.isNull())
        throw std::runtime_error("the map picture of " + std::to_string(width) + " x " +
                                 std::to_string(height) + " pixels does not fit in memory");
    double low = std::numeric_limits<double>::infinity();
    double high = -low;
    for (const double h : heights)
        if (!std::isnan(h)) {
            low = std::min(low, h);
            high = std::max(high, h);
        }
    const double span = high - low;
    for (int y = 0; y < height; ++y) {
        uchar* row = picture.scanLine(y);
        const double* source = heights.data() + std::size_t(y) * std::size_t(width);
        for (int x = 0; x < width; ++x) {
            // NaN fails the tests: NoData is black, as is every cell of a flat map. Heights
            // too far apart for a double's range come out black rather than undefined.
            const double part = span > 0 ? (source[x] - low) / span : 0.0;
            row[x] = part >= 0 && part <= 1 ? static_cast<uchar>(std::nearbyint(part * 255.0))
                                            : uchar{0};
        }
    }
    return picture;
}

void checkRoomFor(int width, int height, std::uint64_t needed) {
    // Unknown, it is the largest value, which nothing needs more than: the allocations will tell.
    const std::uint64_t memory = physicalMemory();
    if (needed > memory)
        throw std::runtime_error("a map of " + std::to_string(width) + " x " +
                                 std::to_string(height) + " pixels needs " + mebibytes(needed) +
                                 " with its light picture, more than the " + mebibytes(memory) +
                                 " of this machine");
}

} // namespace raylight
