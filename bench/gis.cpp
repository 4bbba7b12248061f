// raylight-render on a GIS map as a user runs it: an 8193 x 8193 Float32 GeoTIFF (tiled, DEFLATE)
// of heights in metres, lit into a GeoTIFF and into a PNG, timed as whole processes side by side
// with gdaldem hillshade writing the same formats and with a copy of our output, the floor that
// writing the same bytes costs. Then the peak memory of each, once.
#include "bench/process.h"
#include "bench/recorder.h"
#include "bench/terrain.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using raylight::bench::MetreRelief;
using raylight::bench::mustRun;
using raylight::bench::onPath;
using raylight::bench::peakMiB;
using raylight::bench::Recorder;
using raylight::bench::registerProcess;
using raylight::bench::runName;
using raylight::bench::takeFlag;

// Edge of the square map in samples. As Float32 it comes to 8193 * 8193 * 4 = 268,500,996 bytes,
// about 256 MiB.
constexpr int mapSize = 8193;

// The family serves as the map's name in benchmark names and in the report's first column, so it
// has to be the same at registration and at look-up.
struct Map {
    std::string family;
    fs::path path;
};

// The relief as raw floats described by a VRT, which gdal_translate turns into the GeoTIFF a
// user would have: UTM zone 33 north, 30 m cells, 256 x 256 tiles, DEFLATE.
void writeMap(const fs::path& folder, const Map& map, MetreRelief::Family family) {
    const MetreRelief relief(mapSize, mapSize, family);
    const fs::path raw = folder / "relief.raw";
    const fs::path vrt = folder / "relief.vrt";
    {
        // One row is held at a time, 8193 floats or 32,772 bytes, instead of the whole relief. The
        // enclosing scope closes the stream before gdal_translate opens the raw file.
        std::ofstream out(raw, std::ios::binary);
        std::vector<float> row(static_cast<std::size_t>(mapSize));
        for (int y = 0; y < mapSize; ++y) {
            relief.row(y, row);
            out.write(reinterpret_cast<const char*>(row.data()),
                      static_cast<std::streamsize>(row.size() * sizeof(float)));
        }
        // A stream's error state sticks, so this one test after the loop covers a failed open, a
        // failed write of any row and a failed final flush.
        if (!out.flush())
            throw std::runtime_error("cannot write " + raw.string());
    }
    // The layout has to match the loop above: 4 bytes a sample, 4 * 8193 = 32,772 bytes a line, no
    // header. The floats were written in the machine's own byte order, so LSB holds on a
    // little-endian machine. The stream is a temporary, closed at the end of this statement and so
    // before gdal_translate reads the VRT.
    std::ofstream(vrt) << "<VRTDataset rasterXSize=\"" << mapSize << "\" rasterYSize=\"" << mapSize
                       << "\">\n  <SRS>EPSG:32633</SRS>\n"
                       << "  <GeoTransform>500000, 30, 0, 5000000, 0, -30</GeoTransform>\n"
                       << "  <VRTRasterBand dataType=\"Float32\" band=\"1\" "
                          "subClass=\"VRTRawRasterBand\">\n"
                       << "    <SourceFilename relativetoVRT=\"1\">relief.raw</SourceFilename>\n"
                       << "    <ImageOffset>0</ImageOffset><PixelOffset>4</PixelOffset>"
                       << "<LineOffset>" << 4 * mapSize << "</LineOffset>\n"
                       << "    <ByteOrder>LSB</ByteOrder>\n  </VRTRasterBand>\n</VRTDataset>\n";
    mustRun({"gdal_translate", "-q", "-co", "TILED=YES", "-co", "BLOCKXSIZE=256", "-co",
             "BLOCKYSIZE=256", "-co", "COMPRESS=DEFLATE", "-co", "NUM_THREADS=ALL_CPUS",
             vrt.string(), map.path.string()});
    // Each family uses the same two scratch names. Removing them here keeps at most one raw relief
    // in the folder at a time.
    fs::remove(raw);
    fs::remove(vrt);
}

// What is timed on one map: each of ours against the peer writing the same format.
struct Pair {
    // Either "tif" or "png": a part of the benchmark's name, the report's second column and a file
    // extension.
    std::string format;
    // A command line with the program first and the output path last. Other methods rely on both
    // places: registerAll() replaces the last element and memory() inserts an option after the
    // first.
    std::vector<std::string> ours;
    std::vector<std::string> peer;
    std::vector<std::string> floor;
};

// Works in a fixed order: prepare() fills maps_, registerAll() registers one benchmark per
// command, and report() looks up the times once they have run. With maps_ empty, registerAll()
// would register nothing and memory() would take the front of an empty vector, so prepare() comes
// first.
class Bench {
public:
    Bench(fs::path folder, std::string render)
        : folder_(std::move(folder)), render_(std::move(render)) {}

    void prepare() {
        // Checked before the folder is made, so a missing tool stops the run before any large file
        // is written.
        if (!onPath("gdaldem") || !onPath("gdal_translate"))
            throw std::runtime_error("gdaldem and gdal_translate are needed: scripts/bench-gis "
                                     "installs gdal-bin");
        fs::create_directories(folder_);
        for (const auto& [name, family] : {std::pair{"hills", MetreRelief::Family::Hills},
                                           std::pair{"ridges", MetreRelief::Family::Ridges},
                                           std::pair{"rough", MetreRelief::Family::Rough}}) {
            // The name gives both the file and the family: "hills" becomes hills.tif in the folder
            // and the middle part of names such as gis/hills/tif/gdaldem.
            Map map{name, folder_ / (std::string(name) + ".tif")};
            writeMap(folder_, map, family);
            maps_.push_back(map);
        }
    }

    // Only builds command lines and runs nothing. registerAll(), report() and memory() each call
    // it afresh, which keeps them agreed on the formats and their order.
    std::vector<Pair> pairs(const Map& map) const {
        const std::string in = map.path.string();
        const auto out = [&](const std::string& name) { return (folder_ / name).string(); };
        // Puts the options before the two paths and the output last, for example: render_,
        // --altitude, 30, hills.tif, ours.png.
        const auto ours = [&](const std::string& to, std::vector<std::string> more = {}) {
            std::vector<std::string> line{render_};
            line.insert(line.end(), more.begin(), more.end());
            line.insert(line.end(), {"--altitude", "30", in, to});
            return line;
        };
        return {
            {"tif",
             ours(out("ours.tif")),
             {"gdaldem", "hillshade", "-q", "-co", "TILED=YES", "-co", "COMPRESS=DEFLATE", "-co",
              "NUM_THREADS=ALL_CPUS", in, out("peer.tif")},
             {"cp", out("kept.tif"), out("copy.tif")}},
            {"png",
             ours(out("ours.png")),
             {"gdaldem", "hillshade", "-q", "-of", "PNG", in, out("peer.png")},
             {"cp", out("kept.png"), out("copy.png")}},
        };
    }

    // Three maps, two formats and three commands make 18 benchmarks. It also runs the renderer
    // once per map and format, six runs in all, before any timing starts and whatever the filter
    // selects.
    void registerAll() const {
        for (const Map& map : maps_)
            for (const Pair& pair : pairs(map)) {
                // The floor copies our own output of this map.
                std::vector<std::string> keep = pair.ours;
                keep.back() = (folder_ / ("kept." + pair.format)).string();
                mustRun(keep);
                const std::string base = "gis/" + map.family + "/" + pair.format + "/";
                registerProcess(base + "raylight-render", pair.ours);
                registerProcess(base + "gdaldem", pair.peer);
                registerProcess(base + "copy-output", pair.floor);
            }
    }

    void report(const Recorder& times) const {
        std::printf("\nwhole-process wall time at %d x %d, medians (ms):\n", mapSize, mapSize);
        std::printf("%-7s %-4s %16s %10s %12s %15s %12s\n", "map", "out", "raylight-render",
                    "gdaldem", "copy-output", "render/gdaldem", "render/copy");
        for (const Map& map : maps_)
            for (const Pair& pair : pairs(map)) {
                // Must be spelled as in registerAll(), since the medians are found by name.
                const std::string base = "gis/" + map.family + "/" + pair.format + "/";
                const double ours = times.median(runName(base + "raylight-render"));
                const double peer = times.median(runName(base + "gdaldem"));
                const double floor = times.median(runName(base + "copy-output"));
                if (ours == 0)
                    continue; // left out by --benchmark_filter
                // A peer or floor that was filtered out has a time of 0, and its ratio is printed
                // as 0 instead of being divided by zero. With 400 ms for ours and 1000 ms for
                // gdaldem the ratio reads 0.400.
                std::printf("%-7s %-4s %16.0f %10.0f %12.0f %15.3f %12.1f\n", map.family.c_str(),
                            pair.format.c_str(), ours, peer, floor, peer > 0 ? ours / peer : 0.0,
                            floor > 0 ? ours / floor : 0.0);
            }
        // The goal is only printed for the reader; no figure is compared with it and the exit code
        // does not depend on it.
        std::printf("goal: render/gdaldem <= 0.5 for both formats\n");
    }

    void memory() const {
        std::printf("\npeak resident memory at %d x %d (MiB):\n", mapSize, mapSize);
        // Only the first map, hills, is measured: three commands for each of two formats.
        const Map& map = maps_.front();
        for (const Pair& pair : pairs(map)) {
            std::vector<std::string> stats = pair.ours;
            // Goes right after the program name, so the two paths stay at the end of the line.
            stats.insert(stats.begin() + 1, "--stats");
            std::printf("  %-4s raylight-render %7.1f   with --stats %7.1f   gdaldem %7.1f\n",
                        pair.format.c_str(), peakMiB(pair.ours, folder_),
                        peakMiB(stats, folder_, (folder_ / "stats.txt").string()),
                        peakMiB(pair.peer, folder_));
        }
        std::printf("goal: raylight-render <= 128 MiB\n");
    }

private:
    fs::path folder_;
    std::string render_;
    std::vector<Map> maps_;
};

} // namespace

int main(int argc, char** argv) {
    // Our own flags are taken out before the library parses argv, because
    // ReportUnrecognizedArguments below would otherwise refuse them and end the run.
    const bool quick = takeFlag(argc, argv, "--quick"); // timings only
    // The maps stay in the folder, to profile a single run on them.
    const bool keepMaps = takeFlag(argc, argv, "--keep-maps");
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    // An exception from any step becomes one message and exit code 1. The clean-up is the last
    // step inside the block, so after a failure the folder stays as it was.
    try {
        const char* dir = std::getenv("RAYLIGHT_BENCH_DIR");
        const fs::path folder =
            dir != nullptr ? fs::path(dir) : fs::temp_directory_path() / "raylight-bench-gis";
        Bench bench(folder, RAYLIGHT_RENDER);
        bench.prepare();
        bench.registerAll();
        // Passed to the library as its reporter, and read by report() afterwards, so it has to
        // outlive the run.
        Recorder recorder;
        benchmark::RunSpecifiedBenchmarks(&recorder);
        benchmark::Shutdown();
        bench.report(recorder);
        if (!quick)
            bench.memory();
        if (keepMaps)
            std::printf("\nmaps kept in %s\n", folder.string().c_str());
        else
            fs::remove_all(folder);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "raylight_gis_bench: %s\n", e.what());
        return 1;
    }
    return 0;
}
