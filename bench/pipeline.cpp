// raylight-render as a user runs it, timed as whole processes side by side with gdaldem hillshade
// writing a PNG of the same map and with a copy of the output file, the floor that writing the
// same bytes costs. Then, measured once each: the output size against a default zlib-6
// adaptive-filter encoding of the same pixels, the peak memory at 8193 x 8193, and a map above
// 2^28 samples whose statistics must equal the literal loop's on every row.
#include "bench/foreach.h"
#include "bench/process.h"
#include "bench/recorder.h"
#include "bench/terrain.h"
#include "cli/hitstats.h"
#include "parallel/workerpool.h"
#include "tests/oracle/literal_light.h"
#include "tests/support/files.h"
#include "tests/support/png.h"
#include "tests/support/spngencode.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using raylight::bench::mustRun;
using raylight::bench::onPath;
using raylight::bench::peakMiB;
using raylight::bench::ProcessRun;
using raylight::bench::Recorder;
using raylight::bench::registerProcess;
using raylight::bench::runName;
using raylight::bench::takeFlag;
using raylight::bench::Terrain;
using raylight::test::readFile;
using raylight::test::readText;

// The size of the light picture in `png` encoded the usual way: zlib level 6 and the filter
// chosen row by row among all five, by libspng.
std::size_t referenceSize(const fs::path& png) {
    const raylight::test::DecodedPng light = raylight::test::decodePng(readFile(png));
    return raylight::test::spngEncodeRgb(light.header.width, light.header.height, light.rgb).size;
}

// The literal loop's statistics over every row of the terrain, in the program's own format.
std::string literalStatsText(const Terrain& terrain) {
    const raylight::LightingParams params;
    raylight::cli::HitStats total;
    std::mutex merge;
    raylight::parallel::WorkerPool pool;
    constexpr int rowsPerTask = 64;
    const auto tasks = static_cast<std::size_t>((terrain.height() + rowsPerTask - 1) / rowsPerTask);
    raylight::bench::forEach(pool, tasks, [&](std::size_t task) {
        raylight::cli::HitStats part;
        std::vector<std::uint8_t> row(terrain.rowBytes());
        const int first = static_cast<int>(task) * rowsPerTask;
        for (int y = first; y < std::min(terrain.height(), first + rowsPerTask); ++y) {
            terrain.row(y, row);
            const int bytes = terrain.bitsPerSample() / 8;
            const raylight::HeightMapView view{
                row.data(), terrain.width(),
                1,          static_cast<std::ptrdiff_t>(terrain.rowBytes()),
                bytes,      terrain.bitsPerSample()};
            part.addRows(raylight::oracle::literalHits(view, terrain.width(), 1, params),
                         terrain.width());
        }
        const std::lock_guard lock(merge);
        total.add(part);
    });
    std::ostringstream text;
    raylight::cli::printStats(text, total);
    return text.str();
}

// One map at one parameter set: the defaults, where only the first 400 columns can be lit, or
// long shadows that light whole rows.
struct Case {
    int size;
    std::string params; // as the tables print them
    std::vector<std::string> options;
    fs::path map;
    fs::path out;

    std::string name(const std::string& program) const {
        return "wall/" + std::to_string(size) + "/" + params + "/" + program;
    }
    std::vector<std::string> command(const std::string& render, const fs::path& out,
                                     std::vector<std::string> more = {}) const {
        std::vector<std::string> line{render};
        line.insert(line.end(), options.begin(), options.end());
        line.insert(line.end(), more.begin(), more.end());
        line.insert(line.end(), {map.string(), out.string()});
        return line;
    }
};

std::string gdaldemName(int size) {
    return "wall/" + std::to_string(size) + "/gdaldem";
}

class Bench {
public:
    Bench(fs::path folder, std::string render, std::string heightmap)
        : folder_(std::move(folder)), render_(std::move(render)), heightmap_(std::move(heightmap)),
          gdaldem_(onPath("gdaldem")) {}

    void prepare() {
        fs::create_directories(folder_);
        const fs::path small = folder_ / "map-513.png";
        fs::copy_file(heightmap_, small, fs::copy_options::overwrite_existing);
        const fs::path large = folder_ / "map-4097.png";
        writeTerrainPng(large.string(), Terrain(4097, 4097, 8));
        const std::vector<std::string> longShadows{"--angle", "80",         "--hmax",
                                                   "100",     "--ray-hmax", "1000"};
        for (const auto& [size, map] : {std::pair{513, small}, std::pair{4097, large}}) {
            cases_.push_back(
                {size, "defaults", {}, map, folder_ / ("light-" + std::to_string(size) + ".png")});
            cases_.push_back({size, "80/100/1000", longShadows, map,
                              folder_ / ("light-" + std::to_string(size) + "-long.png")});
        }
        for (const Case& c : cases_)
            mustRun(c.command(render_, c.out));
    }

    void registerAll() const {
        for (const Case& c : cases_) {
            registerProcess(c.name("raylight-render"), c.command(render_, folder_ / "timed.png"));
            registerProcess(c.name("copy-output"),
                            {"cp", c.out.string(), (folder_ / "copy.png").string()});
            if (gdaldem_ && c.options.empty())
                registerProcess(gdaldemName(c.size),
                                {"gdaldem", "hillshade", "-q", "-of", "PNG", c.map.string(),
                                 (folder_ / "gdaldem.png").string()});
        }
    }

    void report(const Recorder& times) const {
        std::printf("\nwhole-process wall time, medians (ms); angle/hmax/ray-hmax:\n");
        std::printf("%-5s %-12s %16s %10s %12s %15s %12s\n", "map", "parameters", "raylight-render",
                    "gdaldem", "copy-output", "render/gdaldem", "render/copy");
        for (const Case& c : cases_) {
            const double ours = times.median(runName(c.name("raylight-render")));
            const double peer = times.median(runName(gdaldemName(c.size)));
            const double floor = times.median(runName(c.name("copy-output")));
            if (ours == 0)
                continue; // left out by --benchmark_filter
            std::printf("%-5d %-12s %16.2f %10.2f %12.2f %15.3f %12.1f\n", c.size, c.params.c_str(),
                        ours, peer, floor, peer > 0 ? ours / peer : 0.0,
                        floor > 0 ? ours / floor : 0.0);
        }
        if (!gdaldem_)
            std::printf("gdaldem is not installed: scripts/bench installs gdal-bin\n");
        std::printf("goal: render/gdaldem <= 0.25 at both sizes\n");
    }

    void sizes() const {
        std::printf("\noutput size (bytes) against zlib 6 with adaptive filters (libspng):\n");
        std::printf("%-5s %-12s %10s %10s %7s %10s %7s\n", "map", "parameters", "default",
                    "reference", "ratio", "--fast", "ratio");
        for (const Case& c : cases_) {
            const fs::path fast = folder_ / "fast.png";
            mustRun(c.command(render_, fast, {"--fast"}));
            const double reference = static_cast<double>(referenceSize(c.out));
            const auto ours = static_cast<double>(fs::file_size(c.out));
            const auto quick = static_cast<double>(fs::file_size(fast));
            std::printf("%-5d %-12s %10.0f %10.0f %7.3f %10.0f %7.3f\n", c.size, c.params.c_str(),
                        ours, reference, ours / reference, quick, quick / reference);
        }
        std::printf("goal: default / reference <= 1.0\n");
    }

    void memory() const {
        const fs::path map = folder_ / "map-8193.png";
        writeTerrainPng(map.string(), Terrain(8193, 8193, 8));
        std::printf("\npeak resident memory at 8193 x 8193 (MiB):\n");
        for (const std::vector<std::string>& options :
             {std::vector<std::string>{}, {"--threads", "2"}, {"--fast"}, {"--stats"}}) {
            std::vector<std::string> command{render_};
            command.insert(command.end(), options.begin(), options.end());
            command.insert(command.end(), {map.string(), (folder_ / "light-8193.png").string()});
            std::string label;
            for (const std::string& o : options)
                label += o + " ";
            std::printf("  %-14s %7.1f MiB\n", label.empty() ? "defaults" : label.c_str(),
                        peakMiB(command, folder_));
        }
        std::printf("goal: <= 64 MiB\n");
        fs::remove(map);
        fs::remove(folder_ / "light-8193.png");
    }

    void huge(int side, int bits) const {
        const Terrain terrain(side, side, bits);
        const fs::path map = folder_ / "map-huge.png";
        const fs::path light = folder_ / "light-huge.png";
        const fs::path stats = folder_ / "stats-huge.txt";
        std::printf("\n%d x %d, %d bits: %.0f samples (2^28 = %d)\n", side, side, bits,
                    static_cast<double>(side) * side, 1 << 28);
        writeTerrainPng(map.string(), terrain);
        const std::vector<std::string> command{render_, "--stats", map.string(), light.string()};
        const ProcessRun run = mustRun(command, stats.string());
        const double peak = peakMiB(command, folder_, stats.string());
        std::printf("  rendered in %.2f s, peak %.1f MiB, map %.0f MiB, light %.0f MiB\n",
                    run.seconds, peak, static_cast<double>(fs::file_size(map)) / (1 << 20),
                    static_cast<double>(fs::file_size(light)) / (1 << 20));
        const bool equal = readText(stats) == literalStatsText(terrain);
        std::printf("  --stats %s the literal loop's counts over all %d rows\n",
                    equal ? "equals" : "DIFFERS FROM", side);
        fs::remove(map);
        fs::remove(light);
        fs::remove(stats);
        if (!equal)
            throw std::runtime_error(
                "the statistics of the large map differ from the literal loop");
    }

private:
    fs::path folder_;
    std::string render_;
    std::string heightmap_;
    bool gdaldem_;
    std::vector<Case> cases_;
};

} // namespace

int main(int argc, char** argv) {
    const bool quick = takeFlag(argc, argv, "--quick"); // timings only
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    try {
        const char* dir = std::getenv("RAYLIGHT_BENCH_DIR");
        const fs::path folder =
            dir != nullptr ? fs::path(dir) : fs::temp_directory_path() / "raylight-bench-pipeline";
        Bench bench(folder, RAYLIGHT_RENDER, RAYLIGHT_HEIGHTMAP);
        bench.prepare();
        bench.registerAll();
        Recorder recorder;
        benchmark::RunSpecifiedBenchmarks(&recorder);
        benchmark::Shutdown();
        bench.report(recorder);
        bench.sizes();
        if (!quick) {
            bench.memory();
            bench.huge(20000, 8);
        }
        fs::remove_all(folder);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "raylight_pipeline_bench: %s\n", e.what());
        return 1;
    }
    return 0;
}
