#pragma once

#include "common/raster.h"
#include "imageio/greyimage.h"

#include <cstddef>
#include <memory>
#include <string>

namespace raylight::imageio {

struct EncodeOptions {
    bool fast = false; // level 1, no filter: previews
    int threads = 0;   // 0: the CPUs this process may run on
};

// Writes an 8-bit RGB PNG row by row into a temporary file beside `path`: signature, IHDR,
// IDAT chunks, IEND. Rows are compressed in blocks on all threads and joined into one zlib
// stream; the bytes written depend only on the pixels and on `fast`, never on the threads.
// Memory stays within a few blocks per thread, whatever the height.
// Errors are ImageError, "what failed: why": "Unable to create file \"<path>\": <cause>" when the
// file cannot be created, "Stream write error: <cause>" when writing fails, "cannot write
// \"<path>\": ..." for a picture that PNG cannot hold; misuse (wrong width, too many or too few
// rows, negative threads) is std::logic_error.
class LightPngWriter {
public:
    LightPngWriter(const std::string& path, int width, int height, EncodeOptions options = {});
    LightPngWriter(const LightPngWriter&) = delete;
    LightPngWriter& operator=(const LightPngWriter&) = delete;
    // Never committed: the temporary file is removed and `path` is untouched.
    ~LightPngWriter();

    // The next rows, top to bottom, B G R A pixels; the A byte is not stored.
    void writeRows(const ConstLightRasterView& rows);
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
