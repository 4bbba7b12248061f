/*
 * Decodes PNG bytes through libspng and turns its error codes into std::runtime_error. Header and
 * pixels both start from openDecoder, while chunkTypes walks the bytes without a decoder and
 * checks neither signature nor CRC.
 */
#include "tests/support/png.h"

#include "tests/support/files.h"

#include <memory>
#include <stdexcept>
#include <string>

namespace raylight::test {

namespace {

using Decoder = std::unique_ptr<spng_ctx, decltype(&spng_ctx_free)>;

void check(int code, const char* what) {
    if (code != 0)
        throw std::runtime_error(std::string(what) + ": " + spng_strerror(code));
}

// The decoder reads from `png` in place, so those bytes must outlive it.
Decoder openDecoder(std::span<const std::uint8_t> png, spng_ihdr& header) {
    Decoder ctx(spng_ctx_new(0), spng_ctx_free);
    if (!ctx)
        throw std::runtime_error("cannot make a PNG decoder");
    check(spng_set_png_buffer(ctx.get(), png.data(), png.size()), "not a PNG file");
    check(spng_get_ihdr(ctx.get(), &header), "not a PNG file");
    return ctx;
}

} // namespace

spng_ihdr pngHeader(std::span<const std::uint8_t> png) {
    spng_ihdr header{};
    openDecoder(png, header);
    return header;
}

DecodedPng decodePng(std::span<const std::uint8_t> png) {
    DecodedPng decoded;
    const Decoder ctx = openDecoder(png, decoded.header);
    std::size_t size = 0;
    // The size follows from the header: 2 by 3 pixels need 18 bytes.
    check(spng_decoded_image_size(ctx.get(), SPNG_FMT_RGB8, &size), "not a PNG file");
    decoded.rgb.resize(size);
    check(spng_decode_image(ctx.get(), decoded.rgb.data(), size, SPNG_FMT_RGB8, 0),
          "its image data cannot be decoded");
    return decoded;
}

std::vector<std::string> chunkTypes(std::span<const std::uint8_t> png) {
    std::vector<std::string> types;
    std::size_t at = 8; // after the signature
    while (at + 8 <= png.size()) {
        const std::uint32_t length = bigEndian32(png, at);
        types.emplace_back(reinterpret_cast<const char*>(png.data() + at + 4), 4);
        // The length counts the data only; 12 more bytes hold length, type and CRC. A 13-byte IHDR
        // moves `at` from 8 to 33. A chunk cut short is still listed, then the walk ends.
        at += 12 + static_cast<std::size_t>(length);
    }
    return types;
}

} // namespace raylight::test
