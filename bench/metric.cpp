// Times the metric kernels on a made-up elevation model against the scalar kernel and against a
// bare fill of the same light rows, and prints the ratios.
#include "lighting/metric.h"
#include "bench/recorder.h"
#include "bench/terrain.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

using raylight::MetricParams;
using raylight::MetricPlan;
using raylight::RowKernel;

// One pass of a benchmark covers width * rows = 1,048,576 cells. The kernels and the fill share
// these sizes, so their times per iteration can be divided by each other directly.
constexpr int width = 4096;
constexpr int rows = 256;

// The 16-bit terrain as metres, 0.15 m per step, with a NoData hole now and then.
std::vector<double> makeHeights() {
    const raylight::bench::Terrain terrain(width, rows, 16);
    std::vector<std::uint8_t> row(terrain.rowBytes());
    std::vector<double> heights(static_cast<std::size_t>(width) * rows);
    for (int y = 0; y < rows; ++y) {
        terrain.row(y, row);
        for (int x = 0; x < width; ++x) {
            std::uint16_t s;
            // The row is a byte buffer, so the two bytes at offset 2 * x are copied out rather
            // than read through a cast pointer, which would break the aliasing rules.
            std::memcpy(&s, row.data() + 2 * x, sizeof s);
            // The holes follow a fixed pattern, so every kernel meets the same ones. As 997 is
            // prime, they lie 997 columns apart within a row: row 0 has them at x = 0, 997, 1994,
            // 2991 and 3988. The other cells run from 200 to 200 + 0.15 * 65535 = 10030.25.
            heights[static_cast<std::size_t>(y) * width + x] =
                (x * 31 + y * 17) % 997 == 0 ? NAN : 200 + 0.15 * s;
        }
    }
    return heights;
}

struct Case {
    const char* label;
    double altitude;
};
const Case cases[] = {{"altitude30", 30}, {"altitude5", 5}};

// Registration and the lookups in main both build their names here, so the two must stay in step,
// as in "metric/avx2/hits/altitude5".
std::string name(const char* kernel, const char* product, const Case& c) {
    return std::string("metric/") + kernel + "/" + product + "/" + c.label;
}

void registerKernel(const std::vector<double>& heights, RowKernel kernel, const char* label) {
    for (const Case& c : cases) {
        MetricParams p;
        p.cellSize = 25;
        p.altitude = c.altitude;
        p.base = 200;
        // Built before the benchmark is registered, so setting up the plan stays out of the
        // measured time.
        const MetricPlan plan(p, kernel);
        for (const char* product : {"light", "hits"}) {
            const bool light = std::string(product) == "light";
            // The benchmark runs long after this function has returned, so plan and light are
            // captured by value. heights is captured by reference and must outlive the run; main
            // owns it.
            benchmark::RegisterBenchmark(name(label, product, c).c_str(), [&heights, plan,
                                                                           light](benchmark::State&
                                                                                      state) {
                std::vector<std::uint32_t> colors(width);
                std::vector<std::int32_t> hits(width);
                for (auto _ : state) {
                    for (int y = 0; y < rows; ++y) {
                        const auto row =
                            std::span(heights).subspan(static_cast<std::size_t>(y) * width, width);
                        // Just one output span is filled in per call, so the two products are
                        // timed apart.
                        if (light)
                            plan.lightRow(row, {colors, {}, {}});
                        else
                            plan.lightRow(row, {{}, hits, {}});
                        // Every row overwrites the same buffers, so the compiler must be made to
                        // treat them as read after each row; otherwise it could drop the earlier
                        // writes.
                        benchmark::DoNotOptimize(colors.data());
                        benchmark::DoNotOptimize(hits.data());
                        benchmark::ClobberMemory();
                    }
                }
                state.SetItemsProcessed(state.iterations() * width * rows);
            })->Unit(benchmark::kMicrosecond);
        }
    }
}

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    const std::vector<double> heights = makeHeights();
    const std::vector<RowKernel> kernels = raylight::metricKernels();
    registerKernel(heights, RowKernel::Scalar, "scalar");
    const bool avx2 = std::find(kernels.begin(), kernels.end(), RowKernel::Avx2) != kernels.end();
    if (avx2)
        registerKernel(heights, RowKernel::Avx2, "avx2");
    // The floor: the same light rows filled with one word.
    benchmark::RegisterBenchmark("metric/fill", [](benchmark::State& state) {
        std::vector<std::uint32_t> colors(width);
        for (auto _ : state)
            for (int y = 0; y < rows; ++y) {
                // The word changes with y, up to 0xFF40619F in row 255, so successive rows don't
                // store identical data.
                std::fill(colors.begin(), colors.end(), 0xFF4060A0u + static_cast<unsigned>(y));
                benchmark::DoNotOptimize(colors.data());
                benchmark::ClobberMemory();
            }
    })->Unit(benchmark::kMicrosecond);

    raylight::bench::Recorder recorder;
    benchmark::RunSpecifiedBenchmarks(&recorder);
    benchmark::Shutdown();

    const double fill = recorder.best("metric/fill");
    std::printf("\n%d x %d cells of doubles, best of the repetitions:\n", width, rows);
    for (const Case& c : cases)
        for (const char* product : {"light", "hits"}) {
            const double scalar = recorder.best(name("scalar", product, c));
            std::printf("%-6s %-11s scalar %8.1f us (%5.1f x fill)", product, c.label, scalar,
                        fill > 0 ? scalar / fill : 0.0);
            if (avx2) {
                // A ratio below 1 means AVX2 is faster: 200 us against a scalar 800 us prints
                // 0.25.
                const double vector = recorder.best(name("avx2", product, c));
                std::printf("   AVX2 %8.1f us (%5.1f x fill, %4.2f x scalar)", vector,
                            fill > 0 ? vector / fill : 0.0, scalar > 0 ? vector / scalar : 0.0);
            }
            std::printf("\n");
        }
    return 0;
}
