#include "imageio/checksum.h"

#include "imageio/checksum_simd.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <stdexcept>

namespace raylight::imageio {
namespace {

constexpr std::uint32_t adlerBase = 65521;
// Bytes summed between two reductions: with a and b below the base at the start, after n bytes
// b is at most (base - 1) * (n + 1) + 255 * n * (n + 1) / 2, which stays below 2^32 up to
// n = 5552.
constexpr std::size_t adlerRun = 5552;
// zlib counts lengths in uInt; longer inputs go in steps of this.
constexpr std::size_t zlibStep = std::size_t{1} << 30;
// Below this the vector code's setup costs more than it saves.
constexpr std::size_t vectorCrcFrom = 64;

std::uint32_t adler32Scalar(std::uint32_t adler, const std::uint8_t* bytes, std::size_t n) {
    std::uint32_t a = adler & 0xFFFF;
    std::uint32_t b = adler >> 16;
    while (n > 0) {
        const std::size_t run = std::min(n, adlerRun);
        for (std::size_t i = 0; i < run; ++i) {
            a += bytes[i];
            b += a;
        }
        a %= adlerBase;
        b %= adlerBase;
        bytes += run;
        n -= run;
    }
    return b << 16 | a;
}

std::uint32_t crc32Zlib(std::uint32_t crc, const std::uint8_t* bytes, std::size_t n) {
    uLong value = crc;
    while (n > 0) {
        const std::size_t step = std::min(n, zlibStep);
        value = crc32(value, bytes, static_cast<uInt>(step));
        bytes += step;
        n -= step;
    }
    return static_cast<std::uint32_t>(value);
}

void requireSupported(const std::vector<ChecksumPath>& paths, ChecksumPath path) {
    if (std::find(paths.begin(), paths.end(), path) == paths.end())
        throw std::invalid_argument("checksum: a path that this processor cannot run");
}

bool hasVectorChecksums() {
#if defined(__x86_64__)
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("pclmul");
#else
    return false;
#endif
}

} // namespace

std::vector<ChecksumPath> supportedChecksumPaths() {
    std::vector<ChecksumPath> paths{ChecksumPath::Scalar};
    if (hasVectorChecksums())
        paths.push_back(ChecksumPath::Vector);
    return paths;
}

namespace {

ChecksumPath fastestPath() {
    static const ChecksumPath fastest = supportedChecksumPaths().back();
    return fastest;
}

std::uint32_t adler32On(ChecksumPath path, std::uint32_t adler,
                        std::span<const std::uint8_t> bytes) {
#if defined(__x86_64__)
    if (path == ChecksumPath::Vector) {
        const std::size_t whole = bytes.size() / 32 * 32;
        adler = checksumsimd::adler32Blocks(adler, bytes.data(), whole);
        bytes = bytes.subspan(whole);
    }
#else
    (void)path;
#endif
    return adler32Scalar(adler, bytes.data(), bytes.size());
}

std::uint32_t crc32On(ChecksumPath path, std::uint32_t crc, std::span<const std::uint8_t> bytes) {
#if defined(__x86_64__)
    if (path == ChecksumPath::Vector && bytes.size() >= vectorCrcFrom) {
        std::array<std::uint8_t, 16> folded{};
        checksumsimd::crc32Fold(~crc, bytes.data(), bytes.size(), folded.data());
        // The folded bytes' remainder, from a zero register (zlib's form of it: all ones), is
        // the register after the whole blocks; the table-driven loop finds it in 16 steps.
        crc = crc32Zlib(0xFFFFFFFFu, folded.data(), folded.size());
        bytes = bytes.subspan(bytes.size() / 16 * 16);
    }
#else
    (void)path;
#endif
    return crc32Zlib(crc, bytes.data(), bytes.size());
}

} // namespace

std::uint32_t adler32Update(std::uint32_t adler, std::span<const std::uint8_t> bytes) {
    return adler32On(fastestPath(), adler, bytes);
}

std::uint32_t adler32Update(ChecksumPath path, std::uint32_t adler,
                            std::span<const std::uint8_t> bytes) {
    requireSupported(supportedChecksumPaths(), path);
    return adler32On(path, adler, bytes);
}

std::uint32_t crc32Update(std::uint32_t crc, std::span<const std::uint8_t> bytes) {
    return crc32On(fastestPath(), crc, bytes);
}

std::uint32_t crc32Update(ChecksumPath path, std::uint32_t crc,
                          std::span<const std::uint8_t> bytes) {
    requireSupported(supportedChecksumPaths(), path);
    return crc32On(path, crc, bytes);
}

} // namespace raylight::imageio
