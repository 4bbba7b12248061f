#pragma once

// Rows of heights in metres and the comparison of every metric kernel with the literal loop.

#include "lighting/metric.h"
#include "tests/lighting/fixtures.h"
#include "tests/oracle/literal_metric.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace raylight::lightingtest {

inline constexpr double noData = std::numeric_limits<double>::quiet_NaN();

using Row = std::vector<double>;

// Everything one call writes, for a row of `width` cells.
struct RowProducts {
    std::vector<std::uint32_t> light;
    std::vector<std::int32_t> hits;
    std::vector<std::uint8_t> lit;

    explicit RowProducts(std::size_t width)
        : light(width, 0xDEADBEEF), hits(width, -7), lit(width, 0xA5) {}
    MetricRowOutputs outputs() { return {light, hits, lit}; }
    MetricRowOutputs outputs(std::size_t from, std::size_t count) {
        return {std::span(light).subspan(from, count), std::span(hits).subspan(from, count),
                std::span(lit).subspan(from, count)};
    }
    friend bool operator==(const RowProducts&, const RowProducts&) = default;
};

inline RowProducts lightRow(const MetricPlan& plan, const Row& row) {
    RowProducts products(row.size());
    plan.lightRow(row, products.outputs());
    return products;
}

inline std::vector<std::int32_t> hitsOf(const MetricParams& p, const Row& row) {
    return lightRow(MetricPlan(p), row).hits;
}

// Heights drawn from [low, high], with runs of NoData that start with probability `gaps`.
inline Row randomRow(SplitMix& rng, int width, double low, double high, double gaps) {
    Row row(static_cast<std::size_t>(width));
    for (std::size_t x = 0; x < row.size(); ++x) {
        if (rng.uniform(0, 1) < gaps) {
            const std::size_t end = std::min(row.size(), x + 1 + rng.below(6));
            for (; x < end; ++x)
                row[x] = noData;
            if (x == row.size())
                break;
        }
        row[x] = low + (high - low) * static_cast<double>(rng.next() >> 11) * 0x1p-53;
    }
    return row;
}

inline std::string describe(const MetricParams& p) {
    return "cell " + std::to_string(p.cellSize) + ", altitude " + std::to_string(p.altitude) +
           ", z " + std::to_string(p.zFactor) + ", base " + std::to_string(p.base) +
           (p.rayHmax ? ", ray-hmax " + std::to_string(*p.rayHmax) : std::string(", no ceiling"));
}

// Every kernel gives the literal loop's hits, the colours of those hits with alpha 0 for NoData,
// and the lit mask.
inline void expectSameAsLiteral(const MetricParams& p, const std::vector<Row>& rows) {
    for (RowKernel kernel : metricKernels()) {
        const MetricPlan plan(p, kernel);
        for (std::size_t y = 0; y < rows.size(); ++y) {
            const Row& row = rows[y];
            const std::vector<std::int32_t> literal = oracle::literalMetricHits(plan, row);
            const RowProducts got = lightRow(plan, row);
            ASSERT_EQ(got.hits, literal)
                << describe(p) << ", " << kernelName(kernel) << ", row " << y;
            for (std::size_t x = 0; x < row.size(); ++x) {
                const bool valid = !std::isnan(row[x]);
                ASSERT_EQ(got.light[x], valid ? plan.colorWord(literal[x]) : 0u) << x;
                ASSERT_EQ(got.lit[x], valid && literal[x] > 0) << x;
            }
        }
    }
}

} // namespace raylight::lightingtest
