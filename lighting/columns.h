#pragma once

// Column chunks of 8- and 16-bit rows. A row's pass needs one number to go on from column x0:
// reach(x0 - 1), the rays its earlier columns have stopped (lighting.cpp). So a map split into
// chunks along the rows and the columns, lit on other threads or machines with that number
// handed from each chunk to the next, gives exactly the picture of whole rows.

#include "lighting/metric.h"
#include "lighting/plan.h"

#include <cstdint>
#include <span>

namespace raylight {

class ColumnPlan {
public:
    // Throws LightingError for parameters out of range and for widths other than 8 and 16.
    ColumnPlan(const LightingParams& params, int bitsPerSample);

    // Rays per row. Column rays() - 1 stops the last ray of any row, whatever its heights, so
    // every column from rays() on is in shadow.
    std::int32_t rays() const { return tables_.rays; }
    int bitsPerSample() const { return bitsPerSample_; }

    // Lights columns [x0, x0 + n) of one row from their samples (n native-endian samples of
    // the plan's width, packed) and writes the wanted outputs, each of n entries or empty (the
    // light as B, G, R, A words). `reach` is reach(x0 - 1), 0 for x0 = 0, as the call for the
    // columns before returned it; returns the reach after these columns, at most rays(). Throws
    // LightingError for a reach that no earlier columns give and for outputs of another size.
    std::int32_t lightColumns(std::span<const std::uint8_t> samples, std::int64_t x0,
                              std::int32_t reach, const MetricRowOutputs& out) const;

private:
    int bitsPerSample_;
    DerivedValues derived_;
    kernels::RowTables tables_;
};

} // namespace raylight
