#include "imageio/png.h"

namespace raylight::imageio {
namespace {

std::uint32_t bigEndian32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) << 24 | static_cast<std::uint32_t>(p[1]) << 16 |
           static_cast<std::uint32_t>(p[2]) << 8 | p[3];
}

} // namespace

std::vector<std::string> chunkTypes(std::span<const std::uint8_t> bytes) {
    std::vector<std::string> types;
    std::size_t at = 8; // after the signature
    while (at + 8 <= bytes.size()) {
        const std::uint32_t length = bigEndian32(bytes.data() + at);
        types.emplace_back(reinterpret_cast<const char*>(bytes.data() + at + 4), 4);
        at += 12 + static_cast<std::size_t>(length);
    }
    return types;
}

} // namespace raylight::imageio
