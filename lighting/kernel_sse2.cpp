#include "lighting/kernels.h"

#if defined(__SSE2__)
#include <emmintrin.h>

namespace raylight::kernels {
namespace {

constexpr int chunkColumns = 8;

} // namespace

// Chunks of 8 columns x0 ... x0 + 7 in 16-bit lanes. Relative to the chunk,
// R(i) = reach(x0 + i) - x0 is the plain running maximum of u(x0 + j) + j over j <= i, started
// from R(-1) = reach(x0 - 1) - x0 >= 0. Since 1 <= u <= 16,321 (RayStep >= 4), every R lies in
// [0, 16,328] whatever the row's width, so the lanes hold it exactly: the prefix maximum is
// three shift-and-max steps (a lane shifted in as 0 never wins, u being at least 1) and hits are
// R(i) - R(i - 1), as in the scalar loop. From the first chunk that may use up the last ray on,
// each chunk is checked; the one that does, and the last columns that fill no chunk, go to the
// scalar loop. A run of a slanted line is the same with its steps in place of the columns.
RunEnd lightRunSse2(const RowTables& tables, const std::uint8_t* cells, int count,
                    std::uint32_t* out, int first, std::int32_t lit) {
    const auto splat = [](int value) { return _mm_set1_epi16(static_cast<short>(value)); };
    const VectorDivision& division = tables.division;
    const __m128i bump = _mm_set1_epi8(static_cast<char>(division.bump));
    const __m128i multiplier = splat(division.multiplier);
    const __m128i shift = _mm_cvtsi32_si128(division.shift);
    const __m128i offsetPlusOne = _mm_setr_epi16(1, 2, 3, 4, 5, 6, 7, 8);
    const __m128i maxHits = splat(saturatingHits);
    const __m128i shadowB = splat(tables.shadow.b), incB = splat(tables.increment.b);
    const __m128i shadowG = splat(tables.shadow.g), incG = splat(tables.increment.g);
    const __m128i shadowR = splat(tables.shadow.r), incR = splat(tables.increment.r);
    const __m128i maxByte = splat(255);
    const __m128i opaque = splat(0xFF00);
    const std::int32_t rays = tables.rays;
    const std::int32_t safeColumns = tables.safeColumns;

    __m128i before = splat(lit - first); // R(-1) in every lane
    int i = 0;
    for (; i + chunkColumns <= count; i += chunkColumns) {
        const int x0 = first + i;
        const __m128i bytes = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(cells + i));
        const __m128i heights = _mm_unpacklo_epi8(bump, bytes); // sample * 256 + bump
        const __m128i quotient = _mm_srl_epi16(_mm_mulhi_epu16(heights, multiplier), shift);
        __m128i reach = _mm_add_epi16(quotient, offsetPlusOne); // u(x0 + i) + i
        reach = _mm_max_epi16(reach, _mm_slli_si128(reach, 2));
        reach = _mm_max_epi16(reach, _mm_slli_si128(reach, 4));
        reach = _mm_max_epi16(reach, _mm_slli_si128(reach, 8));
        reach = _mm_max_epi16(reach, before);
        if (x0 + chunkColumns > safeColumns && _mm_extract_epi16(reach, 7) + x0 >= rays)
            break;

        const __m128i previous = _mm_or_si128(_mm_slli_si128(reach, 2), _mm_srli_si128(before, 14));
        const __m128i hits = _mm_min_epi16(_mm_sub_epi16(reach, previous), maxHits);
        const __m128i blue = _mm_add_epi16(shadowB, _mm_mullo_epi16(hits, incB));
        const __m128i green = _mm_add_epi16(shadowG, _mm_mullo_epi16(hits, incG));
        const __m128i red = _mm_add_epi16(shadowR, _mm_mullo_epi16(hits, incR));
        const __m128i blueGreenBytes = _mm_packus_epi16(blue, green); // saturates at 255
        const __m128i blueGreen =
            _mm_unpacklo_epi8(blueGreenBytes, _mm_srli_si128(blueGreenBytes, 8));
        const __m128i redAlpha = _mm_or_si128(_mm_min_epi16(red, maxByte), opaque);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i),
                         _mm_unpacklo_epi16(blueGreen, redAlpha));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i + 4),
                         _mm_unpackhi_epi16(blueGreen, redAlpha));

        const __m128i last = _mm_shufflehi_epi16(reach, 0xFF);
        before = _mm_sub_epi16(_mm_unpackhi_epi64(last, last), splat(chunkColumns));
    }
    const RunEnd rest = lightRunScalar(tables, cells + i, 1, count - i, out + i, first + i,
                                       _mm_extract_epi16(before, 0) + first + i);
    return {i + rest.passed, rest.reach};
}

int lightRowSse2(const RowTables& tables, const std::uint8_t* samples, int width,
                 std::uint32_t* out, int x0, std::int32_t lit) {
    return x0 + lightRunSse2(tables, samples + x0, width - x0, out + x0, x0, lit).passed;
}

} // namespace raylight::kernels
#endif
