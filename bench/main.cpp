// Times the engine against the literal ray-by-ray loop and against a bare shadow fill of the same
// raster, over parameter sets from one ray per row to 640,000, and prints the ratios.
#include "bench/encode.h"
#include "bench/recorder.h"
#include "bench/unfilter.h"
#include "imageio/png.h"
#include "lighting/plan.h"
#include "tests/oracle/literal_light.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using raylight::LightingParams;
using raylight::bench::Recorder;

// loadMap() refuses any other size, so the strides, buffers and sample rows below can be fixed at
// compile time.
constexpr int mapSize = 513;
// 513 rounded up to the next multiple of 4, which leaves three padding bytes at the end of each
// row.
constexpr std::ptrdiff_t mapStride = 516; // one byte per pixel, rows on a 4-byte boundary
// Four bytes a pixel, 2,052 a row, already a multiple of 4 and so without padding.
constexpr std::ptrdiff_t lightStride = mapSize * 4;

// Above this many rays per row the literal loop is timed on a few rows and scaled up.
constexpr std::int64_t fullLiteralRays = 1000;
// Four rows 128 apart, spread over the height of the map. printRatios() takes their number from
// the array, so adding a row changes the scale with it.
constexpr int sampleRows[] = {64, 192, 320, 448};

// Owns the samples; view() only points into them. Registered benchmarks keep such views, so the
// map must stay alive and its vector unchanged until they have run.
struct Map {
    std::string source;
    std::vector<std::uint8_t> bytes;
    raylight::HeightMapView view() const { return {bytes.data(), mapSize, mapSize, mapStride, 1}; }
};

// The embedded map, held as the window holds it: one byte per pixel, rows of 516 bytes.
Map loadMap() {
    const std::string file = RAYLIGHT_HEIGHTMAP;
    const raylight::imageio::GreyImage image = raylight::imageio::readGreyPng(file);
    // The copy below takes 513 bytes from each packed row, so another width would shear the
    // picture and a smaller image would be read past its end.
    if (image.width != mapSize || image.height != mapSize)
        throw std::runtime_error(file + ": expected a 513 x 513 height map");
    // Filled with zeros, so the padding bytes that the copy never touches have a fixed value.
    Map map{file, std::vector<std::uint8_t>(static_cast<std::size_t>(mapStride) * mapSize, 0)};
    // Goes from packed rows to padded ones: row 2 is read at offset 1,026 and written at 1,032.
    for (int y = 0; y < mapSize; ++y)
        std::memcpy(map.bytes.data() + y * mapStride,
                    image.samples.data() + static_cast<std::size_t>(y) * mapSize, mapSize);
    return map;
}

// The same map widened to 16 bits, every sample times 257: the same picture through the 16-bit
// kernel, rows of 1,028 bytes.
struct WideMap {
    // 513 samples of 2 bytes are 1,026 bytes, rounded up to a multiple of 4.
    static constexpr std::ptrdiff_t stride = 1028;
    std::vector<std::uint8_t> bytes;
    raylight::HeightMapView view() const { return {bytes.data(), mapSize, mapSize, stride, 2, 16}; }
};

// The factor 257 maps the full 8-bit range onto the full 16-bit one: 0 stays 0, 128 becomes 32,896
// and 255 becomes 65,535. Relative heights are unchanged, so the 8-bit and 16-bit times compare
// the same relief.
WideMap widen(const Map& map) {
    WideMap wide{std::vector<std::uint8_t>(static_cast<std::size_t>(WideMap::stride) * mapSize, 0)};
    for (int y = 0; y < mapSize; ++y)
        for (int x = 0; x < mapSize; ++x) {
            const auto sample = static_cast<std::uint16_t>(257 * map.view().sample(x, y));
            // Stores the sample in the machine's byte order without writing through a cast pointer
            // into a byte array.
            std::memcpy(wide.bytes.data() + y * WideMap::stride + x * 2, &sample, sizeof sample);
        }
    return wide;
}

struct ParamSet {
    // Also the ending of the set's benchmark names, so it must be unique in the table or two sets
    // would share one name.
    const char* label; // angle/hmax/ray-hmax
    // The initialisers below follow another order than the label: after the leading 127 come
    // angle, ray-hmax, hmax. The label 45/7/226 therefore goes with {127, 45, 226, 7}.
    LightingParams params;
};

// From one ray per row to 640,000.
const ParamSet paramSets[] = {
    {"1/1/10", {127, 1.0f, 10.0f, 1.0f}},
    {"45/255/10", {127, 45.0f, 10.0f, 255.0f}},
    {"45/7/226", {127, 45.0f, 226.0f, 7.0f}},
    {"45/40/400", {127, 45.0f, 400.0f, 40.0f}}, // the defaults
    {"89/255/10", {127, 89.0f, 10.0f, 255.0f}},
    {"80/100/1000", {127, 80.0f, 1000.0f, 100.0f}},
    {"89/255/1000", {127, 89.0f, 1000.0f, 255.0f}},
    {"89/255/10000", {127, 89.0f, 10000.0f, 255.0f}},
};

// 2,052 * 513 = 1,052,676 bytes. The benchmarks make one before their timing loop, so the
// allocation is not part of the measured time.
struct LightBuffer {
    std::vector<std::uint8_t> bytes = std::vector<std::uint8_t>(lightStride * mapSize);
    raylight::LightRasterView view() { return {bytes.data(), mapSize, mapSize, lightStride}; }
};

// Both registerBenchmarks() and printRatios() compare this with fullLiteralRays. The two tests
// must stay the same, or a time taken on four rows would be printed as that of a whole picture, or
// the other way round.
std::int64_t raysPerRow(const LightingParams& p) {
    return raylight::derive(p).raysPerRow();
}

// This and the name functions below are used for registering and for looking up alike. A name that
// differed would find no time, and the table would treat the benchmark as filtered out.
std::string engineName(const ParamSet& s) {
    return std::string("engine/") + s.label;
}
std::string literalName(const ParamSet& s) {
    return std::string("literal/") + s.label;
}
std::string sse2Name(const ParamSet& s) {
    return std::string("sse2/") + s.label;
}
std::string scalar8Name(const ParamSet& s) {
    return std::string("scalar8/") + s.label;
}
std::string scalar16Name(const ParamSet& s) {
    return std::string("scalar16/") + s.label;
}
std::string sse2x16Name(const ParamSet& s) {
    return std::string("sse2x16/") + s.label;
}
std::string engine16Name(const ParamSet& s) {
    return std::string("engine16/") + s.label;
}
const std::string fillName = "fill";

// A plan is made in every iteration, as ComputeLight makes one in every call.
void registerPlanBenchmark(const std::string& name, raylight::HeightMapView map,
                           const LightingParams& params, raylight::RowKernel kernel) {
    // The lambda runs long after this function has returned, so it copies the view, the parameters
    // and the kernel. The samples behind the view are still the caller's.
    benchmark::RegisterBenchmark(name.c_str(), [map, params, kernel](benchmark::State& state) {
        LightBuffer light;
        for (auto _ : state) {
            raylight::LightingPlan(params, map.bitsPerSample, kernel).light(map, light.view());
            // These two calls make the written pixels count as used, so the compiler cannot drop
            // the work being timed.
            benchmark::DoNotOptimize(light.bytes.data());
            benchmark::ClobberMemory();
        }
    })->Unit(benchmark::kMicrosecond);
}

// Goes through ComputeLight without naming a kernel, so it times the default choice that the named
// kernels are compared with.
void registerEngineBenchmark(const std::string& name, raylight::HeightMapView map,
                             const LightingParams& params) {
    benchmark::RegisterBenchmark(name.c_str(), [map, params](benchmark::State& state) {
        LightBuffer light;
        for (auto _ : state) {
            raylight::ComputeLight(map, light.view(), params);
            benchmark::DoNotOptimize(light.bytes.data());
            benchmark::ClobberMemory();
        }
    })->Unit(benchmark::kMicrosecond);
}

// The benchmarks keep views of both maps, and the literal loop keeps a reference to the first, so
// both must outlive the run. With SSE2 there are seven benchmarks per parameter set, 56 in all,
// and the fill; without it five per set.
void registerBenchmarks(const Map& map, const WideMap& wide) {
    const std::vector<raylight::RowKernel> kernels = raylight::supportedKernels();
    // A kernel the processor does not offer is not registered, and its columns later read 0.
    const bool sse2 =
        std::find(kernels.begin(), kernels.end(), raylight::RowKernel::Sse2) != kernels.end();
    for (const ParamSet& set : paramSets) {
        if (sse2) {
            registerPlanBenchmark(sse2Name(set), map.view(), set.params, raylight::RowKernel::Sse2);
            registerPlanBenchmark(sse2x16Name(set), wide.view(), set.params,
                                  raylight::RowKernel::Sse2);
        }
        registerPlanBenchmark(scalar8Name(set), map.view(), set.params,
                              raylight::RowKernel::Scalar);
        registerPlanBenchmark(scalar16Name(set), wide.view(), set.params,
                              raylight::RowKernel::Scalar);

        registerEngineBenchmark(engineName(set), map.view(), set.params);
        registerEngineBenchmark(engine16Name(set), wide.view(), set.params);

        // Decided once here and copied into the lambda. For a sampled set one iteration covers
        // only four rows, and printRatios() scales the time up.
        const bool sampled = raysPerRow(set.params) > fullLiteralRays;
        benchmark::RegisterBenchmark(literalName(set).c_str(), [&map, set,
                                                                sampled](benchmark::State& state) {
            LightBuffer light;
            for (auto _ : state) {
                if (sampled)
                    for (int row : sampleRows)
                        raylight::oracle::literalRows(map.view(), light.view(), set.params, row, 1);
                else
                    raylight::oracle::literalLight(map.view(), light.view(), set.params);
                benchmark::DoNotOptimize(light.bytes.data());
                benchmark::ClobberMemory();
            }
        })->Unit(benchmark::kMicrosecond);
    }

    // The lower bound for writing a picture: one fixed word stored 513 * 513 = 263,169 times, with
    // no height read.
    benchmark::RegisterBenchmark(fillName.c_str(), [](benchmark::State& state) {
        LightBuffer light;
        const raylight::Bgra shadow = raylight::derive(LightingParams{}).ShadowColor;
        std::uint32_t word;
        // Takes the colour's four bytes as one 32-bit word, in the order they have in memory, so
        // the fill stores whole pixels.
        std::memcpy(&word, &shadow, sizeof word);
        std::vector<std::uint32_t> words(light.bytes.size() / 4);
        for (auto _ : state) {
            std::fill(words.begin(), words.end(), word);
            benchmark::DoNotOptimize(words.data());
            benchmark::ClobberMemory();
        }
    })->Unit(benchmark::kMicrosecond);
}

void printRatios(const Recorder& times, const Map& map) {
    const double fill = times.best(fillName);
    std::printf("\nmap: %s, %d x %d\n", map.source.c_str(), mapSize, mapSize);
    std::printf("bare ShadowColor fill of the raster: %.2f us\n\n", fill);
    std::printf("%-19s %9s %11s %12s %17s %15s\n", "angle/hmax/ray-hmax", "rays/row", "engine us",
                "engine/fill", "literal us/pic", "literal/engine");

    // The maxima start at 0 and the minima at 1e300, so the first measured set replaces them all.
    double worstFill = 0, worstLiteral = 1e300, fastest = 1e300, slowest = 0;
    std::string worstFillAt, worstLiteralAt;
    for (const ParamSet& set : paramSets) {
        const std::int64_t rays = raysPerRow(set.params);
        const double engine = times.best(engineName(set));
        if (engine == 0 || times.best(literalName(set)) == 0)
            continue; // left out by --benchmark_filter
        // 513 / 4 = 128.25 for a sampled set: 200 us on the four rows stand for 25,650 us a
        // picture, marked with an asterisk in the table.
        const double scale = rays > fullLiteralRays ? double(mapSize) / std::size(sampleRows) : 1.0;
        const double literal = times.best(literalName(set)) * scale;
        std::printf("%-19s %9lld %11.2f %12.2f %16.0f%s %15.1f\n", set.label,
                    static_cast<long long>(rays), engine, engine / fill, literal,
                    scale > 1 ? "*" : " ", literal / engine);
        // Keeps the set that comes closest to missing each target: the highest engine/fill and the
        // lowest literal/engine.
        if (engine / fill > worstFill) {
            worstFill = engine / fill;
            worstFillAt = set.label;
        }
        if (literal / engine < worstLiteral) {
            worstLiteral = literal / engine;
            worstLiteralAt = set.label;
        }
        fastest = std::min(fastest, engine);
        slowest = std::max(slowest, engine);
    }
    std::printf("* literal loop timed on %zu rows and scaled to %d\n\n", std::size(sampleRows),
                mapSize);

    // A slowest of 0 means no set was measured and the minima still hold 1e300. Without the fill
    // there is nothing to hold the engine against. Either way no verdict is printed.
    if (fill == 0 || slowest == 0)
        return;
    const auto verdict = [](bool met) { return met ? "met" : "MISSED"; };
    // Chosen by position, so a set inserted above 45/40/400 in the table would move the defaults
    // away from index 3.
    const ParamSet& defaults = paramSets[3];
    // The literal time is used unscaled, which holds as long as the defaults have no more than
    // fullLiteralRays rays per row.
    const double atDefaults = times.best(literalName(defaults)) / times.best(engineName(defaults));
    if (atDefaults > 0)
        std::printf("literal/engine at the defaults: %.1fx (target >= 30x): %s\n", atDefaults,
                    verdict(atDefaults >= 30));
    std::printf("lowest literal/engine: %.1fx at %s (target >= 1x): %s\n", worstLiteral,
                worstLiteralAt.c_str(), verdict(worstLiteral >= 1));
    std::printf("highest engine/fill: %.2fx at %s (target <= 3x): %s\n", worstFill,
                worstFillAt.c_str(), verdict(worstFill <= 3));
    std::printf("engine slowest/fastest over the table: %.2fx (flat in the number of rays)\n",
                slowest / fastest);
}

// The kernels one by one: SSE2 against the default engine (AVX2 where the processor has it), the
// 16-bit engine against the 8-bit one on the same relief, and the scalar kernels.
void printKernelRatios(const Recorder& times) {
    std::printf("\n%-19s %9s %11s %11s %11s %12s %12s %13s\n", "angle/hmax/ray-hmax", "sse2 us",
                "sse2/engine", "engine16 us", "16/8 engine", "sse2x16 us", "scalar8 us",
                "scalar16 us");
    double worst = 0, worstScalar = 0;
    std::string worstAt, worstScalarAt;
    for (const ParamSet& set : paramSets) {
        // The scalar pair is compared before the engine times are checked, so its worst ratio is
        // found even when the engine benchmarks are filtered out.
        const double narrowScalar = times.best(scalar8Name(set));
        const double wideScalar = times.best(scalar16Name(set));
        if (narrowScalar > 0 && wideScalar / narrowScalar > worstScalar) {
            worstScalar = wideScalar / narrowScalar;
            worstScalarAt = set.label;
        }
        const double engine = times.best(engineName(set));
        const double wideEngine = times.best(engine16Name(set));
        if (engine == 0 || wideEngine == 0)
            continue; // left out by --benchmark_filter
        const double sse2 = times.best(sse2Name(set));
        std::printf("%-19s %9.2f %11.2f %11.2f %11.2f %12.2f %12.2f %13.2f\n", set.label, sse2,
                    sse2 / engine, wideEngine, wideEngine / engine, times.best(sse2x16Name(set)),
                    narrowScalar, wideScalar);
        // The first row with both engine times replaces the 0, and later rows only a smaller
        // ratio. The label is kept for the line below the table.
        if (wideEngine / engine > worst) {
            worst = wideEngine / engine;
            worstAt = set.label;
        }
    }
    // Still 0 if no row had both engine times, and then there is no verdict to print.
    if (worst > 0)
        std::printf("highest 16-bit/8-bit engine: %.2fx at %s (target <= 1.2x): %s\n", worst,
                    worstAt.c_str(), worst <= 1.2 ? "met" : "MISSED");
    // Printed for information only, with no target to meet.
    if (worstScalar > 0)
        std::printf("highest 16-bit/8-bit scalar: %.2fx at %s\n", worstScalar,
                    worstScalarAt.c_str());
}

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    // Declared here, as are the wide map and the encode object, because the registered benchmarks
    // refer to them until the run is over.
    const Map map = loadMap();
    benchmark::AddCustomContext("map", map.source);
    const WideMap wide = widen(map);
    // All registration has to come before RunSpecifiedBenchmarks, which runs only what is
    // registered by then.
    registerBenchmarks(map, wide);
    raylight::bench::EncodeBenchmarks encode(map.view());
    raylight::bench::registerUnfilterBenchmarks();
    Recorder recorder; // the tables give the best of the repetitions
    benchmark::RunSpecifiedBenchmarks(&recorder);
    benchmark::Shutdown();
    // The tables need the finished recorder, so they come after the run.
    printRatios(recorder, map);
    printKernelRatios(recorder);
    // The one look-up both printers below share; it gives 0 for a benchmark that did not run.
    const auto micros = [&recorder](const std::string& name) { return recorder.best(name); };
    encode.printRatios(micros);
    raylight::bench::printUnfilterRatios(micros);
    return 0;
}
