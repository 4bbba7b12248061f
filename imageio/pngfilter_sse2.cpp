// SSE2, which every x86-64 processor has.
#include "imageio/pngfilter_simd.h"

#if defined(__SSE2__)
#include <emmintrin.h>

#include "imageio/pngfilter_vector.h"

namespace raylight::imageio {
namespace {

// Supplies the operations that the templates of pngfilter_vector.h are written in, 16 bytes at a
// time and with SSE2 instructions only.
struct Sse2 {
    using Vec = __m128i;
    static constexpr std::size_t width = 16;

    // Unaligned, because the loops start at pixelBytes and also load from pixelBytes further back.
    static Vec load(const std::uint8_t* p) {
        return _mm_loadu_si128(reinterpret_cast<const Vec*>(p));
    }
    static void store(std::uint8_t* p, Vec v) { _mm_storeu_si128(reinterpret_cast<Vec*>(p), v); }
    static Vec zero() { return _mm_setzero_si128(); }
    static Vec sub8(Vec a, Vec b) { return _mm_sub_epi8(a, b); }
    // For 255 and 0 the rounded average is 128; the odd sum takes 1 off, giving 127.
    static Vec floorAverage(Vec a, Vec b) {
        // _mm_avg_epu8 rounds up: take the odd sums' half back.
        return _mm_sub_epi8(_mm_avg_epu8(a, b),
                            _mm_and_si128(_mm_xor_si128(a, b), _mm_set1_epi8(1)));
    }
    // Zero-extends to 16 bits, since the Paeth distances run from -510 to 510 before abs16.
    static Vec low16(Vec v) { return _mm_unpacklo_epi8(v, zero()); }
    static Vec high16(Vec v) { return _mm_unpackhi_epi8(v, zero()); }
    static Vec add16(Vec a, Vec b) { return _mm_add_epi16(a, b); }
    static Vec sub16(Vec a, Vec b) { return _mm_sub_epi16(a, b); }
    // SSE2 has no absolute value for 16-bit lanes, so the larger of v and -v is taken: -7 gives 7.
    static Vec abs16(Vec v) { return _mm_max_epi16(v, _mm_sub_epi16(zero(), v)); }
    static Vec greater16(Vec a, Vec b) { return _mm_cmpgt_epi16(a, b); }
    static Vec orBits(Vec a, Vec b) { return _mm_or_si128(a, b); }
    // Works bit by bit, so each mask lane must be all ones or all zeros, as greater16 makes them.
    static Vec select(Vec mask, Vec set, Vec clear) {
        return _mm_or_si128(_mm_and_si128(mask, set), _mm_andnot_si128(mask, clear));
    }
    static Vec packLowBytes(Vec low, Vec high) {
        // Clears the high bytes so that the saturating pack changes nothing: -1 goes in as 255,
        // not as 0.
        const Vec byte = _mm_set1_epi16(0xFF);
        return _mm_packus_epi16(_mm_and_si128(low, byte), _mm_and_si128(high, byte));
    }
    // A byte read as signed, in absolute value, is the lesser of it and its negation unsigned.
    static Vec addMagnitude(Vec total, Vec bytes) {
        // 128 is its own negation and stays 128, matching the scalar sum.
        const Vec magnitude = _mm_min_epu8(bytes, _mm_sub_epi8(zero(), bytes));
        return _mm_add_epi64(total, _mm_sad_epu8(magnitude, zero()));
    }
    static std::uint64_t sum64(Vec v) {
        alignas(16) std::uint64_t lanes[2];
        _mm_store_si128(reinterpret_cast<Vec*>(lanes), v);
        // Each lane holds the total of its own eight byte columns.
        return lanes[0] + lanes[1];
    }
};

} // namespace

std::size_t filtersimd::addMagnitudesSse2(const std::uint8_t* row, const std::uint8_t* above,
                                          std::size_t n, std::size_t pixelBytes,
                                          std::uint64_t* sums) {
    return addMagnitudes<Sse2>(row, above, n, pixelBytes, sums);
}

std::size_t filtersimd::filterSse2(int type, const std::uint8_t* row, const std::uint8_t* above,
                                   std::size_t n, std::size_t pixelBytes, std::uint8_t* out) {
    return writeFilteredLanes<Sse2>(type, row, above, n, pixelBytes, out);
}

} // namespace raylight::imageio
#endif
