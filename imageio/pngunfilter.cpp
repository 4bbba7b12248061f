#include "imageio/pngunfilter.h"

#include "imageio/paeth.h"

#include <algorithm>

namespace raylight::imageio {

bool unfilterRow(int type, std::span<std::uint8_t> row, std::span<const std::uint8_t> above,
                 std::size_t pixelBytes) {
    std::uint8_t* const cur = row.data();
    const std::uint8_t* const up = above.data();
    const std::size_t n = row.size();
    // The first pixel has nothing on its left: its left and above-left bytes count as zero.
    const std::size_t first = std::min(pixelBytes, n);
    switch (type) {
    case 0:
        return true;
    case 1:
        for (std::size_t i = pixelBytes; i < n; ++i)
            cur[i] = static_cast<std::uint8_t>(cur[i] + cur[i - pixelBytes]);
        return true;
    case 2:
        for (std::size_t i = 0; i < n; ++i)
            cur[i] = static_cast<std::uint8_t>(cur[i] + up[i]);
        return true;
    case 3:
        for (std::size_t i = 0; i < first; ++i)
            cur[i] = static_cast<std::uint8_t>(cur[i] + (up[i] >> 1));
        for (std::size_t i = pixelBytes; i < n; ++i)
            cur[i] = static_cast<std::uint8_t>(cur[i] + ((cur[i - pixelBytes] + up[i]) >> 1));
        return true;
    case 4:
        for (std::size_t i = 0; i < first; ++i)
            cur[i] = static_cast<std::uint8_t>(cur[i] + up[i]);
        for (std::size_t i = pixelBytes; i < n; ++i)
            cur[i] = static_cast<std::uint8_t>(
                cur[i] + paethPredictor(cur[i - pixelBytes], up[i], up[i - pixelBytes]));
        return true;
    default:
        return false;
    }
}

} // namespace raylight::imageio
