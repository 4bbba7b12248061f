// Built for AVX2 and carry-less multiplication, entered only where the processor has both;
// elsewhere it builds empty.
#include "imageio/checksum_simd.h"

#if defined(__AVX2__) && defined(__PCLMUL__)
#include <immintrin.h>

#include <algorithm>

namespace raylight::imageio {
namespace {

constexpr std::uint32_t adlerBase = 65521;

// 32-byte blocks summed between two reductions. With k blocks done, a 32-bit lane of the block
// sums holds at most 8 * 255 * k, of their running total at most 2040 * k * (k - 1) / 2 and of
// the weighted sums 2 * 255 * (32 + 31) * k; at k = 1024 these are below 2^31. Every sum is
// taken into 64 bits before it is scaled.
constexpr std::size_t blocksPerRound = 1024;

std::uint64_t sumLanes(__m256i v) {
    const __m128i half = _mm_add_epi32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
    alignas(16) std::uint32_t lanes[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(lanes), half);
    return std::uint64_t{lanes[0]} + lanes[1] + lanes[2] + lanes[3];
}

// The CRC-32 polynomial's x^n mod P, reflected (x^0 in bit 31) and shifted left by one, so that
// a carry-less product with 64 reflected bits lands where a 128-bit register reads it.
constexpr std::uint64_t powerModP(unsigned n) {
    std::uint32_t r = 0x80000000u; // x^0
    for (unsigned i = 0; i < n; ++i)
        r = (r >> 1) ^ ((r & 1) != 0 ? 0xEDB88320u : 0u);
    return std::uint64_t{r} << 1;
}

// A register folded `distance` bits forward: its low half (the earlier bits, the higher powers)
// is multiplied by x^(distance + 32), its high half by x^(distance - 32), the 32 making up for
// where the product lands.
struct FoldConstants {
    std::uint64_t low;
    std::uint64_t high;
};

constexpr FoldConstants foldConstants(unsigned distance) {
    return {powerModP(distance + 32), powerModP(distance - 32)};
}

__m128i vectorOf(FoldConstants c) {
    return _mm_set_epi64x(static_cast<long long>(c.high), static_cast<long long>(c.low));
}

__m128i fold(__m128i reg, __m128i constants, __m128i next) {
    return _mm_xor_si128(_mm_xor_si128(_mm_clmulepi64_si128(reg, constants, 0x00),
                                       _mm_clmulepi64_si128(reg, constants, 0x11)),
                         next);
}

__m128i load(const std::uint8_t* p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

} // namespace

std::uint32_t checksumsimd::adler32Blocks(std::uint32_t adler, const std::uint8_t* bytes,
                                          std::size_t n) {
    std::uint64_t a = adler & 0xFFFF;
    std::uint64_t b = adler >> 16;
    // Within a block, byte i counts 32 - i times towards b.
    const __m256i weights =
        _mm256_setr_epi8(32, 31, 30, 29, 28, 27, 26, 25, 24, 23, 22, 21, 20, 19, 18, 17, 16, 15, 14,
                         13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1);
    const __m256i ones = _mm256_set1_epi16(1);
    const __m256i zero = _mm256_setzero_si256();
    std::size_t blocks = n / 32;
    while (blocks > 0) {
        const std::size_t round = std::min(blocks, blocksPerRound);
        __m256i sums = zero;     // the bytes so far
        __m256i earlier = zero;  // for each block, the bytes before it
        __m256i weighted = zero; // each block's bytes by their weights
        for (std::size_t k = 0; k < round; ++k) {
            const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bytes + 32 * k));
            earlier = _mm256_add_epi32(earlier, sums);
            sums = _mm256_add_epi32(sums, _mm256_sad_epu8(v, zero));
            weighted = _mm256_add_epi32(weighted,
                                        _mm256_madd_epi16(_mm256_maddubs_epi16(v, weights), ones));
        }
        // b gains a for every byte, and each byte for every byte from it to the end.
        b += 32 * round * a + 32 * sumLanes(earlier) + sumLanes(weighted);
        a += sumLanes(sums);
        a %= adlerBase;
        b %= adlerBase;
        bytes += 32 * round;
        blocks -= round;
    }
    return static_cast<std::uint32_t>(b << 16 | a);
}

// Four registers fold 64 bytes a step; they are then folded into one, which takes the last
// whole 16-byte blocks. The register goes into the first four bytes, which it precedes.
void checksumsimd::crc32Fold(std::uint32_t reg, const std::uint8_t* bytes, std::size_t n,
                             std::uint8_t* out) {
    constexpr FoldConstants fourRegisters = foldConstants(4 * 128);
    constexpr FoldConstants oneRegister = foldConstants(128);
    const __m128i byFour = vectorOf(fourRegisters);
    const __m128i byOne = vectorOf(oneRegister);
    __m128i r0 = _mm_xor_si128(load(bytes), _mm_cvtsi32_si128(static_cast<int>(reg)));
    __m128i r1 = load(bytes + 16);
    __m128i r2 = load(bytes + 32);
    __m128i r3 = load(bytes + 48);
    std::size_t at = 64;
    for (; at + 64 <= n; at += 64) {
        r0 = fold(r0, byFour, load(bytes + at));
        r1 = fold(r1, byFour, load(bytes + at + 16));
        r2 = fold(r2, byFour, load(bytes + at + 32));
        r3 = fold(r3, byFour, load(bytes + at + 48));
    }
    __m128i r = fold(fold(fold(r0, byOne, r1), byOne, r2), byOne, r3);
    for (; at + 16 <= n; at += 16)
        r = fold(r, byOne, load(bytes + at));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), r);
}

} // namespace raylight::imageio
#endif
