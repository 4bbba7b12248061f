// raylight-render's lighting alone, on one thread, on a map that the Python benchmark hands over
// as raw samples: the row plan (or the metres plan) called block after block of rows, into one
// block's light words, as the command line calls it. scripts/bench-python sets it against
// raylight.light on the same array.
//
//   raylight_lighting_bench --map=FILE --width=W --height=H --type=u8|u16|f32
//       [--ombre=N --angle=DEG --ray-hmax=H --hmax=H | --cell-size=M --altitude=DEG]
//       [benchmark flags]
// prints the best time of the repetitions last, as "lighting: <ms> ms".
#include "bench/recorder.h"
#include "lighting/metric.h"
#include "lighting/plan.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <map>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using namespace raylight;

// Our own flags, taken out of argv before the library reads the rest.
std::map<std::string, std::string> takeFlags(int& argc, char** argv) {
    std::map<std::string, std::string> flags;
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const auto eq = arg.find('=');
        if (arg.rfind("--", 0) == 0 && arg.rfind("--benchmark", 0) != 0 && eq != std::string::npos)
            flags[arg.substr(2, eq - 2)] = arg.substr(eq + 1);
        else
            argv[kept++] = argv[i];
    }
    argc = kept;
    return flags;
}

double number(const std::map<std::string, std::string>& flags, const std::string& name,
              double fallback) {
    const auto it = flags.find(name);
    return it == flags.end() ? fallback : std::stod(it->second);
}

std::vector<std::uint8_t> readFile(const std::string& path, std::size_t bytes) {
    std::ifstream in(path, std::ios::binary);
    std::vector<std::uint8_t> data(bytes);
    if (!in.read(reinterpret_cast<char*>(data.data()), static_cast<std::streamsize>(bytes)))
        throw std::runtime_error("cannot read " + std::to_string(bytes) + " bytes from " + path);
    return data;
}

// The command line's block: 24 MiB of heights as doubles, at most a row of 256-row tiles.
int blockRowsFor(int width, int height) {
    const std::size_t byBytes = (std::size_t{24} << 20) / (sizeof(double) * std::size_t(width));
    return static_cast<int>(
        std::min<std::size_t>(std::clamp<std::size_t>(byBytes, 1, 256), std::size_t(height)));
}

struct Map {
    int width;
    int height;
    int bytesPerSample; // 1, 2, or 4 for float
    std::vector<std::uint8_t> samples;
    std::vector<double> heights; // float maps, as the reader hands them over
};

void registerGrey(const Map& map, const LightingParams& params) {
    const LightingPlan plan(params, 8 * map.bytesPerSample);
    benchmark::RegisterBenchmark("lighting", [&map, plan](benchmark::State& state) {
        const int blockRows = blockRowsFor(map.width, map.height);
        const auto stride = static_cast<std::ptrdiff_t>(map.width) * map.bytesPerSample;
        std::vector<std::uint32_t> light(static_cast<std::size_t>(map.width) * blockRows);
        for (auto _ : state) {
            for (int y0 = 0; y0 < map.height; y0 += blockRows) {
                const int rows = std::min(blockRows, map.height - y0);
                const HeightMapView view{map.samples.data() + y0 * stride,
                                         map.width,
                                         rows,
                                         stride,
                                         map.bytesPerSample,
                                         8 * map.bytesPerSample};
                plan.light(view, {reinterpret_cast<std::uint8_t*>(light.data()), map.width, rows,
                                  static_cast<std::ptrdiff_t>(map.width) * 4});
                benchmark::DoNotOptimize(light.data());
                benchmark::ClobberMemory();
            }
        }
    })->Unit(benchmark::kMillisecond);
}

void registerMetres(const Map& map, const MetricParams& params) {
    const MetricPlan plan(params);
    benchmark::RegisterBenchmark("lighting", [&map, plan](benchmark::State& state) {
        const int blockRows = blockRowsFor(map.width, map.height);
        const auto width = static_cast<std::size_t>(map.width);
        std::vector<std::uint32_t> light(width * blockRows);
        for (auto _ : state) {
            for (int y0 = 0; y0 < map.height; y0 += blockRows) {
                const int rows = std::min(blockRows, map.height - y0);
                for (int r = 0; r < rows; ++r)
                    plan.lightRow(std::span(map.heights).subspan((y0 + r) * width, width),
                                  {std::span(light).subspan(r * width, width), {}, {}});
                benchmark::DoNotOptimize(light.data());
                benchmark::ClobberMemory();
            }
        }
    })->Unit(benchmark::kMillisecond);
}

} // namespace

int main(int argc, char** argv) {
    const std::map<std::string, std::string> flags = takeFlags(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (!flags.count("map") || !flags.count("width") || !flags.count("height") ||
        !flags.count("type")) {
        std::fprintf(stderr, "usage: raylight_lighting_bench --map=FILE --width=W --height=H "
                             "--type=u8|u16|f32 [options]\n");
        return 2;
    }
    const std::string type = flags.at("type");
    Map map{std::stoi(flags.at("width")),
            std::stoi(flags.at("height")),
            type == "u8"    ? 1
            : type == "u16" ? 2
                            : 4,
            {},
            {}};
    const std::size_t cells = std::size_t(map.width) * std::size_t(map.height);
    map.samples = readFile(flags.at("map"), cells * map.bytesPerSample);
    if (type == "f32") {
        map.heights.resize(cells);
        const auto* floats = reinterpret_cast<const float*>(map.samples.data());
        std::copy(floats, floats + cells, map.heights.begin());
        MetricParams params;
        params.cellSize = number(flags, "cell-size", 1);
        params.altitude = number(flags, "altitude", 45);
        // The lowest valid height, which the command line's first pass finds.
        double lowest = std::numeric_limits<double>::infinity();
        for (const double h : map.heights)
            if (!std::isnan(h))
                lowest = std::min(lowest, h);
        params.base = std::isinf(lowest) ? 0 : lowest;
        registerMetres(map, params);
    } else {
        LightingParams params;
        params.Ombre = static_cast<std::int32_t>(number(flags, "ombre", params.Ombre));
        params.RayAngle = nearestFloat(number(flags, "angle", params.RayAngle));
        params.RayHmax = nearestFloat(number(flags, "ray-hmax", params.RayHmax));
        params.Hmax = nearestFloat(number(flags, "hmax", params.Hmax));
        registerGrey(map, params);
    }
    raylight::bench::Recorder recorder;
    benchmark::RunSpecifiedBenchmarks(&recorder);
    benchmark::Shutdown();
    std::printf("lighting: %.3f ms\n", recorder.best("lighting"));
    return 0;
}
