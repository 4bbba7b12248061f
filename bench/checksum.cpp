// The stream's checksums on every path against zlib's and against the floor of reading the same
// bytes once (memchr for a byte that is not there), over a 64 KiB chunk piece, as the reader
// hands them, and a short PNG chunk.
#include "imageio/checksum.h"

#include <benchmark/benchmark.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

namespace {

using raylight::imageio::ChecksumPath;

// The fixed seed gives the same bytes in each run. The remainder is 0 to 254, so adding 1 gives 1
// to 255.
std::vector<std::uint8_t> randomBytes(std::size_t n) {
    std::mt19937 random(1);
    std::vector<std::uint8_t> bytes(n);
    // Never 0, which the floor looks for.
    for (std::uint8_t& b : bytes)
        b = static_cast<std::uint8_t>(random() % 255 + 1);
    return bytes;
}

// The size comes from the argument that sized() registers, and the bytes are made before timing
// starts. Passing the result to DoNotOptimize keeps the compiler from dropping the call.
template <typename Checksum> void timeBytes(benchmark::State& state, Checksum checksum) {
    const std::vector<std::uint8_t> bytes = randomBytes(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(checksum(bytes));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

// Guards adlerOn and crcOn: a path the processor lacks is reported as skipped and is not called.
bool runs(ChecksumPath path) {
    const std::vector<ChecksumPath> paths = raylight::imageio::supportedChecksumPaths();
    return std::find(paths.begin(), paths.end(), path) != paths.end();
}

// As no byte is 0, memchr has to go through the whole buffer before it returns null.
void floorMemchr(benchmark::State& state) {
    timeBytes(state, [](const std::vector<std::uint8_t>& b) {
        return std::memchr(b.data(), 0, b.size());
    });
}

// An Adler-32 starts from 1 and a CRC-32 from 0; the benchmarks of our own paths pass the same
// starting values.
void adlerZlib(benchmark::State& state) {
    timeBytes(state, [](const std::vector<std::uint8_t>& b) {
        return adler32(1, b.data(), static_cast<uInt>(b.size()));
    });
}

void crcZlib(benchmark::State& state) {
    timeBytes(state, [](const std::vector<std::uint8_t>& b) {
        return crc32(0, b.data(), static_cast<uInt>(b.size()));
    });
}

void adlerOn(benchmark::State& state, ChecksumPath path) {
    if (!runs(path))
        return state.SkipWithError("the processor cannot run this path");
    timeBytes(state, [path](const std::vector<std::uint8_t>& b) {
        return raylight::imageio::adler32Update(path, 1, b);
    });
}

void crcOn(benchmark::State& state, ChecksumPath path) {
    if (!runs(path))
        return state.SkipWithError("the processor cannot run this path");
    timeBytes(state, [path](const std::vector<std::uint8_t>& b) {
        return raylight::imageio::crc32Update(path, 0, b);
    });
}

// The short chunk and the 64 KiB piece; each benchmark below runs once with either.
constexpr std::int64_t sizes[] = {256, 64 * 1024};

void sized(benchmark::internal::Benchmark* b) {
    for (const std::int64_t n : sizes)
        b->Arg(n);
}

BENCHMARK(floorMemchr)->Apply(sized);
BENCHMARK(adlerZlib)->Apply(sized);
// The second argument becomes part of the name, as in "adlerOn/scalar/256", and the third is
// passed on as the path.
BENCHMARK_CAPTURE(adlerOn, scalar, ChecksumPath::Scalar)->Apply(sized);
BENCHMARK_CAPTURE(adlerOn, vector, ChecksumPath::Vector)->Apply(sized);
BENCHMARK(crcZlib)->Apply(sized);
BENCHMARK_CAPTURE(crcOn, vector, ChecksumPath::Vector)->Apply(sized);

} // namespace

BENCHMARK_MAIN();
