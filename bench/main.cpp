// Times the engine against the literal ray-by-ray loop and against a bare shadow fill of the same
// raster, over parameter sets from one ray per row to 640,000, and prints the ratios.
#include "lighting.h"
#include "literal_light.h"
#include "png.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace {

using raylight::LightingParams;

constexpr int mapSize = 513;
constexpr std::ptrdiff_t mapStride = 516; // one byte per pixel, rows on a 4-byte boundary
constexpr std::ptrdiff_t lightStride = mapSize * 4;

// Above this many rays per row the literal loop is timed on a few rows and scaled up.
constexpr std::int64_t fullLiteralRays = 1000;
constexpr int sampleRows[] = {64, 192, 320, 448};

struct Map {
    std::string source;
    std::vector<std::uint8_t> bytes;
    raylight::HeightMapView view() const { return {bytes.data(), mapSize, mapSize, mapStride, 1}; }
};

// Diamond-square relief: deterministic, with hills, valleys and steep faces at every scale.
std::vector<double> fractalHeights() {
    std::vector<double> h(static_cast<std::size_t>(mapSize) * mapSize, 0.0);
    const auto at = [&h](int x, int y) -> double& {
        return h[static_cast<std::size_t>(y) * mapSize + x];
    };
    std::mt19937 rng(20190504);
    const auto noise = [&rng](double amplitude) {
        return (static_cast<double>(rng()) / rng.max() * 2.0 - 1.0) * amplitude;
    };
    double amplitude = 1.0;
    for (int step = mapSize - 1; step > 1; step /= 2, amplitude *= 0.55) {
        const int half = step / 2;
        for (int y = half; y < mapSize; y += step)
            for (int x = half; x < mapSize; x += step)
                at(x, y) = (at(x - half, y - half) + at(x + half, y - half) +
                            at(x - half, y + half) + at(x + half, y + half)) /
                               4 +
                           noise(amplitude);
        for (int y = 0; y < mapSize; y += half)
            for (int x = (y / half % 2 == 0) ? half : 0; x < mapSize; x += step) {
                double sum = 0;
                int n = 0;
                for (const auto& [dx, dy] : {std::pair{-half, 0}, {half, 0}, {0, -half}, {0, half}})
                    if (x + dx >= 0 && x + dx < mapSize && y + dy >= 0 && y + dy < mapSize) {
                        sum += at(x + dx, y + dy);
                        ++n;
                    }
                at(x, y) = sum / n + noise(amplitude);
            }
    }
    return h;
}

Map loadMap() {
    Map map;
    map.bytes.assign(static_cast<std::size_t>(mapStride) * mapSize, 0);
    const std::filesystem::path file = RAYLIGHT_HEIGHTMAP;
    if (std::filesystem::exists(file)) {
        const raylight::imageio::GreyImage image = raylight::imageio::readGreyPng(file.string());
        if (image.width == mapSize && image.height == mapSize) {
            for (int y = 0; y < mapSize; ++y)
                std::memcpy(map.bytes.data() + y * mapStride,
                            image.samples.data() + static_cast<std::size_t>(y) * mapSize, mapSize);
            map.source = file.string();
            return map;
        }
    }
    const std::vector<double> h = fractalHeights();
    const auto [low, high] = std::minmax_element(h.begin(), h.end());
    for (int y = 0; y < mapSize; ++y)
        for (int x = 0; x < mapSize; ++x)
            map.bytes[static_cast<std::size_t>(y * mapStride + x)] = static_cast<std::uint8_t>(
                (h[static_cast<std::size_t>(y) * mapSize + x] - *low) / (*high - *low) * 255.0);
    map.source = "generated diamond-square relief";
    return map;
}

struct ParamSet {
    const char* label; // angle/hmax/ray-hmax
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

struct LightBuffer {
    std::vector<std::uint8_t> bytes = std::vector<std::uint8_t>(lightStride * mapSize);
    raylight::LightRasterView view() { return {bytes.data(), mapSize, mapSize, lightStride}; }
};

std::int64_t raysPerRow(const LightingParams& p) {
    return raylight::derive(p).raysPerRow();
}

std::string engineName(const ParamSet& s) {
    return std::string("engine/") + s.label;
}
std::string literalName(const ParamSet& s) {
    return std::string("literal/") + s.label;
}
const std::string fillName = "fill";

// Remembers each benchmark's real time per iteration, in microseconds: the best of its
// repetitions (--benchmark_repetitions), since other work on the machine only ever slows it.
class Recorder : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs)
            if (!run.error_occurred && run.run_type == Run::RT_Iteration) {
                const auto [it, added] =
                    micros_.try_emplace(run.benchmark_name(), run.GetAdjustedRealTime());
                if (!added)
                    it->second = std::min(it->second, run.GetAdjustedRealTime());
            }
        ConsoleReporter::ReportRuns(runs);
    }
    double micros(const std::string& name) const {
        const auto it = micros_.find(name);
        return it == micros_.end() ? 0.0 : it->second;
    }

private:
    std::map<std::string, double> micros_;
};

void registerBenchmarks(const Map& map) {
    for (const ParamSet& set : paramSets) {
        benchmark::RegisterBenchmark(engineName(set).c_str(), [&map, set](benchmark::State& state) {
            LightBuffer light;
            for (auto _ : state) {
                raylight::ComputeLight(map.view(), light.view(), set.params);
                benchmark::DoNotOptimize(light.bytes.data());
                benchmark::ClobberMemory();
            }
        })->Unit(benchmark::kMicrosecond);

        const bool sampled = raysPerRow(set.params) > fullLiteralRays;
        benchmark::RegisterBenchmark(literalName(set).c_str(), [&map, set,
                                                                sampled](benchmark::State& state) {
            LightBuffer light;
            for (auto _ : state) {
                if (sampled)
                    for (int row : sampleRows)
                        raylight::oracle::literalRows(map.view(), light.view(), set.params, row, 1);
                else
                    raylight::oracle::literalComputeLight(map.view(), light.view(), set.params);
                benchmark::DoNotOptimize(light.bytes.data());
                benchmark::ClobberMemory();
            }
        })->Unit(benchmark::kMicrosecond);
    }

    benchmark::RegisterBenchmark(fillName.c_str(), [](benchmark::State& state) {
        LightBuffer light;
        const raylight::Bgra shadow = raylight::derive(LightingParams{}).ShadowColor;
        std::uint32_t word;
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
    const double fill = times.micros(fillName);
    std::printf("\nmap: %s, %d x %d\n", map.source.c_str(), mapSize, mapSize);
    std::printf("bare ShadowColor fill of the raster: %.2f us\n\n", fill);
    std::printf("%-19s %9s %11s %12s %17s %15s\n", "angle/hmax/ray-hmax", "rays/row", "engine us",
                "engine/fill", "literal us/pic", "literal/engine");

    double worstFill = 0, worstLiteral = 1e300, fastest = 1e300, slowest = 0;
    std::string worstFillAt, worstLiteralAt;
    for (const ParamSet& set : paramSets) {
        const std::int64_t rays = raysPerRow(set.params);
        const double engine = times.micros(engineName(set));
        if (engine == 0 || times.micros(literalName(set)) == 0)
            continue; // left out by --benchmark_filter
        const double scale = rays > fullLiteralRays ? double(mapSize) / std::size(sampleRows) : 1.0;
        const double literal = times.micros(literalName(set)) * scale;
        std::printf("%-19s %9lld %11.2f %12.2f %16.0f%s %15.1f\n", set.label,
                    static_cast<long long>(rays), engine, engine / fill, literal,
                    scale > 1 ? "*" : " ", literal / engine);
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

    if (fill == 0 || slowest == 0)
        return;
    const auto verdict = [](bool met) { return met ? "met" : "MISSED"; };
    const ParamSet& defaults = paramSets[3];
    const double atDefaults =
        times.micros(literalName(defaults)) / times.micros(engineName(defaults));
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

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    const Map map = loadMap();
    benchmark::AddCustomContext("map", map.source);
    registerBenchmarks(map);
    Recorder recorder;
    benchmark::RunSpecifiedBenchmarks(&recorder);
    benchmark::Shutdown();
    printRatios(recorder, map);
    return 0;
}
