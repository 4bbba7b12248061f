/*
 * Lists a PNG's chunk types in file order by stepping from header to header, without checking
 * signature or checksums.
 */
#include "imageio/png.h"

#include "imageio/pngbytes.h"

namespace raylight::imageio {

std::vector<std::string> chunkTypes(std::span<const std::uint8_t> bytes) {
    std::vector<std::string> types;
    std::size_t at = pngSignature.size();
    while (at + 8 <= bytes.size()) {
        const std::uint32_t length = bigEndian32(bytes.data() + at);
        types.emplace_back(reinterpret_cast<const char*>(bytes.data() + at + 4), 4);
        // Length, type and checksum take 12 bytes: a 13-byte IHDR moves on by 25.
        at += 12 + static_cast<std::size_t>(length);
    }
    return types;
}

} // namespace raylight::imageio
