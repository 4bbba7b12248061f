// Light from other azimuths against azimuth 270 on the same map, in one run: the whole light
// picture of a large relief, read in the order each azimuth needs.
#include "lighting/azimuth.h"
#include "bench/terrain.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace {

using raylight::AzimuthLines;
using raylight::AzimuthPlan;
using raylight::LightingParams;

constexpr int mapSize = 4097;

struct Held {
    std::vector<std::uint8_t> bytes;
    std::size_t rowBytes;
    raylight::HeightMapView view(int bits) const {
        return {bytes.data(), mapSize, mapSize, static_cast<std::ptrdiff_t>(rowBytes),
                bits / 8,     bits};
    }
};

const Held& heldTerrain(int bits) {
    static std::map<int, Held> held;
    auto found = held.find(bits);
    if (found == held.end()) {
        const raylight::bench::Terrain terrain(mapSize, mapSize, bits);
        Held h{std::vector<std::uint8_t>(terrain.rowBytes() * mapSize), terrain.rowBytes()};
        for (int y = 0; y < mapSize; ++y)
            terrain.row(y, std::span(h.bytes).subspan(static_cast<std::size_t>(y) * h.rowBytes,
                                                      h.rowBytes));
        found = held.emplace(bits, std::move(h)).first;
    }
    return found->second;
}

// The window's defaults (400 rays, the far side of a large map in shadow), and rays that reach
// every cell, as sunlight does.
const LightingParams paramSets[] = {{127, 45, 400, 40}, {127, 45, 10000, 40}};
const char* paramNames[] = {"defaults", "every cell reached"};

void lightAt(benchmark::State& state, int bits, int set, double azimuth) {
    const Held& map = heldTerrain(bits);
    const AzimuthPlan plan(paramSets[set], bits, AzimuthLines::fromDegrees(azimuth));
    std::vector<std::uint32_t> light(static_cast<std::size_t>(mapSize) * mapSize);
    const raylight::LightRasterView view{reinterpret_cast<std::uint8_t*>(light.data()), mapSize,
                                         mapSize, mapSize * 4};
    for (auto _ : state) {
        plan.light(map.view(bits), view);
        benchmark::DoNotOptimize(light.data());
        benchmark::ClobberMemory();
    }
    state.counters["ns/cell"] = benchmark::Counter(static_cast<double>(mapSize) * mapSize,
                                                   benchmark::Counter::kIsIterationInvariantRate |
                                                       benchmark::Counter::kInvert);
}

const double azimuths[] = {270, 90, 0, 180, 300, 315, 330, 225, 123.4};

std::string groupName(int bits, int set) {
    return std::to_string(bits) + "-bit, " + paramNames[set];
}
std::string azimuthName(double azimuth) {
    char text[32];
    std::snprintf(text, sizeof text, "azimuth %g", azimuth);
    return text;
}

// Prints as usual and keeps each benchmark's time per iteration, for the ratios.
class Recording : public benchmark::ConsoleReporter {
public:
    std::map<std::string, double> times;
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs)
            times[run.run_name.function_name] = run.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }
};

void registerAll() {
    for (int bits : {8, 16})
        for (int set = 0; set < 2; ++set)
            for (double azimuth : azimuths) {
                const std::string name = groupName(bits, set) + ", " + azimuthName(azimuth);
                benchmark::RegisterBenchmark(
                    name.c_str(), [=](benchmark::State& s) { lightAt(s, bits, set, azimuth); })
                    ->Unit(benchmark::kMillisecond)
                    ->MinTime(0.5);
            }
}

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    registerAll();
    Recording reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\ntime against azimuth 270 on the same map (the target is at most 2):\n");
    for (int bits : {8, 16})
        for (int set = 0; set < 2; ++set) {
            const std::string group = groupName(bits, set);
            const auto west = reporter.times.find(group + ", " + azimuthName(270));
            if (west == reporter.times.end())
                continue;
            std::printf("%s:", group.c_str());
            for (double azimuth : azimuths) {
                const auto found = reporter.times.find(group + ", " + azimuthName(azimuth));
                if (found != reporter.times.end())
                    std::printf(" %g: %.2f", azimuth, found->second / west->second);
            }
            std::printf("\n");
        }
    benchmark::Shutdown();
    return 0;
}
