#pragma once

// Light from an azimuth other than the west: the map's rows go through one stream per pass, in
// the order the light needs, instead of blocks lit row by row on their own.

#include "lighting/azimuth.h"
#include "lighting/metric.h"

#include <cstdint>
#include <memory>

namespace raylight::cli {

// Where one row's products go; null for those not wanted, `width` entries each otherwise.
struct RowProducts {
    std::uint32_t* light = nullptr; // B, G, R, A words
    std::int32_t* hits = nullptr;
    std::uint8_t* lit = nullptr; // 1 where a ray hit
};

// One pass over a map: takes its rows of heights (NaN where none), each in the order nextRow()
// says.
class LineStream {
public:
    virtual ~LineStream() = default;
    virtual int nextRow() const = 0;
    virtual void lightRow(const double* heights, const RowProducts& out) = 0;
};

// A model and an azimuth, ready for any number of passes at once (the const members only read).
class LineLighter {
public:
    virtual ~LineLighter() = default;
    virtual RowOrder rowOrder() const = 0;
    virtual std::unique_ptr<LineStream> stream(int width, int height) const = 0;
};

// Today's grey levels of 8 or 16 bits from any azimuth; a cell without a height lies at the
// bottom (0), as it does from the west. Throws LightingError as AzimuthPlan does.
std::unique_ptr<LineLighter> greyLines(const LightingParams& params, int bits,
                                       const AzimuthLines& lines);

// Heights in metres from any azimuth, each line lit with paramsAlongLines(); NoData blocks
// nothing and is lit by nothing, as from the west. Throws LightingError as MetricAzimuthPlan
// does.
std::unique_ptr<LineLighter> metricLines(const MetricParams& params, const AzimuthLines& lines);

} // namespace raylight::cli
