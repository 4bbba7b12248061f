#include "lighting/rgb.h"

#include "lighting/tables.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <string>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace raylight {
namespace {

// One pixel from its word, B, G, R, A from the lowest byte up.
void putPixel(std::uint32_t word, std::uint8_t* out, int channels) {
    out[0] = static_cast<std::uint8_t>(word >> 16);
    out[1] = static_cast<std::uint8_t>(word >> 8);
    out[2] = static_cast<std::uint8_t>(word);
    if (channels == 4)
        out[3] = static_cast<std::uint8_t>(word >> 24);
}

void putPixels(const std::uint32_t* words, int from, int to, int lit, std::uint32_t rest,
               std::uint8_t* out, int channels) {
    for (int x = from; x < to; ++x)
        putPixel(x < lit ? words[x] : rest, out + static_cast<std::ptrdiff_t>(channels) * x,
                 channels);
}

// The pixels [first, end) that the vector path wrote; the caller writes the others.
struct Written {
    int first = 0;
    int end = 0;
};

// Sixteen pixels at a time: 48 bytes of R, G, B, or 64 of R, G, B, A, in whole 16-byte stores.
constexpr int groupPixels = 16;

#if defined(__x86_64__)
__attribute__((target("ssse3"))) __m128i shuffled(const std::uint32_t* words, __m128i mask) {
    return _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(words)), mask);
}

// One 16-byte store, around the cache or through it.
template <bool Streaming> __attribute__((target("ssse3"))) void put(std::uint8_t* out, __m128i v) {
    if constexpr (Streaming)
        _mm_stream_si128(reinterpret_cast<__m128i*>(out), v);
    else
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), v);
}

// Sixteen pixels from `words` in whole stores: four of R, G, B, A, or three that splice the
// 12 bytes that each four pixels give.
template <int Channels, bool Streaming>
__attribute__((target("ssse3"))) void putGroup(const std::uint32_t* words, std::uint8_t* out) {
    if constexpr (Channels == 4) {
        const __m128i rgba = _mm_setr_epi8(2, 1, 0, 3, 6, 5, 4, 7, 10, 9, 8, 11, 14, 13, 12, 15);
        put<Streaming>(out, shuffled(words, rgba));
        put<Streaming>(out + 16, shuffled(words + 4, rgba));
        put<Streaming>(out + 32, shuffled(words + 8, rgba));
        put<Streaming>(out + 48, shuffled(words + 12, rgba));
    } else {
        const __m128i rgb = _mm_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1);
        const __m128i a = shuffled(words, rgb), b = shuffled(words + 4, rgb),
                      c = shuffled(words + 8, rgb), d = shuffled(words + 12, rgb);
        put<Streaming>(out, _mm_or_si128(a, _mm_slli_si128(b, 12)));
        put<Streaming>(out + 16, _mm_or_si128(_mm_srli_si128(b, 4), _mm_slli_si128(c, 8)));
        put<Streaming>(out + 32, _mm_or_si128(_mm_srli_si128(c, 8), _mm_slli_si128(d, 4)));
    }
}

// Sixteen pixels of one word, stored again and again.
template <int Channels> struct Run { __m128i v[Channels]; };

template <int Channels> __attribute__((target("ssse3"))) Run<Channels> runOf(std::uint32_t word) {
    alignas(16) std::uint8_t bytes[16 * Channels];
    std::uint32_t same[groupPixels];
    std::fill(std::begin(same), std::end(same), word);
    putGroup<Channels, false>(same, bytes);
    Run<Channels> run;
    for (int i = 0; i < Channels; ++i)
        run.v[i] = _mm_load_si128(reinterpret_cast<const __m128i*>(bytes) + i);
    return run;
}

// Whole groups from `first` on: turned from the words up to the group that holds `lit`, one
// group of `rest` stored again and again after it.
template <int Channels, bool Streaming>
__attribute__((target("ssse3"))) Written writeGroups(std::uint32_t* words, int width, int lit,
                                                     std::uint32_t rest, std::uint8_t* out,
                                                     int first) {
    const int end = first + (width - first) / groupPixels * groupPixels;
    const int litEnd =
        lit <= first
            ? first
            : std::min(end, first + (lit - first + groupPixels - 1) / groupPixels * groupPixels);
    if (lit < litEnd)
        std::fill(words + lit, words + litEnd, rest);
    int x = first;
    for (; x < litEnd; x += groupPixels)
        putGroup<Channels, Streaming>(words + x, out + Channels * x);
    if (x < end) {
        const Run<Channels> run = runOf<Channels>(rest);
        for (; x < end; x += groupPixels) {
            std::uint8_t* const to = out + Channels * x;
            put<Streaming>(to, run.v[0]);
            put<Streaming>(to + 16, run.v[1]);
            put<Streaming>(to + 32, run.v[2]);
            if constexpr (Channels == 4)
                put<Streaming>(to + 48, run.v[3]);
        }
    }
    return {first, end};
}

template <bool Streaming>
Written writeGroupsOf(std::uint32_t* words, int width, int lit, std::uint32_t rest,
                      std::uint8_t* out, int channels, int first) {
    return channels == 4 ? writeGroups<4, Streaming>(words, width, lit, rest, out, first)
                         : writeGroups<3, Streaming>(words, width, lit, rest, out, first);
}

Written writeVector(std::uint32_t* words, int width, int lit, std::uint32_t rest, std::uint8_t* out,
                    int channels, bool streaming) {
    if (!streaming)
        return writeGroupsOf<false>(words, width, lit, rest, out, channels, 0);
    // Streaming stores take aligned addresses: the pixels before the first aligned one are
    // written one by one.
    int first = 0;
    const auto aligned = [out, channels](int x) {
        return reinterpret_cast<std::uintptr_t>(out + static_cast<std::ptrdiff_t>(channels) * x) %
                   16 ==
               0;
    };
    while (first < groupPixels && first < width && !aligned(first))
        ++first;
    if (first >= width || !aligned(first))
        return writeGroupsOf<false>(words, width, lit, rest, out, channels, 0);
    return writeGroupsOf<true>(words, width, lit, rest, out, channels, first);
}

bool hasSsse3() {
    return __builtin_cpu_supports("ssse3");
}
#else
Written writeVector(std::uint32_t*, int, int, std::uint32_t, std::uint8_t*, int, bool) {
    return {};
}
bool hasSsse3() {
    return false;
}
#endif

} // namespace

PixelRows::PixelRows(int channels, bool streaming)
    : channels_(channels), streaming_(streaming), vector_(hasSsse3()) {
    if (channels != 3 && channels != 4)
        throw LightingError("pixels have 3 or 4 channels, not " + std::to_string(channels));
}

void PixelRows::write(std::span<std::uint32_t> words, int lit, std::uint32_t rest,
                      std::uint8_t* out) const {
    const int width = static_cast<int>(words.size());
    lit = std::clamp(lit, 0, width);
    const Written done =
        vector_ ? writeVector(words.data(), width, lit, rest, out, channels_, streaming_)
                : Written{};
    putPixels(words.data(), 0, done.first, lit, rest, out, channels_);
    putPixels(words.data(), done.end, width, lit, rest, out, channels_);
}

void PixelRows::finish() const {
#if defined(__x86_64__)
    if (streaming_ && vector_)
        _mm_sfence();
#endif
}

PixelPlan::PixelPlan(const LightingParams& params, int bitsPerSample)
    : PixelPlan(params, bitsPerSample, defaultKernel()) {}

PixelPlan::PixelPlan(const LightingParams& params, int bitsPerSample, RowKernel kernel)
    : rows_(params, bitsPerSample, kernel), tables_(makeRowTables(derive(params))),
      bitsPerSample_(bitsPerSample) {}

void PixelPlan::light(const HeightMapView& map, std::uint8_t* out, std::ptrdiff_t stride,
                      const PixelRows& pixels, std::span<std::uint32_t> scratch) const {
    if (map.data == nullptr || map.width <= 0 || map.height <= 0)
        throw LightingError("the height map is empty");
    if (map.bitsPerSample != bitsPerSample_)
        throw LightingError("the height map has " + std::to_string(map.bitsPerSample) +
                            " bits per sample, the plan was made for " +
                            std::to_string(bitsPerSample_));
    if (map.bytesPerPixel < map.bitsPerSample / 8 ||
        map.stride < static_cast<std::ptrdiff_t>(map.width) * map.bytesPerPixel)
        throw LightingError("the height map's pixels or rows are narrower than its samples");
    if (stride < static_cast<std::ptrdiff_t>(map.width) * pixels.channels())
        throw LightingError("the pixel rows are shorter than the map's width");
    if (scratch.size() < scratchWords(map.width))
        throw LightingError("the scratch holds fewer than two rows of light words");

    const bool wide = bitsPerSample_ == 16;
    const bool packed = map.bytesPerPixel == map.bitsPerSample / 8;
    const RowKernel kernel = packed ? rows_.kernel() : RowKernel::Scalar;
    const auto width = static_cast<std::size_t>(map.width);
    const std::span<std::uint32_t> first = scratch.first(width);
    const std::span<std::uint32_t> second = scratch.subspan(width, width);
    const auto samples = [&map](int y) { return map.data + y * map.stride; };
    const auto write = [&](int y, std::span<std::uint32_t> words, int lit) {
        pixels.write(words, lit, shadow(), out + y * stride);
    };
    int y = 0;
#if defined(__SSE2__)
    if (kernel == RowKernel::Avx2) {
        const auto pair = wide ? kernels::lightRowPair16Avx2 : kernels::lightRowPairAvx2;
        for (; y + 1 < map.height; y += 2) {
            const kernels::LitPair lit =
                pair(tables_, samples(y), samples(y + 1), map.width, first.data(), second.data());
            write(y, first, lit.first);
            write(y + 1, second, lit.second);
        }
    }
    if (kernel != RowKernel::Scalar) {
        const auto row = wide ? kernels::lightRow16Sse2 : kernels::lightRowSse2;
        for (; y < map.height; ++y)
            write(y, first, row(tables_, samples(y), map.width, first.data(), 0, 0));
        return;
    }
#endif
    const auto row = wide ? kernels::lightRowScalar16 : kernels::lightRowScalar;
    for (; y < map.height; ++y)
        write(y, first, row(tables_, samples(y), map.bytesPerPixel, map.width, first.data(), 0, 0));
}

} // namespace raylight
