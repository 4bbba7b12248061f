#pragma once

// Hours of direct sun over a day: the map held once, every position of the sun lit as its own
// stream over it on the pool, the lit cells' minutes added into one total per cell.

#include "lighting/metric.h"
#include "sun/sunday.h"

#include <cstdint>
#include <span>
#include <vector>

namespace raylight::parallel {
class WorkerPool;
}

namespace raylight::cli {

// A whole map of heights (NaN for NoData) in the narrowest form that holds every value exactly:
// float while each value is one, double from the first that is not.
class HeldHeights {
public:
    HeldHeights(int width, int height);

    int width() const { return width_; }
    int height() const { return height_; }
    bool narrow() const { return wide_.empty(); }
    // Rows from `first` on, in order from the top, count * width values.
    void putRows(int first, std::span<const double> rows);
    // Row y as doubles, into `out` of width values.
    void row(int y, std::span<double> out) const;

private:
    int width_;
    int height_;
    std::vector<float> narrow_;
    std::vector<double> wide_;
};

// Where the sun is too high for the model in metres, it lights at MetricAltitudeMax: the
// shadows of an altitude above it are shorter than a thousandth of a cell per cell of
// height, which no map shows.
double sunAltitudeForModel(double altitude);

// The minutes of direct sun of each cell, row after row, from the positions' weights (whole
// minutes, as sunDay gives them for whole-minute steps): each position lit with `params` and
// its own azimuth and altitude. A day has at most 1440 minutes, so 16 bits hold any total.
// Throws LightingError as MetricAzimuthStream does, after every position has stopped.
std::vector<std::uint16_t> sunshineMinutes(const HeldHeights& map, const MetricParams& params,
                                           std::span<const sun::DayPosition> positions,
                                           parallel::WorkerPool& pool);

} // namespace raylight::cli
