// Adler-32 and CRC-32 on every path against zlib's, in one call and piece by piece.
#include "imageio/checksum.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <random>
#include <vector>

namespace raylight::imageio {
namespace {

using Bytes = std::vector<std::uint8_t>;

std::uint32_t zlibAdler(std::uint32_t adler, std::span<const std::uint8_t> bytes) {
    return static_cast<std::uint32_t>(
        adler32(adler, bytes.data(), static_cast<uInt>(bytes.size())));
}

std::uint32_t zlibCrc(std::uint32_t crc, std::span<const std::uint8_t> bytes) {
    return static_cast<std::uint32_t>(crc32(crc, bytes.data(), static_cast<uInt>(bytes.size())));
}

// Every length up to a few vectors, then those around the vector widths, the 5552-byte runs
// between reductions of the scalar sums, the vector sums' 32 KiB rounds, and beyond.
std::vector<std::size_t> lengths() {
    std::vector<std::size_t> all;
    for (std::size_t n = 0; n <= 300; ++n)
        all.push_back(n);
    for (const std::size_t centre : {5552u, 2 * 5552u, 32768u, 65536u, 69999u})
        for (std::size_t n = centre - 33; n <= centre + 33; ++n)
            all.push_back(n);
    return all;
}

struct Fill {
    const char* what;
    std::uint8_t (*byte)(std::mt19937&);
};

// Random bytes, and all 255, which drives every sum to its largest.
const Fill fills[] = {
    {"random", [](std::mt19937& r) { return static_cast<std::uint8_t>(r()); }},
    {"all 255", [](std::mt19937&) { return std::uint8_t{255}; }},
};

Bytes filled(const Fill& fill, std::size_t n) {
    std::mt19937 random(static_cast<unsigned>(n));
    Bytes bytes(n);
    for (std::uint8_t& b : bytes)
        b = fill.byte(random);
    return bytes;
}

// Start values: none yet, and some that earlier bytes left (both Adler sums near the base).
constexpr std::uint32_t adlerStarts[] = {1, 0xFFF0FFF0, 0x1234ABCD};
constexpr std::uint32_t crcStarts[] = {0, 0xFFFFFFFF, 0x89ABCDEF};

TEST(Checksum, EveryPathAgreesWithZlibWhateverTheLengthStartAndAlignment) {
    const std::vector<std::size_t> sizes = lengths();
    for (const ChecksumPath path : supportedChecksumPaths()) {
        SCOPED_TRACE(static_cast<int>(path));
        for (const Fill& fill : fills) {
            SCOPED_TRACE(fill.what);
            // Seven bytes more, so that the same lengths start at every offset within a vector.
            const Bytes bytes = filled(fill, sizes.back() + 7);
            for (const std::size_t n : sizes) {
                const std::size_t offset = n % 8;
                const std::span<const std::uint8_t> piece(bytes.data() + offset, n);
                for (const std::uint32_t start : adlerStarts)
                    ASSERT_EQ(adler32Update(path, start, piece), zlibAdler(start, piece))
                        << n << " bytes from " << offset << ", Adler-32 from " << start;
                for (const std::uint32_t start : crcStarts)
                    ASSERT_EQ(crc32Update(path, start, piece), zlibCrc(start, piece))
                        << n << " bytes from " << offset << ", CRC-32 from " << start;
            }
        }
    }
}

// The reader checks the stream as it inflates it, in pieces of whatever length zlib gives.
TEST(Checksum, PiecesInTurnGiveTheChecksumOfTheWhole) {
    const Bytes bytes = filled(fills[0], 200000);
    const std::uint32_t adler = zlibAdler(1, bytes);
    const std::uint32_t crc = zlibCrc(0, bytes);
    for (const ChecksumPath path : supportedChecksumPaths()) {
        SCOPED_TRACE(static_cast<int>(path));
        std::mt19937 random(5);
        std::uint32_t adlerSoFar = 1;
        std::uint32_t crcSoFar = 0;
        for (std::size_t at = 0; at < bytes.size();) {
            const std::size_t n = std::min<std::size_t>(random() % 40000, bytes.size() - at);
            const std::span<const std::uint8_t> piece(bytes.data() + at, n);
            adlerSoFar = adler32Update(path, adlerSoFar, piece);
            crcSoFar = crc32Update(path, crcSoFar, piece);
            at += n;
        }
        EXPECT_EQ(adlerSoFar, adler);
        EXPECT_EQ(crcSoFar, crc);
    }
}

TEST(Checksum, TheFastestPathIsTheDefault) {
    const Bytes bytes = filled(fills[0], 1000);
    const ChecksumPath fastest = supportedChecksumPaths().back();
    EXPECT_EQ(adler32Update(1, bytes), adler32Update(fastest, 1, bytes));
    EXPECT_EQ(crc32Update(0, bytes), crc32Update(fastest, 0, bytes));
}

} // namespace
} // namespace raylight::imageio
