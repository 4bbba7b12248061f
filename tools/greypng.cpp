/*
 * Checks a grey picture, encodes it to a PNG in memory with libspng and then writes the result
 * through an atomic file. Each libspng step runs only if those before it succeeded, so the first
 * error code is the one reported. Failures of the check or the encoding throw before the output
 * file is touched.
 */
#include "tools/greypng.h"

#include "imageio/atomicfile.h"

#include <spng.h>

#include <cstdlib>
#include <memory>
#include <new>

namespace raylight::tools {
namespace {

using imageio::AtomicFile;
using imageio::GreyImage;
using imageio::ImageError;

struct ContextDeleter {
    void operator()(spng_ctx* ctx) const { spng_ctx_free(ctx); }
};
struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
};

} // namespace

void writeGreyPng(const std::string& path, const GreyImage& image, GreyPngOptions options) {
    const std::size_t bytes = static_cast<std::size_t>(image.bytesPerSample());
    // The signs are tested first, since a negative size would turn into a huge one in the cast. A
    // 3 x 2 picture of 16 bits needs 3 * 2 * 2 = 12 bytes.
    if (image.width <= 0 || image.height <= 0 ||
        (image.bitsPerSample != 8 && image.bitsPerSample != 16) ||
        image.samples.size() != static_cast<std::size_t>(image.width) * image.height * bytes)
        throw ImageError("cannot write \"" + path + "\": the picture is empty or inconsistent");
    spng_ihdr ihdr{static_cast<std::uint32_t>(image.width),
                   static_cast<std::uint32_t>(image.height),
                   static_cast<std::uint8_t>(image.bitsPerSample),
                   SPNG_COLOR_TYPE_GRAYSCALE,
                   0,
                   0,
                   0};
    const std::unique_ptr<spng_ctx, ContextDeleter> ctx(spng_ctx_new(SPNG_CTX_ENCODER));
    if (!ctx)
        throw std::bad_alloc();
    // Has to be set before encoding, or there would be no buffer to fetch below.
    int error = spng_set_option(ctx.get(), SPNG_ENCODE_TO_BUFFER, 1);
    if (error == 0)
        error = spng_set_ihdr(ctx.get(), &ihdr);
    // Both chunks must be set before the encoding, which writes the complete file in one call. The
    // gamma 45455 stands for 0.45455, about 1 / 2.2.
    if (error == 0 && options.srgbGammaAndChromaticities) {
        // sRGB as the stored integers (times 100,000): libspng would truncate doubles.
        spng_chrm_int chrm{31270, 32900, 64000, 33000, 30000, 60000, 15000, 6000};
        error = spng_set_gama_int(ctx.get(), 45455);
        if (error == 0)
            error = spng_set_chrm_int(ctx.get(), &chrm);
    }
    if (error == 0)
        // Samples as held, native-endian: libspng stores 16-bit ones big-endian itself.
        error = spng_encode_image(ctx.get(), image.samples.data(), image.samples.size(),
                                  SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE);
    std::size_t size = 0;
    std::unique_ptr<void, FreeDeleter> png;
    // The caller owns the fetched buffer and releases it with free, hence a deleter apart from the
    // one for the context.
    if (error == 0)
        png.reset(spng_get_png_buffer(ctx.get(), &size, &error));
    if (error != 0 || !png)
        throw ImageError("cannot encode \"" + path + "\": " + spng_strerror(error));
    // Opened only now that the complete PNG is in memory; commit comes last, after all the bytes
    // are written.
    AtomicFile file(path);
    file.write({static_cast<const std::uint8_t*>(png.get()), size});
    file.commit();
}

} // namespace raylight::tools
