#pragma once

#include "tools/indexed_image.h"

#include <cstdint>
#include <vector>

namespace raylight::tools {

// The bytes of an uncompressed 8-bit Windows bitmap: the 14-byte file header, the 40-byte
// information header, the 256-entry palette and the rows bottom-up, each padded to 4 bytes.
std::vector<std::uint8_t> encodeBmp(const IndexedImage& image);

} // namespace raylight::tools
