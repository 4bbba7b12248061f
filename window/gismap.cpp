// Maps that GDAL reads: only where the program is built with it.
#include "window/mapfile.h"

#include "common/oneline.h"
#include "geo/geoerror.h"
#include "geo/heightmodel.h"
#include "geo/heightreader.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>
#include <span>
#include <stdexcept>
#include <string>
#include <utility>

namespace raylight {
namespace {

// Rows are read a GDAL block at a time, so that each block is decoded once.
int rowsPerRead(const geo::HeightReader& reader) {
    return std::max(reader.blockRows(), 1);
}

WindowMap metricMap(geo::HeightReader& reader, double cellSize) {
    const geo::MapInfo& info = reader.info();
    const std::size_t width = std::size_t(info.width);
    MetricHeights heights;
    heights.cellSize = cellSize;
    heights.values.resize(width * std::size_t(info.height));
    const int step = rowsPerRead(reader);
    for (int first = 0; first < info.height; first += step) {
        const int count = std::min(step, info.height - first);
        reader.readRows(first, count,
                        std::span(heights.values)
                            .subspan(std::size_t(first) * width, std::size_t(count) * width));
    }
    // The rays start at the lowest valid height, as the command line starts them; the highest
    // tells before any pixel is touched whether the engine can resolve the heights.
    double low = std::numeric_limits<double>::infinity();
    double high = -low;
    for (const double h : heights.values)
        if (!std::isnan(h)) {
            low = std::min(low, h);
            high = std::max(high, h);
        }
    heights.base = std::isinf(low) ? 0.0 : low;
    heights.top = std::isinf(low) ? heights.base : high;
    return WindowMap(info.width, info.height, std::move(heights));
}

// Byte and UInt16 bands: the grey picture that a PNG of the same samples gives. A cell without
// a height is lit as height 0, the lowest, and marked to be shown black.
WindowMap greyMap(geo::HeightReader& reader, bool sixteen) {
    const geo::MapInfo& info = reader.info();
    const std::size_t width = std::size_t(info.width);
    QImage picture(info.width, info.height,
                   sixteen ? QImage::Format_Grayscale16 : QImage::Format_Grayscale8);
    if (picture.isNull())
        throw std::runtime_error("the map picture of " + std::to_string(info.width) + " x " +
                                 std::to_string(info.height) + " pixels does not fit in memory");
    std::vector<std::uint8_t> noData;
    bool anyNoData = false;
    if (info.noData || info.hasMask)
        noData.assign(width * std::size_t(info.height), 0);
    const int step = rowsPerRead(reader);
    std::vector<double> rows(std::size_t(step) * width);
    for (int first = 0; first < info.height; first += step) {
        const int count = std::min(step, info.height - first);
        reader.readRows(first, count, rows);
        for (int r = 0; r < count; ++r) {
            uchar* line = picture.scanLine(first + r);
            for (std::size_t x = 0; x < width; ++x) {
                const double h = rows[std::size_t(r) * width + x];
                const bool missing = std::isnan(h);
                if (missing) {
                    noData[std::size_t(first + r) * width + x] = 1;
                    anyNoData = true;
                }
                const auto sample = missing ? 0u : static_cast<unsigned>(h);
                if (sixteen) {
                    const auto word = static_cast<quint16>(sample);
                    std::memcpy(line + x * 2, &word, sizeof word);
                } else {
                    line[x] = static_cast<uchar>(sample);
                }
            }
        }
    }
    if (!anyNoData)
        noData = {};
    return WindowMap(std::move(picture), std::move(noData));
}

} // namespace

WindowMap readGisMap(const std::string& path) try {
    geo::HeightReader reader(path);
    const geo::MapInfo& info = reader.info();
    // The window has no "Hmax not given": a georeferenced map is always lit in metres.
    const geo::ModelChoice choice = geo::chooseHeightModel(path, info, false, std::nullopt);
    const bool metric = choice.model == geo::HeightModel::Metres;
    const bool sixteen = choice.model == geo::HeightModel::Grey16;
    checkRoomFor(info.width, info.height,
                 WindowMap::bytesWithLight(info.width, info.height, sixteen ? 16 : 8, metric,
                                           info.noData || info.hasMask));
    return metric ? metricMap(reader, choice.cellSize) : greyMap(reader, sixteen);
} catch (const geo::GeoError& error) {
    throw MapReadError(error.what()); // it names the file
} catch (const std::bad_alloc&) {
    throw MapReadError(oneLine(path) + ": the map does not fit in memory");
} catch (const std::runtime_error& error) {
    throw MapReadError(oneLine(path) + ": " + oneLine(error.what()));
}

} // namespace raylight
