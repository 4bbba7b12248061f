// Built for AVX2 and entered only where the processor has it. Nothing here calls inline code of
// another header: a copy of it built for AVX2 could be the one the linker keeps for everybody.
#include "lighting/metric.h"

#if defined(__AVX2__)
#include <immintrin.h>

#include <cstring>

namespace raylight::kernels {
namespace {

constexpr std::size_t groupColumns = 4;

MetricOutputs from(const MetricOutputs& out, std::size_t i) {
    return {out.light ? out.light + i : nullptr, out.hits ? out.hits + i : nullptr,
            out.lit ? out.lit + i : nullptr};
}

// The low 32 bits of each 64-bit lane, in order.
__m128i lowWords(__m256i v) {
    return _mm256_castsi256_si128(
        _mm256_permutevar8x32_epi32(v, _mm256_setr_epi32(0, 2, 4, 6, 0, 0, 0, 0)));
}

} // namespace

// Four columns at a time, after the first valid cell, with the scalar kernel's operations on
// the heights in 64-bit lanes: the units come out of the rounding sum's bits, and
// (units + 2^51) >> shift, shifted logically, is floor(units / 2^shift) + 2^(51 - shift). From
// there, 32-bit lanes hold pos + u, which lies within +-2^31 (metric.cpp), wrapping sums
// included. NoData lanes get -2^30, below every reach (at least 0). The prefix maximum is that
// of the 8-bit SSE2 kernel: a 0 shifted in never wins over reach(x - 1) >= 0.
RowCarry lightMetricAvx2(const MetricTables& tables, const double* heights, std::size_t count,
                         RowCarry carry, const MetricOutputs& out, bool& outOfRange) {
    outOfRange = false;
    std::size_t i = 0;
    if (!carry.started) {
        while (i < count && heights[i] != heights[i])
            ++i;
        i = i < count ? i + 1 : count;
        carry = lightMetricScalar(tables, heights, i, carry, out, outOfRange);
        if (outOfRange)
            return carry;
    }
    const __m256d base = _mm256_set1_pd(tables.base);
    const __m256d scale = _mm256_set1_pd(tables.scale);
    const __m256d limit = _mm256_set1_pd(tables.unitsLimit);
    const __m256d magnitude = _mm256_castsi256_pd(_mm256_set1_epi64x(0x7FFFFFFFFFFFFFFF));
    const __m256d roundingSum = _mm256_set1_pd(0x1.8p52);
    const __m256i halfRange = _mm256_set1_epi64x(0x4330000000000000); // 1.5 * 2^52's bits - 2^51
    const __m128i shift = _mm_cvtsi32_si128(tables.shift);
    // u = q + 1 - 2^(51 - shift), modulo 2^32.
    const std::uint32_t bias = 1u - (std::uint32_t{1} << (51 - tables.shift));
    const __m128i laneOffsets = _mm_setr_epi32(0, 1, 2, 3);
    const __m128i noData = _mm_set1_epi32(-(1 << 30));
    const __m128i rays = _mm_set1_epi32(
        tables.rays > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<std::int32_t>(tables.rays));
    const __m128i maxHits = _mm_set1_epi32(saturatingHits);
    const __m128i zero = _mm_setzero_si128();
    const int* const colors = reinterpret_cast<const int*>(tables.byHits);
    __m256d refused = _mm256_setzero_pd();
    __m128i before = _mm_set1_epi32(static_cast<std::int32_t>(carry.reach));
    std::uint32_t columns = static_cast<std::uint32_t>(carry.columns);

    for (; i + groupColumns <= count; i += groupColumns, columns += groupColumns) {
        const __m256d y = _mm256_mul_pd(_mm256_sub_pd(_mm256_loadu_pd(heights + i), base), scale);
        const __m256d invalid = _mm256_cmp_pd(y, y, _CMP_UNORD_Q);
        refused = _mm256_or_pd(refused,
                               _mm256_andnot_pd(invalid, _mm256_cmp_pd(_mm256_and_pd(y, magnitude),
                                                                       limit, _CMP_NLT_UQ)));
        const __m256i q = _mm256_srl_epi64(
            _mm256_sub_epi64(_mm256_castpd_si256(_mm256_add_pd(y, roundingSum)), halfRange), shift);
        const __m128i nan = lowWords(_mm256_castpd_si256(invalid));
        __m128i reach = _mm_add_epi32(
            lowWords(q),
            _mm_add_epi32(_mm_set1_epi32(static_cast<std::int32_t>(bias + columns)), laneOffsets));
        reach = _mm_blendv_epi8(reach, noData, nan);
        reach = _mm_max_epi32(reach, _mm_slli_si128(reach, 4));
        reach = _mm_max_epi32(reach, _mm_slli_si128(reach, 8));
        reach = _mm_max_epi32(reach, before);

        const __m128i previous = _mm_alignr_epi8(reach, before, 12);
        const __m128i hits =
            _mm_sub_epi32(_mm_min_epi32(reach, rays), _mm_min_epi32(previous, rays));
        if (out.hits)
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out.hits + i), hits);
        if (out.lit) {
            const __m128i lit = _mm_sub_epi32(zero, _mm_cmpgt_epi32(hits, zero));
            const int bytes = _mm_cvtsi128_si32(_mm_packus_epi16(_mm_packs_epi32(lit, zero), zero));
            std::memcpy(out.lit + i, &bytes, sizeof bytes);
        }
        if (out.light) {
            const __m128i color =
                _mm_i32gather_epi32(colors, _mm_min_epi32(hits, maxHits), sizeof(int));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out.light + i),
                             _mm_andnot_si128(nan, color));
        }
        before = _mm_shuffle_epi32(reach, 0xFF);
    }
    carry.reach = _mm_cvtsi128_si32(before);
    carry.columns = columns;
    if (_mm256_movemask_pd(refused) != 0) {
        outOfRange = true;
        return carry;
    }
    const RowCarry last =
        lightMetricScalar(tables, heights + i, count - i, carry, from(out, i), outOfRange);
    return last;
}

} // namespace raylight::kernels
#endif
