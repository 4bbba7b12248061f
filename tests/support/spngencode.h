#pragma once

// libspng's encoder with its defaults: the peer that the light PNG writer's time and size are
// set against, in the benchmarks and in the size guard.
#include <spng.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <span>

namespace raylight::test {

struct SpngContextFree {
    void operator()(spng_ctx* ctx) const { spng_ctx_free(ctx); }
};
using SpngContext = std::unique_ptr<spng_ctx, SpngContextFree>;

// The PNG file as libspng hands it over, in memory of its own.
struct EncodedPng {
    struct Free {
        void operator()(void* p) const { std::free(p); }
    };
    std::unique_ptr<void, Free> data;
    std::size_t size = 0;
};

// 8-bit RGB pixels, rows from the top, encoded by libspng with nothing set but the header: its
// default level (zlib 6), strategy and filter choice (the best of all five, row by row). Throws
// std::runtime_error naming libspng's error.
EncodedPng spngEncodeRgb(std::uint32_t width, std::uint32_t height,
                         std::span<const std::uint8_t> rgb);

} // namespace raylight::test
