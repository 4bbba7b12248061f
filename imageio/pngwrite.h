#pragma once

#include "common/raster.h"
#include "imageio/greyimage.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

namespace raylight::imageio {

struct EncodeOptions {
    bool fast = false; // quick levels, each block alone: previews
    int threads = 0;   // 0: the CPUs this process may run on
};

// What the PNG's pixels hold: 8-bit RGB or RGBA light, or grey samples of 8 bits (with an
// alpha sample when GreyAlpha8) or 16 bits.
enum class PngPixels { Rgb, Rgba, Grey8, GreyAlpha8, Grey16 };

struct PngLayout {
    PngPixels pixels = PngPixels::Rgb;
    // Grey8 and Grey16: the grey value that a tRNS chunk marks as transparent (no data).
    std::optional<std::uint16_t> transparentGrey;
};

// Writes a PNG (8-bit RGB unless `layout` says otherwise) row by row into a temporary file beside
// `path`: signature, IHDR, IDAT chunks, IEND. Rows are compressed in blocks on all threads and
// joined into one zlib stream; the bytes written depend only on the pixels and on `fast`, never on
// the threads. Memory stays within a few blocks per thread, whatever the height. Errors are
// ImageError, "what failed: why": "Unable to create file \"<path>\": <cause>" when the file cannot
// be created, "Stream write error: <cause>" when writing fails, "cannot write
// \"<path>\": ..." for a picture that PNG cannot hold; misuse (wrong width, too many or too few
// rows, negative threads) is std::logic_error.
class LightPngWriter {
public:
    // Throws std::invalid_argument for a transparent grey with a colour layout or beyond 8 bits.
    LightPngWriter(const std::string& path, int width, int height, EncodeOptions options = {},
                   PngLayout layout = {});
    LightPngWriter(const LightPngWriter&) = delete;
    LightPngWriter& operator=(const LightPngWriter&) = delete;
    // Never committed: the temporary file is removed and `path` is untouched.
    ~LightPngWriter();

    // Rgb and Rgba: the next rows, top to bottom, B G R A pixels; Rgb does not store the A byte.
    void writeRows(const ConstLightRasterView& rows);
    // Grey8 and GreyAlpha8: whole rows of samples in the file's order (grey, or grey then alpha).
    void writeSamples(std::span<const std::uint8_t> rows);
    // Grey16: whole rows of samples, stored big-endian as PNG wants.
    void writeSamples(std::span<const std::uint16_t> rows);
    // Every row written: ends the stream, flushes to disk, renames over `path`.
    void commit();

private:
    class Encoder;
    std::unique_ptr<Encoder> encoder_;
};

// The whole picture at once, through LightPngWriter.
void writeLightPng(const std::string& path, const ConstLightRasterView& light,
                   EncodeOptions options = {});

} // namespace raylight::imageio
