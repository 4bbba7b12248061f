/*
 * Turns rows of 32-bit light words into R, G, B or R, G, B, A bytes, and lights whole height maps
 * straight into such pixels. PixelPlan::light checks its views, has a row kernel fill one or two
 * rows of scratch with words, and hands them to PixelRows::write with the count of words that
 * matter and one color for all pixels after them. That method stores whole groups with vector code
 * where the processor allows it, and the pixels at both ends one by one. With streaming on,
 * PixelRows::finish has to follow the last row before the pixels are handed to another thread.
 */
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
    // R sits in bits 16 to 23, so the word 0xFF102030 becomes the bytes 10, 20, 30 and, with four
    // channels, FF.
    out[0] = static_cast<std::uint8_t>(word >> 16);
    out[1] = static_cast<std::uint8_t>(word >> 8);
    out[2] = static_cast<std::uint8_t>(word);
    if (channels == 4)
        out[3] = static_cast<std::uint8_t>(word >> 24);
}

// Pixels [from, to) one at a time; those at `lit` and beyond take `rest` without reading their
// words. An empty range writes nothing.
void putPixels(const std::uint32_t* words, int from, int to, int lit, std::uint32_t rest,
               std::uint8_t* out, int channels) {
    for (int x = from; x < to; ++x)
        putPixel(x < lit ? words[x] : rest, out + static_cast<std::ptrdiff_t>(channels) * x,
                 channels);
}

#if defined(__x86_64__)
// The byte of a B, G, R, A word stream that byte `o` of the pixels takes, pixels of `channels`.
constexpr int sourceByte(int o, int channels) {
    // R, G and B come in reverse order from their word while A stays last: with 3 channels, byte 4
    // is the G of pixel 1, found at 4 * 1 + 2 - 1 = 5.
    const int channel = o % channels;
    return 4 * (o / channels) + (channel == 3 ? 3 : 2 - channel);
}

// Sixteen pixels at a time in 16-byte stores: 48 bytes of R, G, B, or 64 of R, G, B, A.
struct Ssse3 {
    static constexpr int pixels = 16;
    static constexpr int align = 16;

    // The target attribute lets this function use SSSE3 whatever the file is built for, so it may
    // run only after hasSsse3() said yes.
    __attribute__((target("ssse3"))) static __m128i shuffled(const std::uint32_t* words,
                                                             __m128i mask) {
        return _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(words)), mask);
    }

    template <bool Streaming>
    __attribute__((target("ssse3"))) static void put(std::uint8_t* out, __m128i v) {
        // A streaming store goes round the caches and faults unless `out` is a multiple of 16;
        // writeVector picks the first pixel to match.
        if constexpr (Streaming)
            _mm_stream_si128(reinterpret_cast<__m128i*>(out), v);
        else
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out), v);
    }

    // Four stores of R, G, B, A, or three that splice the 12 bytes each four pixels give.
    template <int Channels, bool Streaming>
    __attribute__((target("ssse3"))) static void group(const std::uint32_t* words,
                                                       std::uint8_t* out) {
        if constexpr (Channels == 4) {
            const __m128i rgba =
                _mm_setr_epi8(2, 1, 0, 3, 6, 5, 4, 7, 10, 9, 8, 11, 14, 13, 12, 15);
            for (int i = 0; i < 4; ++i)
                put<Streaming>(out + 16 * i, shuffled(words + 4 * i, rgba));
        } else {
            // The -1 entries leave the top four bytes zero, so the shifted neighbors below can be
            // joined by a plain OR.
            const __m128i rgb =
                _mm_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1);
            const __m128i a = shuffled(words, rgb), b = shuffled(words + 4, rgb),
                          c = shuffled(words + 8, rgb), d = shuffled(words + 12, rgb);
            // Stores of 12 + 4, 8 + 8 and 4 + 12 bytes: the first takes all of a and the first 4
            // bytes of b, the second the other 8 of b and 8 of c, the third the last 4 of c and
            // all of d.
            put<Streaming>(out, _mm_or_si128(a, _mm_slli_si128(b, 12)));
            put<Streaming>(out + 16, _mm_or_si128(_mm_srli_si128(b, 4), _mm_slli_si128(c, 8)));
            put<Streaming>(out + 32, _mm_or_si128(_mm_srli_si128(c, 8), _mm_slli_si128(d, 4)));
        }
    }

    // Groups of the words [0, turned), then groups of `rest` up to `end`.
    template <int Channels, bool Streaming>
    __attribute__((target("ssse3"))) static void
    write(const std::uint32_t* words, int turned, int end, std::uint32_t rest, std::uint8_t* out) {
        // Both `turned` and `end` must be multiples of the group, since the loops store whole
        // groups and would otherwise run past `end`.
        int x = 0;
        for (; x < turned; x += pixels)
            group<Channels, Streaming>(words + x, out + Channels * x);
        if (x >= end)
            return;
        // Pixels of one color repeat from group to group, so they are shuffled once here and then
        // only stored. The buffer is read back at once, hence the plain stores into it even when
        // the row is streamed.
        alignas(16) std::uint8_t run[pixels * Channels];
        std::uint32_t same[pixels];
        std::fill(std::begin(same), std::end(same), rest);
        group<Channels, false>(same, run);
        __m128i v[Channels];
        for (int i = 0; i < Channels; ++i)
            v[i] = _mm_load_si128(reinterpret_cast<const __m128i*>(run) + i);
        for (; x < end; x += pixels)
            for (int i = 0; i < Channels; ++i)
                put<Streaming>(out + Channels * x + 16 * i, v[i]);
    }
};

// Sixty-four pixels at a time in 64-byte stores: for R, G, B each store picks its bytes from
// two registers of sixteen words.
struct Avx512 {
    static constexpr int pixels = 64;
    static constexpr int align = 64;

    // Where each byte of the three stores of R, G, B comes from: from the words of registers k
    // and k + 1 for store k, the second register's bytes counted from 64.
    struct Picks {
        alignas(64) std::uint8_t bytes[3][64];
    };
    static constexpr Picks picks() {
        Picks p{};
        // Store k starts at byte 64 * k of the pixels and reads words from byte 64 * k of the
        // stream on. Its picks stay within the 128 bytes of two registers: for k = 1 they run from
        // 85 - 64 = 21 to 169 - 64 = 105.
        for (int k = 0; k < 3; ++k)
            for (int i = 0; i < 64; ++i)
                p.bytes[k][i] = static_cast<std::uint8_t>(sourceByte(64 * k + i, 3) - 64 * k);
        return p;
    }
    struct Lanes {
        alignas(64) std::uint8_t bytes[64];
    };
    static constexpr Lanes rgbaLanes() {
        Lanes l{};
        // The byte shuffle works inside 16-byte lanes, so an index counts from the start of its
        // own lane: byte 20 comes from stream byte 22, which is 6 in the second lane.
        for (int i = 0; i < 64; ++i)
            l.bytes[i] = static_cast<std::uint8_t>(sourceByte(i, 4) % 16);
        return l;
    }

    template <bool Streaming>
    __attribute__((target("avx512f,avx512bw,avx512vbmi"))) static void put(std::uint8_t* out,
                                                                           __m512i v) {
        // The streaming form needs `out` at a multiple of 64, which alignedFrom finds for the wide
        // groups.
        if constexpr (Streaming)
            _mm512_stream_si512(reinterpret_cast<__m512i*>(out), v);
        else
            _mm512_storeu_si512(out, v);
    }

    template <int Channels, bool Streaming>
    __attribute__((target("avx512f,avx512bw,avx512vbmi"))) static void
    group(const std::uint32_t* words, std::uint8_t* out, const __m512i* masks) {
        __m512i w[4];
        for (int i = 0; i < 4; ++i)
            w[i] = _mm512_loadu_si512(words + 16 * i);
        if constexpr (Channels == 4) {
            for (int i = 0; i < 4; ++i)
                put<Streaming>(out + 64 * i, _mm512_shuffle_epi8(w[i], masks[0]));
        } else {
            // Registers w[k] and w[k + 1] act as one table of 128 bytes; w[3] is only ever the
            // second of them.
            for (int k = 0; k < 3; ++k)
                put<Streaming>(out + 64 * k, _mm512_permutex2var_epi8(w[k], masks[k], w[k + 1]));
        }
    }

    template <int Channels, bool Streaming>
    __attribute__((target("avx512f,avx512bw,avx512vbmi"))) static void
    write(const std::uint32_t* words, int turned, int end, std::uint32_t rest, std::uint8_t* out) {
        static constexpr Picks rgbPicks = picks();
        static constexpr Lanes rgba = rgbaLanes();
        __m512i masks[3];
        // With four channels the three masks are equal and group reads just the first.
        for (int k = 0; k < 3; ++k)
            masks[k] = _mm512_load_si512(Channels == 4 ? rgba.bytes : rgbPicks.bytes[k]);
        int x = 0;
        for (; x < turned; x += pixels)
            group<Channels, Streaming>(words + x, out + Channels * x, masks);
        if (x >= end)
            return;
        // As in the sixteen-pixel path, one group of `rest` is built in memory and stored again
        // and again.
        alignas(64) std::uint8_t run[pixels * Channels];
        std::uint32_t same[pixels];
        std::fill(std::begin(same), std::end(same), rest);
        group<Channels, false>(same, run, masks);
        __m512i v[Channels];
        for (int i = 0; i < Channels; ++i)
            v[i] = _mm512_load_si512(run + 64 * i);
        for (; x < end; x += pixels)
            for (int i = 0; i < Channels; ++i)
                put<Streaming>(out + Channels * x + 64 * i, v[i]);
    }
};

// One row's pixels, the words valid up to the group past `lit`.
struct Row {
    const std::uint32_t* words;
    int width;
    int lit;
    std::uint32_t rest;
    std::uint8_t* out;
    int channels;
};

// Whole groups of pixels [from, to) of the row, to - from a multiple of the group.
template <typename Isa, bool Streaming> void span(const Row& row, int from, int to) {
    if (from >= to)
        return;
    // The pixels to take from words, rounded up to whole groups and cut at the range's end. With
    // from = 0 and lit = 70 that is 80 for groups of 16 and 128 for groups of 64, so words past
    // `lit` are read and must already hold `rest`.
    const int turned =
        row.lit <= from
            ? 0
            : std::min(to - from, (row.lit - from + Isa::pixels - 1) / Isa::pixels * Isa::pixels);
    const std::ptrdiff_t at = static_cast<std::ptrdiff_t>(row.channels) * from;
    if (row.channels == 4)
        Isa::template write<4, Streaming>(row.words + from, turned, to - from, row.rest,
                                          row.out + at);
    else
        Isa::template write<3, Streaming>(row.words + from, turned, to - from, row.rest,
                                          row.out + at);
}

// The first pixel from `from` on whose bytes start at a multiple of `align`; -1 for none.
int alignedFrom(const Row& row, int from, int align) {
    // Trying `align` pixels is enough, as the remainders repeat after that. If the row starts 4
    // bytes past a multiple of 16, three channels give x = 4 (4 + 12 = 16) and four channels x =
    // 3.
    for (int x = from; x < row.width && x < from + align; ++x)
        if (reinterpret_cast<std::uintptr_t>(row.out +
                                             static_cast<std::ptrdiff_t>(row.channels) * x) %
                static_cast<std::uintptr_t>(align) ==
            0)
            return x;
    // Happens when the row is too short, or with four channels when its address is not a multiple
    // of 4, as steps of 4 bytes never mend that.
    return -1;
}

// The pixels [first, end) that the vector paths wrote; the caller writes the others.
struct Written {
    int first = 0;
    int end = 0;
};

// Wide groups where the processor has them, sixteen-pixel groups before and after them.
template <bool Streaming> Written writeVector(const Row& row, bool wide) {
    int first = 0;
    if constexpr (Streaming) {
        // Without a pixel that starts on 16 bytes nothing can be streamed, so the whole row falls
        // back to unaligned stores.
        first = alignedFrom(row, 0, Ssse3::align);
        if (first < 0)
            return writeVector<false>(row, wide);
    }
    int wideFirst = first;
    if (wide && Streaming) {
        // Searching from `first` keeps wideFirst at or after it. Where no pixel fits 64 bytes, the
        // row stays with the small groups.
        wideFirst = alignedFrom(row, first, Avx512::align);
        wide = wideFirst >= 0;
    }
    if (!wide) {
        // With first = 3 and width = 100, six groups end at 99; pixels 0 to 2 and 99 are left to
        // the caller.
        const int end = first + (row.width - first) / Ssse3::pixels * Ssse3::pixels;
        span<Ssse3, Streaming>(row, first, end);
        return {first, end};
    }
    // Whole small groups that end where the wide ones start, which stays aligned: the pixels
    // between are a multiple of 16 bytes.
    const int head = wideFirst - (wideFirst - first) / Ssse3::pixels * Ssse3::pixels;
    // For three channels, a streamed row of 200 pixels that starts 16 bytes past a multiple of 64
    // has first = 0 and wideFirst = 16, so head = 0, wideEnd = 144 and end = 192; the caller
    // writes the last 8.
    const int wideEnd = wideFirst + (row.width - wideFirst) / Avx512::pixels * Avx512::pixels;
    const int end = wideEnd + (row.width - wideEnd) / Ssse3::pixels * Ssse3::pixels;
    span<Ssse3, Streaming>(row, head, wideFirst);
    span<Avx512, Streaming>(row, wideFirst, wideEnd);
    span<Ssse3, Streaming>(row, wideEnd, end);
    // `head` may lie after `first`: with four channels at that same address wideFirst is 12, too
    // near for a small group, so pixels 0 to 11 are the caller's.
    return {head, end};
}

bool hasSsse3() {
    return __builtin_cpu_supports("ssse3");
}
// All three are needed, since the wide functions are compiled for the three together.
bool hasAvx512() {
    return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
           __builtin_cpu_supports("avx512vbmi");
}
#endif

} // namespace

PixelRows::PixelRows(int channels, bool streaming, PixelGroups groups)
    : channels_(channels), streaming_(streaming) {
    if (channels != 3 && channels != 4)
        throw LightingError("pixels have 3 or 4 channels, not " + std::to_string(channels));
#if defined(__x86_64__)
    // One turns the vector paths off, and only Widest allows the 64-pixel groups. wide_ matters
    // only while vector_ is set.
    vector_ = groups != PixelGroups::One && hasSsse3();
    wide_ = groups == PixelGroups::Widest && hasAvx512();
#else
    static_cast<void>(groups);
#endif
}

// Overwrites up to 64 words from `lit` on when vectors are used, so the caller must not count on
// their contents afterwards.
void PixelRows::write(std::span<std::uint32_t> words, int lit, std::uint32_t rest,
                      std::uint8_t* out) const {
    const int width = static_cast<int>(words.size());
    lit = std::clamp(lit, 0, width);
    int first = 0;
    int end = 0;
#if defined(__x86_64__)
    // Filling one widest group is enough for both sizes, because span rounds up by less than a
    // group. The fill stops at the row's width, and so do the groups.
    if (vector_) {
        // The groups that hold `lit` read the rest from the words.
        std::fill(words.begin() + lit, words.begin() + std::min(width, lit + Avx512::pixels), rest);
        const Row row{words.data(), width, lit, rest, out, channels_};
        const Written done =
            streaming_ ? writeVector<true>(row, wide_) : writeVector<false>(row, wide_);
        first = done.first;
        end = done.end;
    }
#endif
    // Without vectors `first` and `end` are both 0: this call writes nothing and the next one the
    // whole row.
    putPixels(words.data(), 0, first, lit, rest, out, channels_);
    putPixels(words.data(), std::max(first, end), width, lit, rest, out, channels_);
}

// Streaming stores are weakly ordered; the fence makes them visible before any store that follows,
// such as a flag telling another thread that the rows are ready. PixelPlan::light does not call
// this itself.
void PixelRows::finish() const {
#if defined(__x86_64__)
    if (streaming_ && vector_)
        _mm_sfence();
#endif
}

PixelPlan::PixelPlan(const LightingParams& params, int bitsPerSample)
    : PixelPlan(params, bitsPerSample, defaultKernel()) {}

// light asks rows_ only for its kernel and lights from tables_, built here from the same
// parameters.
PixelPlan::PixelPlan(const LightingParams& params, int bitsPerSample, RowKernel kernel)
    : rows_(params, bitsPerSample, kernel), tables_(makeRowTables(derive(params))),
      bitsPerSample_(bitsPerSample) {}

// Checks everything before the first pixel is written, so a refused call leaves `out` untouched.
void PixelPlan::light(const HeightMapView& map, std::uint8_t* out, std::ptrdiff_t stride,
                      const PixelRows& pixels, std::span<std::uint32_t> scratch) const {
    if (map.data == nullptr || map.width <= 0 || map.height <= 0)
        throw LightingError("the height map is empty");
    if (map.bitsPerSample != bitsPerSample_)
        throw LightingError("the height map has " + std::to_string(map.bitsPerSample) +
                            " bits per sample, the plan was made for " +
                            std::to_string(bitsPerSample_));
    // Also refuses a negative stride, as the width times the pixel size is positive here.
    if (map.bytesPerPixel < map.bitsPerSample / 8 ||
        map.stride < static_cast<std::ptrdiff_t>(map.width) * map.bytesPerPixel)
        throw LightingError("the height map's pixels or rows are narrower than its samples");
    if (stride < static_cast<std::ptrdiff_t>(map.width) * pixels.channels())
        throw LightingError("the pixel rows are shorter than the map's width");
    if (scratch.size() < scratchWords(map.width))
        throw LightingError("the scratch holds fewer than two rows of light words");

    const bool wide = bitsPerSample_ == 16;
    // The vector kernels take no pixel size and read samples side by side; maps with other bytes
    // between samples go to the scalar kernel, which is told bytesPerPixel.
    const bool packed = map.bytesPerPixel == map.bitsPerSample / 8;
    const RowKernel kernel = packed ? rows_.kernel() : RowKernel::Scalar;
    const auto width = static_cast<std::size_t>(map.width);
    const std::span<std::uint32_t> first = scratch.first(width);
    const std::span<std::uint32_t> second = scratch.subspan(width, width);
    const auto samples = [&map](int y) { return map.data + y * map.stride; };
    // `lit` is the kernel's return value: words before it are used as they stand, the pixels from
    // there on get the shadow color.
    const auto write = [&](int y, std::span<std::uint32_t> words, int lit) {
        pixels.write(words, lit, shadow(), out + y * stride);
    };
    int y = 0;
#if defined(__SSE2__)
    if (kernel == RowKernel::Avx2) {
        const auto pair = wide ? kernels::lightRowPair16Avx2 : kernels::lightRowPairAvx2;
        // An odd last row is left to the SSE2 loop below: of 5 rows, 0 to 3 go in pairs and row 4
        // alone.
        for (; y + 1 < map.height; y += 2) {
            const kernels::LitPair lit =
                pair(tables_, samples(y), samples(y + 1), map.width, first.data(), second.data());
            write(y, first, lit.first);
            write(y + 1, second, lit.second);
        }
    }
    if (kernel != RowKernel::Scalar) {
        const auto row = wide ? kernels::lightRow16Sse2 : kernels::lightRowSse2;
        // The kernel fills `first` while the arguments are evaluated, so the words are ready when
        // write starts.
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
