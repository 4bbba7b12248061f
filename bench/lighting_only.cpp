// raylight-render's lighting alone, on a map that the Python benchmark hands over as raw
// samples: the row plan (or the metres plan) called block after block of rows, into each
// block's light words, as the command line calls it, on --threads threads that take the blocks
// in turn (a pool made once, as the command line's is). A second benchmark turns each block into
// the R, G, B rows the writer compresses as well, with the module's vector conversion, which is
// no slower than the writer's own: what heights to RGB pixels cost the command line at least.
// scripts/bench-python sets both against raylight.light on the same array.
//
//   raylight_lighting_bench --map=FILE --width=W --height=H --type=u8|u16|f32
//       [--ombre=N --angle=DEG --ray-hmax=H --hmax=H | --cell-size=M --altitude=DEG]
//       [--threads=N] [benchmark flags]
// prints the best time of the repetitions last, as "lighting: <ms> ms" and
// "lighting and rgb: <ms> ms".
#include "bench/recorder.h"
#include "lighting/metric.h"
#include "lighting/plan.h"
#include "lighting/rgb.h"
#include "parallel/workerpool.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <future>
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

// The GIS path's block: 24 MiB of heights as doubles, at most a row of 256-row tiles.
int metresBlockRows(int width, int height) {
    const std::size_t byBytes = (std::size_t{24} << 20) / (sizeof(double) * std::size_t(width));
    return static_cast<int>(
        std::min<std::size_t>(std::clamp<std::size_t>(byBytes, 1, 256), std::size_t(height)));
}

// The PNG path's block: 256 KiB of light words.
int greyBlockRows(int width, int height) {
    return std::clamp(static_cast<int>((std::size_t{256} << 10) / (4 * std::size_t(width))), 1,
                      height);
}

struct Map {
    int width;
    int height;
    int bytesPerSample; // 1, 2, or 4 for float
    std::vector<std::uint8_t> samples;
    std::vector<double> heights; // float maps, as the reader hands them over
};

// A block's light words, and its rows as the writer lays them out: a filter byte, then R, G, B.
struct Block {
    std::vector<std::uint32_t> light;
    std::vector<std::uint8_t> rgb;
};

// Blocks of rows lit on the pool's threads, each taking the next block until none is left; with
// `rgb`, each block's light turned into the writer's rows too.
class BlockRun {
public:
    BlockRun(const Map& map, int blockRows, int threads)
        : map_(map), blockRows_(blockRows), pool_(threads),
          blocks_(static_cast<std::size_t>(pool_.size())) {
        const auto width = static_cast<std::size_t>(map.width);
        for (Block& b : blocks_) {
            b.light.resize(width * blockRows);
            b.rgb.resize((3 * width + 1) * blockRows);
        }
    }

    // light(block, first row, rows) for every block of the map.
    void run(const std::function<void(Block&, int, int)>& light, bool rgb) {
        const int count = (map_.height + blockRows_ - 1) / blockRows_;
        std::atomic<int> next{0};
        const auto work = [&](Block& block) {
            for (int b = next++; b < count; b = next++) {
                const int y0 = b * blockRows_;
                const int rows = std::min(blockRows_, map_.height - y0);
                light(block, y0, rows);
                if (rgb)
                    toRgb(block, rows);
                benchmark::DoNotOptimize(block.light.data());
                benchmark::DoNotOptimize(block.rgb.data());
                benchmark::ClobberMemory();
            }
        };
        std::vector<std::future<void>> done;
        for (Block& block : blocks_)
            done.push_back(pool_.submit([&work, &block] { work(block); }));
        for (auto& d : done)
            d.get();
    }

private:
    void toRgb(Block& block, int rows) const {
        const auto width = static_cast<std::size_t>(map_.width);
        for (int r = 0; r < rows; ++r) {
            std::uint8_t* row = block.rgb.data() + (3 * width + 1) * r;
            row[0] = 0;
            pixels_.write(std::span(block.light).subspan(width * r, width), map_.width, 0, row + 1);
        }
    }

    const Map& map_;
    int blockRows_;
    parallel::WorkerPool pool_;
    std::vector<Block> blocks_;
    PixelRows pixels_{3, false};
};

// "lighting" and "lighting and rgb" for one way of lighting a block.
void registerBoth(const Map& map, int blockRows, int threads,
                  std::function<void(Block&, int, int)> light) {
    for (const bool rgb : {false, true})
        benchmark::RegisterBenchmark(
            rgb ? "lighting and rgb" : "lighting",
            [&map, blockRows, threads, light, rgb](benchmark::State& state) {
                BlockRun blocks(map, blockRows, threads);
                for (auto _ : state)
                    blocks.run(light, rgb);
            })
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
}

void registerGrey(const Map& map, const LightingParams& params, int threads) {
    const LightingPlan plan(params, 8 * map.bytesPerSample);
    registerBoth(
        map, greyBlockRows(map.width, map.height), threads,
        [&map, plan](Block& block, int y0, int rows) {
            const auto stride = static_cast<std::ptrdiff_t>(map.width) * map.bytesPerSample;
            const HeightMapView view{map.samples.data() + y0 * stride,
                                     map.width,
                                     rows,
                                     stride,
                                     map.bytesPerSample,
                                     8 * map.bytesPerSample};
            plan.light(view, {reinterpret_cast<std::uint8_t*>(block.light.data()), map.width, rows,
                              static_cast<std::ptrdiff_t>(map.width) * 4});
        });
}

void registerMetres(const Map& map, const MetricParams& params, int threads) {
    const MetricPlan plan(params);
    registerBoth(map, metresBlockRows(map.width, map.height), threads,
                 [&map, plan](Block& block, int y0, int rows) {
                     const auto width = static_cast<std::size_t>(map.width);
                     for (int r = 0; r < rows; ++r)
                         plan.lightRow(std::span(map.heights).subspan((y0 + r) * width, width),
                                       {std::span(block.light).subspan(r * width, width), {}, {}});
                 });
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
    const int threads = static_cast<int>(number(flags, "threads", 1));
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
        registerMetres(map, params, threads);
    } else {
        LightingParams params;
        params.Ombre = static_cast<std::int32_t>(number(flags, "ombre", params.Ombre));
        params.RayAngle = nearestFloat(number(flags, "angle", params.RayAngle));
        params.RayHmax = nearestFloat(number(flags, "ray-hmax", params.RayHmax));
        params.Hmax = nearestFloat(number(flags, "hmax", params.Hmax));
        registerGrey(map, params, threads);
    }
    raylight::bench::Recorder recorder;
    benchmark::RunSpecifiedBenchmarks(&recorder);
    benchmark::Shutdown();
    std::printf("lighting: %.3f ms\n", recorder.best("lighting/real_time"));
    std::printf("lighting and rgb: %.3f ms\n", recorder.best("lighting and rgb/real_time"));
    return 0;
}
