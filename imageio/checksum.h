#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace raylight::imageio {

// Ways of computing the stream's checksums; all give the same values. The vector one is AVX2
// for Adler-32, and carry-less multiplication for CRC-32.
enum class ChecksumPath { Scalar, Vector };

// The paths this build can run on this processor, fastest last.
std::vector<ChecksumPath> supportedChecksumPaths();

// The Adler-32 of what `adler` covered followed by `bytes` (1 before any byte), as zlib gives
// it. Takes the fastest supported path, or the given one, which must be supported.
std::uint32_t adler32Update(std::uint32_t adler, std::span<const std::uint8_t> bytes);
std::uint32_t adler32Update(ChecksumPath path, std::uint32_t adler,
                            std::span<const std::uint8_t> bytes);

// The CRC-32 of PNG chunks (and zlib's crc32) of what `crc` covered followed by `bytes` (0 before
// any byte), likewise.
std::uint32_t crc32Update(std::uint32_t crc, std::span<const std::uint8_t> bytes);
std::uint32_t crc32Update(ChecksumPath path, std::uint32_t crc,
                          std::span<const std::uint8_t> bytes);

} // namespace raylight::imageio
