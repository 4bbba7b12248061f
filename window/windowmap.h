#pragma once

#include <QImage>

#include <cstdint>
#include <optional>
#include <vector>

namespace raylight {

// Heights lit in metres: one double per cell, row after row, NaN where a cell has no height.
struct MetricHeights {
    std::vector<double> values;
    double cellSize = 1; // a cell's width along the rows, in the heights' unit
    double base = 0;     // the lowest valid height; 0 when no cell has one
    double top = 0;      // the highest valid height; the base when no cell has one
};

// A map as the window holds it: the picture that ImgMap shows and what the engine lights.
// For a grey map the picture is also the engine's height map (see heightMapView()); a map in
// metres keeps its heights beside a grey picture of them. Cells without a height are black in
// both pictures.
class WindowMap {
public:
    // A grey height map; `noData`, when not empty, holds 1 for each cell without a height.
    explicit WindowMap(QImage picture, std::vector<std::uint8_t> noData = {});
    // Heights in metres of a map `width` x `height`; the picture is made from them.
    WindowMap(int width, int height, MetricHeights heights);

    const QImage& picture() const { return picture_; }
    const MetricHeights* metric() const { return metric_ ? &*metric_ : nullptr; }
    const std::vector<std::uint8_t>& noData() const { return noData_; }

    // Bytes a map of this kind needs with its light picture, for the memory check made before
    // reading one.
    static std::uint64_t bytesWithLight(int width, int height, int bitsPerSample, bool metric,
                                        bool noData);

private:
    QImage picture_;
    std::optional<MetricHeights> metric_;
    std::vector<std::uint8_t> noData_;
};

// The grey picture of heights in metres: the lowest valid height black, the highest white,
// linear between, to the nearest level; NoData black. A flat map is black.
QImage metricPicture(int width, int height, const std::vector<double>& heights);

// Raises std::runtime_error "a map of W x H pixels needs N MiB with its light picture, more than
// the M MiB of this machine" when `needed` bytes exceed the machine's memory.
void checkRoomFor(int width, int height, std::uint64_t needed);

} // namespace raylight
