// Light from other azimuths against azimuth 270 on the same map, in one run: the whole light
// picture of a large relief, read in the order each azimuth needs, in grey levels and in metres.
// The mixed relief alone, or with --all-reliefs every relief of bench/terrain.h.
#include "lighting/azimuth.h"
#include "bench/process.h"
#include "bench/terrain.h"
#include "lighting/azimuth_metric.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <span>
#include <string>
#include <vector>

namespace {

using raylight::AzimuthLines;
using raylight::AzimuthPlan;
using raylight::LightingParams;

// One picture has 4097 x 4097 = 16,785,409 cells, so a light buffer of four bytes a cell takes
// about 64 MiB and a map of doubles twice that.
constexpr int mapSize = 4097;

// Owns the samples that view() points into, so a Held has to outlive its views. The `bits` given
// to view() must be the depth the samples were made with, because the bytes per sample follow from
// it: 8 gives 1 and 16 gives 2.
struct Held {
    std::vector<std::uint8_t> bytes;
    std::size_t rowBytes;
    raylight::HeightMapView view(int bits) const {
        return {bytes.data(), mapSize, mapSize, static_cast<std::ptrdiff_t>(rowBytes),
                bits / 8,     bits};
    }
};

using raylight::bench::NamedRelief;

// Builds a relief once for each depth and name and keeps it until the program ends, since the
// library may call a benchmark function several times while it looks for an iteration count. Later
// insertions leave the returned reference valid, because a std::map does not move its elements.
const Held& heldTerrain(int bits, const NamedRelief& relief) {
    static std::map<std::pair<int, std::string>, Held> held;
    const std::pair key{bits, std::string(relief.name)};
    auto found = held.find(key);
    if (found == held.end()) {
        const raylight::bench::Terrain terrain(mapSize, mapSize, bits, relief.relief);
        Held h{std::vector<std::uint8_t>(terrain.rowBytes() * mapSize), terrain.rowBytes()};
        for (int y = 0; y < mapSize; ++y)
            terrain.row(y, std::span(h.bytes).subspan(static_cast<std::size_t>(y) * h.rowBytes,
                                                      h.rowBytes));
        found = held.emplace(key, std::move(h)).first;
    }
    return found->second;
}

// The window's defaults (400 rays, the far side of a large map in shadow), and rays that reach
// every cell, as sunlight does.
const LightingParams paramSets[] = {{127, 45, 400, 40}, {127, 45, 10000, 40}};
// Indexed by the same `set` as paramSets, so the two arrays must keep the same order.
// lightMetresAt also relies on set 0 being the defaults.
const char* paramNames[] = {"defaults", "every cell reached"};

// Times plan.light alone: the map, the plan and the output buffer are ready before the loop
// starts, so neither making the terrain nor allocating memory counts.
void lightAt(benchmark::State& state, const NamedRelief& relief, int bits, int set,
             double azimuth) {
    const Held& map = heldTerrain(bits, relief);
    const AzimuthPlan plan(paramSets[set], bits, AzimuthLines::fromDegrees(azimuth));
    std::vector<std::uint32_t> light(static_cast<std::size_t>(mapSize) * mapSize);
    const raylight::LightRasterView view{reinterpret_cast<std::uint8_t*>(light.data()), mapSize,
                                         mapSize, mapSize * 4};
    for (auto _ : state) {
        plan.light(map.view(bits), view);
        // Nothing reads the picture afterwards; these two calls make the compiler treat it as used
        // and its writes as visible, so that the work stays in the loop.
        benchmark::DoNotOptimize(light.data());
        benchmark::ClobberMemory();
    }
    // The counter scales the cells of one picture by the iterations, divides by the time and
    // inverts the result, which gives seconds per cell. An iteration of 16.8 ms comes to about 1
    // ns for each of the 16.8 million cells.
    state.counters["ns/cell"] = benchmark::Counter(static_cast<double>(mapSize) * mapSize,
                                                   benchmark::Counter::kIsIterationInvariantRate |
                                                       benchmark::Counter::kInvert);
}

// Heights in metres: the 16-bit relief as 0 to 2000 m on 30 m cells, streamed row by row.
const std::vector<double>& heldMetres(const NamedRelief& relief) {
    // Kept for the whole run like the grey maps, and made from the 16-bit one, so that both kinds
    // of benchmark light the same relief.
    static std::map<std::string, std::vector<double>> held;
    auto found = held.find(relief.name);
    if (found == held.end()) {
        const Held& grey = heldTerrain(16, relief);
        std::vector<double> out(static_cast<std::size_t>(mapSize) * mapSize);
        for (int y = 0; y < mapSize; ++y)
            for (int x = 0; x < mapSize; ++x) {
                std::uint16_t s;
                // A sample is two bytes in the machine's own order; memcpy reads them without
                // needing an aligned std::uint16_t at that address.
                std::memcpy(&s, grey.bytes.data() + y * grey.rowBytes + 2 * x, sizeof s);
                // Sample 0 becomes 0 m, 32768 about 1000.02 m and 65535 the full 2000 m.
                out[static_cast<std::size_t>(y) * mapSize + x] = s * (2000.0 / 65535);
            }
        found = held.emplace(relief.name, std::move(out)).first;
    }
    return found->second;
}

// Metric counterpart of lightAt. The plan is made once outside the loop, but each iteration needs
// a new stream, because the row loop runs the stream to its end; setting the stream up is
// therefore part of the time.
void lightMetresAt(benchmark::State& state, const NamedRelief& relief, int set, double azimuth) {
    const std::vector<double>& map = heldMetres(relief);
    raylight::MetricParams p;
    p.cellSize = 30;
    p.altitude = 45;
    // Set 0 limits the rays to 400 as the grey defaults do; set 1 leaves the limit at what
    // MetricParams starts with.
    if (set == 0)
        p.rayHmax = 400;
    const raylight::MetricAzimuthPlan plan(p, AzimuthLines::fromDegrees(azimuth));
    std::vector<std::uint32_t> light(map.size());
    const auto width = static_cast<std::size_t>(mapSize);
    for (auto _ : state) {
        raylight::MetricAzimuthStream stream(plan, mapSize, mapSize);
        // The stream decides which row comes next, and a negative number ends the picture. Source
        // and target are both addressed by that y, so each row lands in its place whatever the
        // order.
        for (int y = stream.nextRow(); y >= 0; y = stream.nextRow()) {
            const std::size_t at = static_cast<std::size_t>(y) * width;
            stream.lightRow(std::span(map).subspan(at, width),
                            {std::span(light).subspan(at, width), {}, {}});
        }
        benchmark::DoNotOptimize(light.data());
        benchmark::ClobberMemory();
    }
    state.counters["ns/cell"] = benchmark::Counter(static_cast<double>(mapSize) * mapSize,
                                                   benchmark::Counter::kIsIterationInvariantRate |
                                                       benchmark::Counter::kInvert);
}

// 270 has to stay in this list: main divides by its time and prints no line for a group without
// it. Nine azimuths, three kinds of height and two parameter sets make 54 benchmarks for each
// relief.
const double azimuths[] = {270, 90, 0, 180, 300, 315, 330, 225, 123.4};

constexpr int metres = 0; // in place of the bits

// Registration and the table in main both build their names here and in azimuthName, so a time is
// found only while the two agree. A relief called X gives "X, 16-bit, defaults", or "X, metres,
// defaults" when `bits` is 0.
std::string groupName(const NamedRelief& relief, int bits, int set) {
    return std::string(relief.name) + ", " +
           (bits == metres ? std::string("metres") : std::to_string(bits) + "-bit") + ", " +
           paramNames[set];
}
std::string azimuthName(double azimuth) {
    char text[32];
    std::snprintf(text, sizeof text, "azimuth %g", azimuth);
    return text;
}

// Prints as usual and keeps each benchmark's time per iteration, for the ratios: with
// repetitions the median, which a busy neighbour on the machine moves least.
class Recording : public benchmark::ConsoleReporter {
public:
    // Keyed by the name given at registration. The values are in the benchmark's own unit, which
    // cancels out in the ratios.
    std::map<std::string, double> times;
    // A median replaces whatever a single repetition stored, and medians_ keeps a later repetition
    // from overwriting it. Without repetitions there is no median, and the plain run's time
    // stands.
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            // The full run name would also carry the "min_time" suffix that MinTime adds, and the
            // lookups in main would miss it.
            const std::string& name = run.run_name.function_name;
            if (median || (run.run_type == Run::RT_Iteration && !medians_.contains(name)))
                times[name] = run.GetAdjustedRealTime();
            if (median)
                medians_.insert(name);
        }
        ConsoleReporter::ReportRuns(runs);
    }

private:
    std::set<std::string> medians_;
};

// The azimuths of one group are registered next to each other, so that in the usual order the
// times to be divided are measured close together.
void registerAll(std::span<const NamedRelief> reliefs) {
    for (const NamedRelief& relief : reliefs)
        for (int bits : {8, 16, metres})
            for (int set = 0; set < 2; ++set)
                for (double azimuth : azimuths) {
                    const std::string name =
                        groupName(relief, bits, set) + ", " + azimuthName(azimuth);
                    benchmark::RegisterBenchmark(name.c_str(),
                                                 [=](benchmark::State& s) {
                                                     // The lambda outlives these loops, so it holds
                                                     // copies of the relief and the loop variables;
                                                     // `metres` is the value that selects the run on
                                                     // doubles.
                                                     if (bits == metres)
                                                         lightMetresAt(s, relief, set, azimuth);
                                                     else
                                                         lightAt(s, relief, bits, set, azimuth);
                                                 })
                        ->Unit(benchmark::kMillisecond)
                        ->MinTime(0.5);
                }
}

} // namespace

int main(int argc, char** argv) {
    // Taken out of the arguments before the library parses the rest.
    const bool allReliefs = raylight::bench::takeFlag(argc, argv, "--all-reliefs");
    benchmark::Initialize(&argc, argv);
    const std::span<const NamedRelief> reliefs =
        allReliefs ? std::span<const NamedRelief>(raylight::bench::allReliefs)
                   : std::span<const NamedRelief>(raylight::bench::allReliefs).first(1);
    registerAll(reliefs);
    Recording reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\ntime against azimuth 270 on the same map (the target is at most 2):\n");
    for (const NamedRelief& relief : reliefs)
        for (int bits : {8, 16, metres})
            for (int set = 0; set < 2; ++set) {
                const std::string group = groupName(relief, bits, set);
                const auto west = reporter.times.find(group + ", " + azimuthName(270));
                // A --benchmark_filter can leave out azimuth 270, and then the group has nothing
                // to divide by. Other azimuths that did not run are just missing from the line.
                if (west == reporter.times.end())
                    continue;
                std::printf("%s:", group.c_str());
                for (double azimuth : azimuths) {
                    const auto found = reporter.times.find(group + ", " + azimuthName(azimuth));
                    // If azimuth 270 took 50 ms and this one 80 ms, it prints 1.60; 270 itself
                    // shows 1.00.
                    if (found != reporter.times.end())
                        std::printf(" %g: %.2f", azimuth, found->second / west->second);
                }
                std::printf("\n");
            }
    benchmark::Shutdown();
    return 0;
}
