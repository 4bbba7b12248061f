// Built for AVX2 and entered only where the processor has it. Nothing here calls inline code of
// another header: a copy of it built for AVX2 could be the one the linker keeps for everybody.
#include "lighting/kernels.h"

#if defined(__AVX2__)
#include <immintrin.h>

namespace raylight::kernels {
namespace {

constexpr int chunkColumns = 8;

int larger(int a, int b) {
    return a > b ? a : b;
}

struct LookupConstants {
    __m256i entryOffsets;
    __m256i flips;
    __m256i table;
};

// Four light pixels in each half from hit counts (16-bit, at most 255) that `spread` copies
// into each pixel's four bytes. The table holds every color inverted at the slot that
// (hits + entry offset, saturating) ^ flip picks; from the saturating count on the index has
// its top bit set and the shuffle gives 0, which the inversion turns into 255.
inline __m256i lookUpColors(__m256i counts, __m256i spread, const LookupConstants& lookup) {
    const __m256i perByte = _mm256_shuffle_epi8(counts, spread);
    const __m256i index =
        _mm256_xor_si256(_mm256_adds_epu8(perByte, lookup.entryOffsets), lookup.flips);
    return _mm256_xor_si256(_mm256_shuffle_epi8(lookup.table, index), _mm256_set1_epi8(-1));
}

} // namespace

// The SSE2 kernel's steps for two rows at once, one in each half of the register, so that
// nothing crosses the middle; the colors come from the lookup table. Byte shifts and byte
// shuffles compete for two execution ports, so the prefix maximum shifts within 64-bit lanes
// where it can. When either row may have reached its last ray, both go on one by one.
LitPair lightRowPairAvx2(const RowTables& tables, const std::uint8_t* firstSamples,
                         const std::uint8_t* secondSamples, int width, std::uint32_t* firstOut,
                         std::uint32_t* secondOut) {
    const VectorDivision& division = tables.division;
    const __m256i bump = _mm256_set1_epi8(static_cast<char>(division.bump));
    const __m256i multiplier = _mm256_set1_epi16(static_cast<short>(division.multiplier));
    const __m128i shift = _mm_cvtsi32_si128(division.shift);
    const __m256i offsetPlusOne = _mm256_setr_epi16(1, 2, 3, 4, 5, 6, 7, 8, 1, 2, 3, 4, 5, 6, 7, 8);
    const __m256i lastLane = _mm256_set1_epi16(0x0F0E); // lane 7 into every lane of its half
    // Lane 3 into lanes 4-7 of its half, 0 into lanes 0-3.
    const __m256i thirdLaneUp =
        _mm256_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, 6, 7, 6, 7, 6, 7, 6, 7, //
                         -1, -1, -1, -1, -1, -1, -1, -1, 6, 7, 6, 7, 6, 7, 6, 7);
    const __m256i chunkWidth = _mm256_set1_epi16(chunkColumns);
    // The low byte of lanes 0-3, then 4-7, into all four bytes of a pixel.
    const __m256i firstPixels = _mm256_setr_epi8(0, 0, 0, 0, 2, 2, 2, 2, 4, 4, 4, 4, 6, 6, 6, 6, //
                                                 0, 0, 0, 0, 2, 2, 2, 2, 4, 4, 4, 4, 6, 6, 6, 6);
    const __m256i lastPixels = _mm256_add_epi8(firstPixels, _mm256_set1_epi8(8));
    const __m256i maxCount = _mm256_set1_epi16(255);
    const LookupConstants lookup{_mm256_set1_epi32(tables.lookupEntryOffsets),
                                 _mm256_set1_epi32(tables.lookupFlips),
                                 _mm256_broadcastsi128_si256(_mm_loadu_si128(
                                     reinterpret_cast<const __m128i*>(tables.lookup)))};
    const std::int32_t rays = tables.rays;
    const std::int32_t safeColumns = tables.safeColumns;

    __m256i before = _mm256_setzero_si256(); // R(-1) of each row in every lane of its half
    int x0 = 0;
    for (; x0 + chunkColumns <= width; x0 += chunkColumns) {
        // A blend rather than an insertion, which would take a shuffle port.
        const __m256i bytes = _mm256_blend_epi32(
            _mm256_castsi128_si256(
                _mm_loadl_epi64(reinterpret_cast<const __m128i*>(firstSamples + x0))),
            _mm256_broadcastq_epi64(
                _mm_loadl_epi64(reinterpret_cast<const __m128i*>(secondSamples + x0))),
            0xF0);
        const __m256i heights = _mm256_unpacklo_epi8(bump, bytes);
        const __m256i quotient = _mm256_srl_epi16(_mm256_mulhi_epu16(heights, multiplier), shift);
        __m256i reach = _mm256_add_epi16(quotient, offsetPlusOne);
        reach = _mm256_max_epi16(reach, _mm256_slli_epi64(reach, 16));
        reach = _mm256_max_epi16(reach, _mm256_slli_epi64(reach, 32));
        reach = _mm256_max_epi16(reach, _mm256_shuffle_epi8(reach, thirdLaneUp));
        reach = _mm256_max_epi16(reach, before);
        if (x0 + chunkColumns > safeColumns &&
            larger(_mm256_extract_epi16(reach, 7), _mm256_extract_epi16(reach, 15)) + x0 >= rays)
            break;

        const __m256i previous = _mm256_alignr_epi8(reach, before, 14);
        const __m256i counts = _mm256_min_epi16(_mm256_sub_epi16(reach, previous), maxCount);
        const __m256i first = lookUpColors(counts, firstPixels, lookup);
        const __m256i last = lookUpColors(counts, lastPixels, lookup);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(firstOut + x0), _mm256_castsi256_si128(first));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(firstOut + x0 + 4),
                         _mm256_castsi256_si128(last));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(secondOut + x0),
                         _mm256_extracti128_si256(first, 1));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(secondOut + x0 + 4),
                         _mm256_extracti128_si256(last, 1));

        before = _mm256_sub_epi16(_mm256_shuffle_epi8(reach, lastLane), chunkWidth);
    }
    return {lightRowSse2(tables, firstSamples, width, firstOut, x0,
                         _mm256_extract_epi16(before, 0) + x0),
            lightRowSse2(tables, secondSamples, width, secondOut, x0,
                         _mm256_extract_epi16(before, 8) + x0)};
}

} // namespace raylight::kernels
#endif
