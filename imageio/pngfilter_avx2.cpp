// Built for AVX2 and entered only where the processor has it; elsewhere it builds empty.
#include "imageio/pngfilter_simd.h"

#if defined(__AVX2__)
#include <immintrin.h>

#include "imageio/pngfilter_vector.h"

namespace raylight::imageio {
namespace {

// As Sse2 in pngfilter_sse2.cpp, 32 bytes at a time. Unpacking and packing work within each
// 16-byte half, so that bytes come back where they were.
struct Avx2 {
    using Vec = __m256i;
    // The loops step by this and stop before a partial vector: 40 bytes with pixelBytes 3 give one
    // vector, 3 to 34.
    static constexpr std::size_t width = 32;

    static Vec load(const std::uint8_t* p) {
        return _mm256_loadu_si256(reinterpret_cast<const Vec*>(p));
    }
    static void store(std::uint8_t* p, Vec v) { _mm256_storeu_si256(reinterpret_cast<Vec*>(p), v); }
    static Vec zero() { return _mm256_setzero_si256(); }
    static Vec sub8(Vec a, Vec b) { return _mm256_sub_epi8(a, b); }
    // The average instruction rounds up, so 1 comes off when the sum is odd: 4 and 7 give 6, less
    // 1 is 5, as 11 >> 1 is.
    static Vec floorAverage(Vec a, Vec b) {
        return _mm256_sub_epi8(_mm256_avg_epu8(a, b),
                               _mm256_and_si256(_mm256_xor_si256(a, b), _mm256_set1_epi8(1)));
    }
    // Widens bytes 0 to 7 and 16 to 23; high16 takes 8 to 15 and 24 to 31.
    static Vec low16(Vec v) { return _mm256_unpacklo_epi8(v, zero()); }
    static Vec high16(Vec v) { return _mm256_unpackhi_epi8(v, zero()); }
    static Vec add16(Vec a, Vec b) { return _mm256_add_epi16(a, b); }
    static Vec sub16(Vec a, Vec b) { return _mm256_sub_epi16(a, b); }
    static Vec abs16(Vec v) { return _mm256_abs_epi16(v); }
    static Vec greater16(Vec a, Vec b) { return _mm256_cmpgt_epi16(a, b); }
    static Vec orBits(Vec a, Vec b) { return _mm256_or_si256(a, b); }
    // The blend takes its second operand where the mask is set, hence `clear` comes first.
    static Vec select(Vec mask, Vec set, Vec clear) { return _mm256_blendv_epi8(clear, set, mask); }
    static Vec packLowBytes(Vec low, Vec high) {
        // The pack saturates, so a difference of -5 would become 0; masked to 0xFB first, it stays
        // 251.
        const Vec byte = _mm256_set1_epi16(0xFF);
        return _mm256_packus_epi16(_mm256_and_si256(low, byte), _mm256_and_si256(high, byte));
    }
    static Vec addMagnitude(Vec total, Vec bytes) {
        const Vec magnitude = _mm256_min_epu8(bytes, _mm256_sub_epi8(zero(), bytes));
        // Sums each eight bytes into a 64-bit lane, so long rows don't overflow.
        return _mm256_add_epi64(total, _mm256_sad_epu8(magnitude, zero()));
    }
    static std::uint64_t sum64(Vec v) {
        // The aligned store below needs this alignment.
        alignas(32) std::uint64_t lanes[4];
        _mm256_store_si256(reinterpret_cast<Vec*>(lanes), v);
        return lanes[0] + lanes[1] + lanes[2] + lanes[3];
    }
};

} // namespace

std::size_t filtersimd::addMagnitudesAvx2(const std::uint8_t* row, const std::uint8_t* above,
                                          std::size_t n, std::size_t pixelBytes,
                                          std::uint64_t* sums) {
    return addMagnitudes<Avx2>(row, above, n, pixelBytes, sums);
}

std::size_t filtersimd::filterAvx2(int type, const std::uint8_t* row, const std::uint8_t* above,
                                   std::size_t n, std::size_t pixelBytes, std::uint8_t* out) {
    // Starting at pixelBytes keeps the load of the left neighbours from reaching before row[0].
    return writeFilteredLanes<Avx2>(type, row, above, n, pixelBytes, out);
}

} // namespace raylight::imageio
#endif
