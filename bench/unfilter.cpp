/*
 * Measures how fast PNG filters are undone, and prints a table comparing the code paths with a
 * plain copy. Registration filters a synthetic terrain once per depth and type, and the benchmarks
 * for that pair share the result through a shared pointer. The table finds its times again by
 * rebuilding the same names with benchName, so registering and printing must agree on them.
 * Printing makes sense only after the benchmarks have run.
 */
#include "bench/unfilter.h"

#include "bench/terrain.h"
#include "imageio/paeth.h"
#include "imageio/pngunfilter.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

namespace raylight::bench {
namespace {

using imageio::UnfilterPath;

constexpr int rowWidth = 4097;
constexpr int rowCount = 64;
// Indexed by PNG's filter type number, so the order must stay.
constexpr const char* typeNames[] = {"none", "sub", "up", "average", "paeth"};

// These strings become part of the benchmark names, and printUnfilterRatios spells them out again;
// a path named differently here would show there as not run.
const char* pathName(UnfilterPath path) {
    switch (path) {
    case UnfilterPath::Scalar:
        return "scalar";
    case UnfilterPath::Sse2:
        return "sse2";
    case UnfilterPath::Avx2:
        return "avx2";
    }
    return "unknown";
}

// Rows as a PNG file stores them (16-bit samples big-endian), each filtered with one type.
struct FilteredRows {
    std::size_t rowBytes;
    std::size_t pixelBytes;
    std::vector<std::uint8_t> filtered;
};

// Expects type 1 to 4: anything other than 1, 2 or 3 falls through to Paeth, including 0.
FilteredRows filteredTerrain(int bits, int type) {
    const Terrain terrain(rowWidth, rowCount, bits);
    const std::size_t rowBytes = terrain.rowBytes();
    const std::size_t pixelBytes = static_cast<std::size_t>(bits / 8);
    std::vector<std::uint8_t> raw(rowBytes * rowCount);
    for (int y = 0; y < rowCount; ++y) {
        std::uint8_t* row = raw.data() + y * rowBytes;
        terrain.row(y, std::span(row, rowBytes));
        if (bits == 16)
            for (std::size_t i = 0; i + 1 < rowBytes; i += 2)
                std::swap(row[i], row[i + 1]);
    }
    std::vector<std::uint8_t> filtered(raw.size());
    for (int y = 0; y < rowCount; ++y) {
        const std::uint8_t* cur = raw.data() + y * rowBytes;
        const std::uint8_t* up = y > 0 ? cur - rowBytes : nullptr;
        // Predictions come from the raw rows, never from filtered ones, because the decoder has
        // restored its neighbours by the time it uses them. Neighbours left of the first pixel or
        // above the first row count as 0. At 16 bits the left neighbour is two bytes back, so high
        // bytes are predicted from high bytes.
        for (std::size_t i = 0; i < rowBytes; ++i) {
            const int a = i >= pixelBytes ? cur[i - pixelBytes] : 0;
            const int b = up ? up[i] : 0;
            const int c = up && i >= pixelBytes ? up[i - pixelBytes] : 0;
            // The sum is taken in int, so the average keeps its ninth bit: 200 and 100 give 150.
            const int predicted = type == 1   ? a
                                  : type == 2 ? b
                                  : type == 3 ? (a + b) / 2
                                              : imageio::paethPredictor(a, b, c);
            // The difference wraps modulo 256: 10 predicted as 20 is stored as 246, and undoing it
            // gives 246 + 20 = 266, again 10.
            filtered[y * rowBytes + i] = static_cast<std::uint8_t>(cur[i] - predicted);
        }
    }
    return {rowBytes, pixelBytes, std::move(filtered)};
}

std::string benchName(const char* path, int type, int bits) {
    return std::string("unfilter/") + path + "/" + typeNames[type] + "/" + std::to_string(bits);
}

// Each row copied into place and unfiltered against the one above, as the reader does; with no
// path, only copied.
void registerOne(const std::string& name, std::shared_ptr<const FilteredRows> rows, int type,
                 const UnfilterPath* path) {
    const bool unfilter = path != nullptr;
    // The path is copied out of the pointer now, because the pointer refers to the caller's local
    // list, which is gone when the benchmark runs. Without a path, Scalar merely fills the
    // variable and is not used.
    const UnfilterPath chosen = unfilter ? *path : UnfilterPath::Scalar;
    benchmark::RegisterBenchmark(name.c_str(), [rows, type, unfilter,
                                                chosen](benchmark::State& state) {
        const std::size_t rowBytes = rows->rowBytes;
        std::vector<std::uint8_t> out(rows->filtered.size());
        // Stands in for the row above the first one, matching the zeros that filteredTerrain
        // assumed there.
        const std::vector<std::uint8_t> zeros(rowBytes, 0);
        for (auto _ : state) {
            for (int y = 0; y < rowCount; ++y) {
                std::uint8_t* row = out.data() + y * rowBytes;
                // Unfiltering overwrites the row, so the filtered bytes must be put back in each
                // iteration. Rows go from top to bottom because each one needs the finished row
                // above it in the same buffer.
                std::memcpy(row, rows->filtered.data() + y * rowBytes, rowBytes);
                if (unfilter)
                    imageio::unfilterRow(
                        chosen, type, std::span(row, rowBytes),
                        y > 0 ? std::span<const std::uint8_t>(row - rowBytes, rowBytes)
                              : std::span<const std::uint8_t>(zeros),
                        rows->pixelBytes);
            }
            // Together these two calls keep the compiler from dropping writes to a buffer that
            // nothing reads.
            benchmark::DoNotOptimize(out.data());
            benchmark::ClobberMemory();
        }
        state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                                static_cast<std::int64_t>(out.size()));
    })->Unit(benchmark::kMicrosecond);
}

} // namespace

void registerUnfilterBenchmarks() {
    const std::vector<UnfilterPath> paths = imageio::supportedUnfilterPaths();
    for (int bits : {8, 16})
        for (int type = 1; type <= 4; ++type) {
            const auto rows = std::make_shared<const FilteredRows>(filteredTerrain(bits, type));
            for (const UnfilterPath& path : paths)
                registerOne(benchName(pathName(path), type, bits), rows, type, &path);
            // The copy does not depend on the filter, so one floor per depth is enough; it borrows
            // the rows of type 1 and is named with type 0.
            if (type == 1)
                registerOne(benchName("copy", 0, bits), rows, 0, nullptr);
        }
}

void printUnfilterRatios(const std::function<double(const std::string&)>& micros) {
    std::printf("\nunfiltering %d rows of %d samples; floor: copying the same bytes\n", rowCount,
                rowWidth);
    std::printf("%-12s %10s %10s %10s %10s %14s %13s\n", "filter/bits", "scalar us", "sse2 us",
                "avx2 us", "floor us", "scalar/fastest", "fastest/floor");
    for (int bits : {8, 16}) {
        const double floor = micros(benchName("copy", 0, bits));
        for (int type = 1; type <= 4; ++type) {
            const double scalar = micros(benchName("scalar", type, bits));
            const double sse2 = micros(benchName("sse2", type, bits));
            const double avx2 = micros(benchName("avx2", type, bits));
            // A time of 0 means the path did not run and must not win as the fastest. With scalar
            // 40, sse2 0 and avx2 10, the fastest is 10 and scalar/fastest prints 4.00.
            double fastest = scalar;
            for (double time : {sse2, avx2})
                if (time > 0 && time < fastest)
                    fastest = time;
            // Both are needed for the ratios; skipping the line also avoids dividing by zero, as
            // fastest starts from scalar.
            if (scalar == 0 || floor == 0)
                continue; // left out by --benchmark_filter
            std::printf("%-12s %10.1f %10.1f %10.1f %10.1f %14.2f %13.2f\n",
                        (std::string(typeNames[type]) + "/" + std::to_string(bits)).c_str(), scalar,
                        sse2, avx2, floor, scalar / fastest, fastest / floor);
        }
    }
}

} // namespace raylight::bench
