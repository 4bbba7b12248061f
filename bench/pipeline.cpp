// raylight-render as a user runs it, timed as whole processes side by side with gdaldem hillshade
// writing a PNG of the same map and with a copy of the output file, the floor that writing the
// same bytes costs. On every relief of bench/terrain.h, at 4097 x 4097 8-bit and 8193 x 8193
// 16-bit, the whole process against a bare one-thread decode of the same map (zlib's inflate and
// the unfilter) and against its floor (that inflate alone, and a process writing and syncing the
// light file), and at 8193 x 8193 on 1, 2, 4 and 8 threads, all in the same interleaved run.
// Then, measured once each: the light files of every relief against libspng's encoding, the output
// size against a default zlib-6 adaptive-filter encoding of the same pixels, the peak memory at
// 8193 x 8193, and a map above 2^28 samples whose statistics must equal the literal loop's on every
// row.
#include "bench/baredecode.h"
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
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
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

// `step` timed in this process, one thread.
template <typename Step> void registerInProcess(const std::string& name, Step step) {
    benchmark::RegisterBenchmark(
        name.c_str(),
        [step](benchmark::State& state) {
            for (auto _ : state) {
                const auto start = std::chrono::steady_clock::now();
                benchmark::DoNotOptimize(step());
                state.SetIterationTime(
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - start)
                        .count());
            }
        })
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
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
        for (const std::vector<std::string>& options : {std::vector<std::string>{},
                                                        {"--threads", "1"},
                                                        {"--threads", "2"},
                                                        {"--threads", "4"},
                                                        {"--threads", "8"},
                                                        {"--fast"},
                                                        {"--stats"}}) {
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

// The smallest and largest of some ratios, as the tables give them.
class Range {
public:
    void add(double value) {
        if (value <= 0)
            return;
        low_ = count_ == 0 ? value : std::min(low_, value);
        high_ = count_ == 0 ? value : std::max(high_, value);
        ++count_;
    }
    std::string text() const {
        if (count_ == 0)
            return "-";
        char buffer[48];
        std::snprintf(buffer, sizeof buffer, "%.2f-%.2f", low_, high_);
        return buffer;
    }

private:
    double low_ = 0;
    double high_ = 0;
    int count_ = 0;
};

// One relief at one size and depth: the map, made the way users' maps are (libspng's defaults,
// zlib 6 and the filter chosen per row), its bare decode and the light file at the defaults.
struct ReliefMap {
    int size;
    int bits;
    std::string relief;
    fs::path map;
    fs::path out;
    std::shared_ptr<const raylight::bench::BareDecode> bare;

    std::string group() const { return std::to_string(size) + "x" + std::to_string(bits); }
    std::string name(const std::string& what) const {
        return "decode/" + group() + "/" + relief + "/" + what;
    }
};

constexpr int scalingThreads[] = {1, 2, 4, 8};

class DecodeBench {
public:
    DecodeBench(fs::path folder, std::string render)
        : folder_(std::move(folder)), render_(std::move(render)) {}

    void prepare() {
        fs::create_directories(folder_);
        for (const auto& [size, bits] : {std::pair{4097, 8}, std::pair{8193, 16}})
            for (const raylight::bench::NamedRelief& r : raylight::bench::allReliefs) {
                ReliefMap m{size, bits, r.name, {}, {}, nullptr};
                m.map = folder_ / ("map-" + m.group() + "-" + m.relief + ".png");
                m.out = folder_ / ("light-" + m.group() + "-" + m.relief + ".png");
                writeTerrainPng(m.map.string(), Terrain(size, size, bits, r.relief));
                m.bare = std::make_shared<const raylight::bench::BareDecode>(readFile(m.map));
                mustRun({render_, m.map.string(), m.out.string()});
                maps_.push_back(std::move(m));
            }
    }

    void registerAll() const {
        const std::string timed = (folder_ / "timed.png").string();
        for (const ReliefMap& m : maps_) {
            const auto bare = m.bare;
            registerInProcess(m.name("bare-decode"), [bare] { return bare->run(); });
            // The reader's inflating stage alone, with zlib and with libdeflate, and libdeflate's
            // whole-buffer inflate followed by the unfilter, as a reader using it would run.
            registerInProcess(m.name("zlib-inflate"), [bare] { return bare->inflateOnly(); });
            registerInProcess(m.name("libdeflate-inflate"),
                              [bare] { return bare->libdeflate(false); });
            registerInProcess(m.name("libdeflate-decode"),
                              [bare] { return bare->libdeflate(true); });
            registerProcess(m.name("raylight-render"), {render_, m.map.string(), timed});
            // A new process writing the light file's bytes and syncing them, as the writer
            // must before it renames.
            registerProcess(m.name("write-output"),
                            {"dd", "if=" + m.out.string(), "of=" + (folder_ / "copy.png").string(),
                             "bs=1M", "conv=fsync", "status=none"});
            if (m.bits != 16)
                continue;
            for (const int threads : scalingThreads)
                registerProcess(
                    m.name("threads:" + std::to_string(threads)),
                    {render_, "--threads", std::to_string(threads), m.map.string(), timed});
        }
    }

    // The floor of the whole process: the one zlib stream of the map inflated on one thread,
    // which nothing can split, and a process writing and syncing the output file; beside the
    // bare decode it tells where a whole process at 0.8 of the decode is out of reach.
    void report(const Recorder& times) const {
        std::printf("\nraylight-render against a bare one-thread decode of the same map (zlib "
                    "inflate and unfilter), and the floor (zlib inflate + a process writing and "
                    "syncing the output), medians (ms):\n");
        std::printf("%-10s %-8s %12s %16s %13s %8s %8s %11s %9s %9s %9s %9s %8s\n", "map", "relief",
                    "bare decode", "raylight-render", "render/bare", "inflate", "write",
                    "floor/bare", "1 thread", "2", "4", "8", "1/8");
        std::map<std::string, Range> againstFloor;
        std::map<std::string, Range> floors;
        std::map<std::string, Range> scaling;
        for (const ReliefMap& m : maps_) {
            const double bare = times.median(runName(m.name("bare-decode")));
            const double ours = times.median(runName(m.name("raylight-render")));
            if (bare == 0 || ours == 0)
                continue; // left out by --benchmark_filter
            const double inflate = times.median(runName(m.name("zlib-inflate")));
            const double write = times.median(runName(m.name("write-output")));
            const double floor = inflate > 0 && write > 0 ? (inflate + write) / bare : 0.0;
            std::printf("%-10s %-8s %12.1f %16.1f %13.2f %8.1f %8.1f %11.2f", m.group().c_str(),
                        m.relief.c_str(), bare, ours, ours / bare, inflate, write, floor);
            againstFloor[m.group()].add(ours / bare);
            floors[m.group()].add(floor);
            std::vector<double> byThreads;
            for (const int threads : scalingThreads)
                byThreads.push_back(
                    times.median(runName(m.name("threads:" + std::to_string(threads)))));
            if (m.bits == 16 && byThreads.front() > 0 && byThreads.back() > 0) {
                for (const double t : byThreads)
                    std::printf(" %9.1f", t);
                std::printf(" %8.2f", byThreads.front() / byThreads.back());
                scaling[m.group()].add(byThreads.front() / byThreads.back());
            }
            std::printf("\n");
        }
        for (const auto& [group, range] : againstFloor)
            std::printf("%s: render/bare %s over the reliefs (goal <= 0.8)\n", group.c_str(),
                        range.text().c_str());
        for (const auto& [group, range] : floors)
            std::printf("%s: floor/bare %s over the reliefs (above 0.8: the goal cannot be met)\n",
                        group.c_str(), range.text().c_str());
        for (const auto& [group, range] : scaling)
            std::printf("%s: 1 -> 8 threads %s times faster (goal >= 3)\n", group.c_str(),
                        range.text().c_str());
    }

    // Light files of every relief against libspng's default encoding of the same pixels: at the
    // defaults, with long shadows that light whole rows, and with --fast.
    void sizes() const {
        std::printf("\nlight file size ÷ libspng's default encoding (zlib 6, adaptive filter):\n");
        std::printf("%-10s %-8s %14s %10s %12s %10s\n", "map", "relief", "bytes, defaults",
                    "defaults", "80/100/1000", "--fast");
        std::map<std::string, std::array<Range, 3>> ranges;
        const fs::path other = folder_ / "sized.png";
        for (const ReliefMap& m : maps_) {
            const auto ratio = [&](const fs::path& light) {
                return static_cast<double>(fs::file_size(light)) /
                       static_cast<double>(referenceSize(light));
            };
            const double defaults = ratio(m.out);
            mustRun({render_, "--angle", "80", "--hmax", "100", "--ray-hmax", "1000",
                     m.map.string(), other.string()});
            const double longShadows = ratio(other);
            mustRun({render_, "--fast", m.map.string(), other.string()});
            const double fast = ratio(other);
            std::printf("%-10s %-8s %14ju %10.3f %12.3f %10.3f\n", m.group().c_str(),
                        m.relief.c_str(), static_cast<std::uintmax_t>(fs::file_size(m.out)),
                        defaults, longShadows, fast);
            std::array<Range, 3>& r = ranges[m.group()];
            r[0].add(defaults);
            r[1].add(longShadows);
            r[2].add(fast);
        }
        for (const auto& [group, r] : ranges)
            std::printf("%s: defaults %s, 80/100/1000 %s, --fast %s (goals <= 1.0, <= 1.0, "
                        "<= 1.5)\n",
                        group.c_str(), r[0].text().c_str(), r[1].text().c_str(),
                        r[2].text().c_str());
        fs::remove(other);
    }

    void clean() const {
        for (const ReliefMap& m : maps_) {
            fs::remove(m.map);
            fs::remove(m.out);
        }
    }

private:
    fs::path folder_;
    std::string render_;
    std::vector<ReliefMap> maps_;
};

} // namespace

int main(int argc, char** argv) {
    const bool quick = takeFlag(argc, argv, "--quick"); // timings only
    // The reliefs at 4097 x 4097 and 8193 x 8193 alone, or without them.
    const bool reliefsOnly = takeFlag(argc, argv, "--reliefs-only");
    const bool noReliefs = takeFlag(argc, argv, "--no-reliefs");
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    try {
        const char* dir = std::getenv("RAYLIGHT_BENCH_DIR");
        const fs::path folder =
            dir != nullptr ? fs::path(dir) : fs::temp_directory_path() / "raylight-bench-pipeline";
        Bench bench(folder, RAYLIGHT_RENDER, RAYLIGHT_HEIGHTMAP);
        DecodeBench decode(folder, RAYLIGHT_RENDER);
        if (!reliefsOnly) {
            bench.prepare();
            bench.registerAll();
        }
        if (!noReliefs) {
            decode.prepare();
            decode.registerAll();
        }
        Recorder recorder;
        benchmark::RunSpecifiedBenchmarks(&recorder);
        benchmark::Shutdown();
        if (!reliefsOnly) {
            bench.report(recorder);
            bench.sizes();
        }
        if (!noReliefs) {
            decode.report(recorder);
            if (!quick)
                decode.sizes();
            decode.clean();
        }
        if (!quick && !reliefsOnly) {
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
