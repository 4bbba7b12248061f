/*
 * Encodes raw pixels to a PNG in memory through a chain of libspng calls, each made only while the
 * error code is still 0, so the exception names the first failure.
 */
#include "tests/support/spngencode.h"

#include <stdexcept>
#include <string>

namespace raylight::test {

EncodedPng spngEncodeRgb(std::uint32_t width, std::uint32_t height,
                         std::span<const std::uint8_t> rgb) {
    const SpngContext ctx(spng_ctx_new(SPNG_CTX_ENCODER));
    if (!ctx)
        throw std::runtime_error("libspng: cannot make an encoder");
    spng_ihdr ihdr{width, height, 8, SPNG_COLOR_TYPE_TRUECOLOR, 0, 0, 0};
    int error = spng_set_option(ctx.get(), SPNG_ENCODE_TO_BUFFER, 1);
    if (error == 0)
        error = spng_set_ihdr(ctx.get(), &ihdr);
    if (error == 0)
        error = spng_encode_image(ctx.get(), rgb.data(), rgb.size(), SPNG_FMT_PNG,
                                  SPNG_ENCODE_FINALIZE);
    EncodedPng png;
    // Taking the buffer makes the caller its owner, so it outlives the context freed on return.
    if (error == 0)
        png.data.reset(spng_get_png_buffer(ctx.get(), &png.size, &error));
    if (!png.data)
        throw std::runtime_error(std::string("libspng: ") + spng_strerror(error));
    return png;
}

} // namespace raylight::test
