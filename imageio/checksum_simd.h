#pragma once

#include <cstddef>
#include <cstdint>

// The vector halves of checksum.cpp, built for AVX2 and carry-less multiplication and entered
// only where the processor has them.
namespace raylight::imageio::checksumsimd {

// The Adler-32 of what `adler` covered followed by the whole 32-byte blocks of `n` bytes at
// `bytes`; the last n % 32 bytes are left to the caller.
std::uint32_t adler32Blocks(std::uint32_t adler, const std::uint8_t* bytes, std::size_t n);

// Folds the whole 16-byte blocks of `n` >= 64 bytes, after a CRC register `reg` (the CRC
// inverted, as the table-driven loop holds it), into 16 bytes `out` whose CRC from a zero
// register is the register after those blocks; the last n % 16 bytes are left to the caller.
void crc32Fold(std::uint32_t reg, const std::uint8_t* bytes, std::size_t n, std::uint8_t* out);

} // namespace raylight::imageio::checksumsimd
