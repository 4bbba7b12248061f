#pragma once

// For the fuzz target that gets past the integrity checks: after each mutation the zlib
// header's check bits, the Adler-32 of the image data and every chunk's CRC are made right
// again, so that the reader's later refusals are reached too.
#include <cstddef>
#include <cstdint>
#include <span>

namespace raylight::fuzz {

void fixChecksums(std::span<std::uint8_t> png);

} // namespace raylight::fuzz
