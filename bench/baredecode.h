#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace raylight::bench {

// The least that decoding a greyscale PNG can cost on one thread: zlib's inflate of the image
// data, already in memory, and the rows unfiltered, nothing else: no chunk checks, no threads,
// no conversion. The floor that the whole program is measured against.
class BareDecode {
public:
    // Takes the header and the IDAT data out of a whole PNG file.
    explicit BareDecode(std::span<const std::uint8_t> file);

    std::uint32_t width() const { return width_; }
    std::uint32_t height() const { return height_; }
    int depth() const { return depth_; }

    // Decodes every row; returns a digest of the last one, so that no work can be left out.
    std::uint64_t run() const;
    // zlib's inflate alone, without unfiltering; returns the last byte.
    std::uint64_t inflateOnly() const;
    // libdeflate's inflate of the whole data at once into every row, which is the only way it
    // works, and then the rows unfiltered; with `unfilter` false, the inflate alone.
    std::uint64_t libdeflate(bool unfilter) const;

private:
    std::uint32_t width_ = 0;
    std::uint32_t height_ = 0;
    int depth_ = 0;
    std::vector<std::uint8_t> data_; // the IDAT chunks' data joined
};

} // namespace raylight::bench
