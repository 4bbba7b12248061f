/*
 * Measures how long several encoders take to write the same lit pictures as PNG files, and how
 * large the files get. Constructing EncodeBenchmarks lights the pictures and registers five
 * benchmarks for each; every one of them notes its file's size in bytes_ when it runs. printRatios
 * comes after the runs and joins those sizes with the times its caller supplies, both looked up by
 * name. The registered functions point into the object, so it must stay alive and in place until
 * the benchmarks have finished.
 */
#include "bench/encode.h"

#include "bench/terrain.h"
#include "imageio/pngwrite.h"
#include "lighting/lighting.h"
#include "parallel/workerpool.h"
#include "tests/support/spngencode.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <unistd.h>
#include <vector>

namespace raylight::bench {
namespace {

namespace fs = std::filesystem;
using test::EncodedPng;
using test::spngEncodeRgb;

using Picture = EncodeBenchmarks::Picture;

// Borrows the picture's bytes, so the picture must outlive the view. Rows follow each other
// without padding, four bytes a pixel.
ConstLightRasterView viewOf(const Picture& picture) {
    return {picture.bgra.data(), picture.width, picture.height,
            static_cast<std::ptrdiff_t>(picture.width) * 4};
}

// Lights the map once and keeps the result in two layouts: BGRA for our encoder, and RGB for the
// peer and the floor, whose times therefore include no conversion.
Picture lit(std::string label, const HeightMapView& map, const LightingParams& params) {
    Picture picture{std::move(label), map.width, map.height, {}, {}};
    picture.bgra.resize(static_cast<std::size_t>(map.width) * map.height * 4);
    ComputeLight(
        map,
        {picture.bgra.data(), map.width, map.height, static_cast<std::ptrdiff_t>(map.width) * 4},
        params);
    // Three of every four bytes remain: 513 x 513 pixels take 1,052,676 bytes as BGRA and 789,507
    // as RGB.
    picture.rgb.reserve(picture.bgra.size() / 4 * 3);
    // Blue comes first in memory, so the bytes are taken in reverse, and the fourth is dropped.
    for (std::size_t i = 0; i < picture.bgra.size(); i += 4)
        picture.rgb.insert(picture.rgb.end(),
                           {picture.bgra[i + 2], picture.bgra[i + 1], picture.bgra[i]});
    return picture;
}

// The numbers in a label are the second, fourth and third parameters, in that order: "80-100-1000"
// stands for {127, 80, 1000, 100}.
std::vector<Picture> pictures(const HeightMapView& embedded) {
    std::vector<Picture> out;
    out.push_back(lit("513/defaults", embedded, {}));
    out.push_back(lit("513/80-100-1000", embedded, {127, 80.0f, 1000.0f, 100.0f}));
    const Terrain terrain(2049, 2049, 8);
    // Needed only while lit() runs; the pictures keep the light and no pointer to these heights.
    std::vector<std::uint8_t> samples(terrain.rowBytes() * terrain.height());
    for (int y = 0; y < terrain.height(); ++y)
        terrain.row(y, std::span(samples).subspan(terrain.rowBytes() * y, terrain.rowBytes()));
    const HeightMapView relief{samples.data(),
                               terrain.width(),
                               terrain.height(),
                               static_cast<std::ptrdiff_t>(terrain.rowBytes()),
                               1,
                               8};
    out.push_back(lit("2049/defaults", relief, {}));
    out.push_back(lit("2049/30-255-10000", relief, {0, 30.0f, 10000.0f, 255.0f}));
    return out;
}

// Files go to memory where the system offers it, so that the disk does not time itself.
fs::path outputFolder() {
    const fs::path shm = "/dev/shm";
    return fs::is_directory(shm) ? shm : fs::temp_directory_path();
}

// Writes the file in a single call and counts a short write as a failure. The fsync belongs to the
// measured time, and the descriptor is closed before either result can throw.
void writeWhole(const std::string& path, const void* data, std::size_t size) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        throw std::runtime_error("cannot create " + path);
    const bool written = ::write(fd, data, size) == static_cast<ssize_t>(size);
    const bool synced = ::fsync(fd) == 0;
    ::close(fd);
    if (!written || !synced)
        throw std::runtime_error("cannot write " + path);
}

// libspng with nothing set but the header: its default level, strategy and filter choice.
void peerEncode(const Picture& picture, const std::string& path) {
    const EncodedPng png = spngEncodeRgb(static_cast<std::uint32_t>(picture.width),
                                         static_cast<std::uint32_t>(picture.height), picture.rgb);
    writeWhole(path, png.data.get(), png.size);
}

// The least any encoder does: every row laid out as the stream holds it (a filter byte, then
// R G B) and written out, with nothing compressed or checked.
void floorEncode(const Picture& picture, const std::string& path) {
    // At 513 pixels a row takes 1 + 3 x 513 = 1540 bytes. The source rows have no filter byte,
    // hence the step of rowBytes - 1 when reading them.
    const std::size_t rowBytes = static_cast<std::size_t>(picture.width) * 3 + 1;
    std::vector<std::uint8_t> rows(rowBytes * picture.height);
    for (int y = 0; y < picture.height; ++y) {
        std::uint8_t* out = rows.data() + rowBytes * y;
        // Filter type 0 leaves the samples as they are.
        out[0] = 0;
        std::memcpy(out + 1, picture.rgb.data() + (rowBytes - 1) * y, rowBytes - 1);
    }
    writeWhole(path, rows.data(), rows.size());
}

std::string nameOf(const std::string& label, const char* what) {
    return "png/" + label + "/" + what;
}

// Timed by the wall clock, since the work runs on other threads than the benchmark's; the
// library then names the runs with this suffix.
std::string runName(const std::string& label, const char* what) {
    // For example "png/513/defaults/ours/real_time". Times are looked up under this name, but
    // sizes under nameOf's, without the suffix.
    return nameOf(label, what) + "/real_time";
}

} // namespace

// Registers one encoder under `name`. The lambda runs long after this call returns, so it holds
// its own copies of the name and the encoder; `this` is there for bytes_.
void EncodeBenchmarks::add(const std::string& name,
                           std::function<void(const std::string&)> encode) {
    benchmark::RegisterBenchmark(name.c_str(),
                                 [this, name, encode](benchmark::State& state) {
                                     // The process number keeps two benchmark programs running at
                                     // once from writing to the same file. The iterations all
                                     // overwrite that one path.
                                     const std::string path =
                                         (outputFolder() /
                                          ("raylight-bench-" + std::to_string(::getpid()) + ".png"))
                                             .string();
                                     for (auto _ : state)
                                         encode(path);
                                     // Read after the timed loop, from the file that the last
                                     // iteration left, and before that file is removed.
                                     bytes_[name] = fs::file_size(path);
                                     state.counters["bytes"] = static_cast<double>(bytes_[name]);
                                     fs::remove(path);
                                 })
        ->Unit(benchmark::kMicrosecond)
        ->UseRealTime();
}

EncodeBenchmarks::EncodeBenchmarks(const HeightMapView& embeddedMap)
    : pictures_(pictures(embeddedMap)) {
    for (const Picture& picture : pictures_) {
        // The lambdas copy this pointer, which stays good because pictures_ is filled before the
        // loop and must not change size afterwards.
        const Picture* p = &picture;
        add(nameOf(p->label, "ours"),
            [p](const std::string& path) { imageio::writeLightPng(path, viewOf(*p)); });
        add(nameOf(p->label, "ours-1-thread"), [p](const std::string& path) {
            imageio::writeLightPng(path, viewOf(*p), {.threads = 1});
        });
        add(nameOf(p->label, "fast"), [p](const std::string& path) {
            imageio::writeLightPng(path, viewOf(*p), {.fast = true});
        });
        add(nameOf(p->label, "peer"), [p](const std::string& path) { peerEncode(*p, path); });
        add(nameOf(p->label, "floor"), [p](const std::string& path) { floorEncode(*p, path); });
    }
}

// `micros` gives the time of a run in microseconds and has to return 0 for a name that did not
// run. Sizes follow the same rule: a name missing from bytes_ counts as 0.
void EncodeBenchmarks::printRatios(const std::function<double(const std::string&)>& micros) const {
    const auto size = [this](const std::string& name) {
        const auto it = bytes_.find(name);
        return it == bytes_.end() ? 0.0 : static_cast<double>(it->second);
    };
    std::printf("\nPNG encoding on %d threads; peer: libspng's defaults (zlib 6, a filter per "
                "row); floor: the rows laid out and written uncompressed\n",
                parallel::availableCpus());
    std::printf("%-18s %8s %8s %8s %9s %10s %11s %9s %10s %10s\n", "picture", "ours ms", "peer ms",
                "floor ms", "ours/peer", "ours/floor", "1 thr/peer", "size/peer", "fast/peer",
                "fast size");
    // Stays 0 if no picture has a full set of results, and then the closing verdict is left out.
    double worstSize = 0;
    for (const Picture& picture : pictures_) {
        const std::string& label = picture.label;
        const double ours = micros(runName(label, "ours")), peer = micros(runName(label, "peer")),
                     floor = micros(runName(label, "floor")),
                     single = micros(runName(label, "ours-1-thread")),
                     fast = micros(runName(label, "fast"));
        const double peerBytes = size(nameOf(label, "peer"));
        // One missing run drops the whole line, which also keeps the divisions below away from
        // zero.
        if (ours == 0 || peer == 0 || floor == 0 || single == 0 || fast == 0 || peerBytes == 0)
            continue; // left out by --benchmark_filter
        const double sizeRatio = size(nameOf(label, "ours")) / peerBytes;
        // The target applies to the worst picture and not to the average: sizes of 0.95 and 1.02
        // against the peer give 1.020 and "MISSED".
        worstSize = std::max(worstSize, sizeRatio);
        // Times are divided by 1000 to print milliseconds; the ratios need no unit. Below 1, a
        // ratio to the peer means faster or smaller than libspng.
        std::printf("%-18s %8.2f %8.2f %8.2f %9.3f %10.2f %11.3f %9.3f %10.3f %10.3f\n",
                    label.c_str(), ours / 1000, peer / 1000, floor / 1000, ours / peer,
                    ours / floor, single / peer, sizeRatio, fast / peer,
                    size(nameOf(label, "fast")) / peerBytes);
    }
    if (worstSize > 0)
        std::printf("largest size/peer: %.3f (target <= 1): %s\n", worstSize,
                    worstSize <= 1 ? "met" : "MISSED");
}

} // namespace raylight::bench
