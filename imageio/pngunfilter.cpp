#include "imageio/pngunfilter.h"

#include "imageio/paeth.h"

#include <algorithm>
#include <cstdlib>

#if defined(__SSE2__)
#include <immintrin.h>
#endif

namespace raylight::imageio {
namespace {

void addUpScalar(std::uint8_t* cur, const std::uint8_t* up, std::size_t from, std::size_t n) {
    for (std::size_t i = from; i < n; ++i)
        cur[i] = static_cast<std::uint8_t>(cur[i] + up[i]);
}

void addLeftScalar(std::uint8_t* cur, std::size_t from, std::size_t n, std::size_t pixelBytes) {
    for (std::size_t i = std::max(from, pixelBytes); i < n; ++i)
        cur[i] = static_cast<std::uint8_t>(cur[i] + cur[i - pixelBytes]);
}

bool unfilterScalar(int type, std::uint8_t* cur, const std::uint8_t* up, std::size_t n,
                    std::size_t pixelBytes) {
    // The first pixel has nothing on its left: its left and above-left bytes count as zero.
    const std::size_t first = std::min(pixelBytes, n);
    switch (type) {
    case 0:
        return true;
    case 1:
        addLeftScalar(cur, 0, n, pixelBytes);
        return true;
    case 2:
        addUpScalar(cur, up, 0, n);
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

#if defined(__SSE2__)
// Average and Paeth wait on the byte just unfiltered on the left. Read back from the row, it
// would come through the store, as the row and the one above may overlap for all the compiler
// knows; kept in a register, one per byte of a pixel, the wait is the arithmetic alone.
template <std::size_t Bytes, typename Predict>
void unfilterCarried(std::uint8_t* cur, const std::uint8_t* up, std::size_t n, Predict predict) {
    std::uint8_t left[Bytes] = {};
    std::uint8_t upLeft[Bytes] = {};
    for (std::size_t i = 0; i < n; i += Bytes)
        for (std::size_t k = 0; k < Bytes && i + k < n; ++k) {
            const std::uint8_t above = up[i + k];
            left[k] = static_cast<std::uint8_t>(cur[i + k] + predict(left[k], above, upLeft[k]));
            cur[i + k] = left[k];
            upLeft[k] = above;
        }
}

template <std::size_t Bytes>
void unfilterAverage(std::uint8_t* cur, const std::uint8_t* up, std::size_t n) {
    unfilterCarried<Bytes>(cur, up, n, [](int a, int b, int) { return (a + b) >> 1; });
}

// paethPredictor's choice by sign masks, which the compiler cannot turn back into branches:
// on relief a branch here is mispredicted often. x >> 31 is all ones where x < 0.
int paethSelect(int a, int b, int c) {
    const int toA = std::abs(b - c);
    const int toB = std::abs(a - c);
    const int toC = std::abs(a + b - 2 * c);
    const int takeB = (toB - toA) >> 31;
    const int nearer = a ^ ((a ^ b) & takeB);
    const int takeC = (toC - std::min(toA, toB)) >> 31;
    return nearer ^ ((nearer ^ c) & takeC);
}

template <std::size_t Bytes>
void unfilterPaeth(std::uint8_t* cur, const std::uint8_t* up, std::size_t n) {
    unfilterCarried<Bytes>(cur, up, n, paethSelect);
}

constexpr std::size_t lanes = 16;

__m128i load(const std::uint8_t* p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}
void store(std::uint8_t* p, __m128i v) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
}

void addUpSse2(std::uint8_t* cur, const std::uint8_t* up, std::size_t n) {
    std::size_t i = 0;
    for (; i + lanes <= n; i += lanes)
        store(cur + i, _mm_add_epi8(load(cur + i), load(up + i)));
    addUpScalar(cur, up, i, n);
}

// Sub is a running sum of bytes one or two apart. Within 16 bytes it takes three or four
// shift-and-add steps, which do not wait for the bytes before; only adding the carry, the
// last pixel of the 16 bytes before repeated, does. The next carry is this one plus the
// block's own last pixel, so the chain from block to block is one addition.
template <typename Repeat>
void addLeftVector(std::uint8_t* cur, std::size_t n, std::size_t pixelBytes, Repeat lastPixel) {
    __m128i carry = _mm_setzero_si128();
    std::size_t i = 0;
    for (; i + lanes <= n; i += lanes) {
        __m128i sum = load(cur + i);
        if (pixelBytes == 1)
            sum = _mm_add_epi8(sum, _mm_slli_si128(sum, 1));
        sum = _mm_add_epi8(sum, _mm_slli_si128(sum, 2));
        sum = _mm_add_epi8(sum, _mm_slli_si128(sum, 4));
        sum = _mm_add_epi8(sum, _mm_slli_si128(sum, 8));
        store(cur + i, _mm_add_epi8(sum, carry));
        carry = _mm_add_epi8(carry, lastPixel(sum));
    }
    addLeftScalar(cur, i, n, pixelBytes);
}

// The last one or two bytes in every place, with SSE2's word shuffles.
__m128i lastPixelSse2(__m128i v, std::size_t pixelBytes) {
    const __m128i lastWord = _mm_shufflehi_epi16(v, 0xFF);
    const __m128i words = _mm_unpackhi_epi64(lastWord, lastWord);
    if (pixelBytes == 2)
        return words;
    const __m128i high = _mm_srli_epi16(words, 8);
    return _mm_or_si128(high, _mm_slli_epi16(high, 8));
}

void addLeftSse2(std::uint8_t* cur, std::size_t n, std::size_t pixelBytes) {
    addLeftVector(cur, n, pixelBytes,
                  [pixelBytes](__m128i v) { return lastPixelSse2(v, pixelBytes); });
}

__attribute__((target("avx2"))) void addUpAvx2(std::uint8_t* cur, const std::uint8_t* up,
                                               std::size_t n) {
    std::size_t i = 0;
    for (; i + 2 * lanes <= n; i += 2 * lanes) {
        const __m256i sum =
            _mm256_add_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(cur + i)),
                            _mm256_loadu_si256(reinterpret_cast<const __m256i*>(up + i)));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(cur + i), sum);
    }
    addUpScalar(cur, up, i, n);
}

bool avx2Supported() {
    return __builtin_cpu_supports("avx2");
}
#endif

} // namespace

std::vector<UnfilterPath> supportedUnfilterPaths() {
    std::vector<UnfilterPath> paths{UnfilterPath::Scalar};
#if defined(__SSE2__)
    paths.push_back(UnfilterPath::Sse2);
    if (avx2Supported())
        paths.push_back(UnfilterPath::Avx2);
#endif
    return paths;
}

bool unfilterRow(int type, std::span<std::uint8_t> row, std::span<const std::uint8_t> above,
                 std::size_t pixelBytes) {
    static const UnfilterPath fastest = supportedUnfilterPaths().back();
    return unfilterRow(fastest, type, row, above, pixelBytes);
}

bool unfilterRow(UnfilterPath path, int type, std::span<std::uint8_t> row,
                 std::span<const std::uint8_t> above, std::size_t pixelBytes) {
    std::uint8_t* const cur = row.data();
    const std::uint8_t* const up = above.data();
    const std::size_t n = row.size();
#if defined(__SSE2__)
    const bool narrow = pixelBytes == 1 || pixelBytes == 2;
    if (path == UnfilterPath::Avx2 && type == 2) {
        addUpAvx2(cur, up, n);
        return true;
    }
    if (path == UnfilterPath::Sse2 && type == 2) {
        addUpSse2(cur, up, n);
        return true;
    }
    if (path != UnfilterPath::Scalar && type == 1 && narrow) {
        addLeftSse2(cur, n, pixelBytes);
        return true;
    }
    if (path != UnfilterPath::Scalar && (type == 3 || type == 4) && narrow) {
        if (type == 3)
            (pixelBytes == 1 ? unfilterAverage<1> : unfilterAverage<2>)(cur, up, n);
        else
            (pixelBytes == 1 ? unfilterPaeth<1> : unfilterPaeth<2>)(cur, up, n);
        return true;
    }
#else
    (void)path;
#endif
    return unfilterScalar(type, cur, up, n, pixelBytes);
}

} // namespace raylight::imageio
