#pragma once

// The metric kernels' four-lane pieces: heights to quotients of descents, and hit counts to the
// outputs. Include only from files built for AVX2, which nothing else calls inline: all here
// has internal linkage, so no copy built for AVX2 can stand in for another file's.

#include "lighting/metric.h"

#if defined(__AVX2__)
#include <immintrin.h>

#include <cstring>

namespace raylight::kernels {
namespace {

constexpr std::size_t laneColumns = 4;

MetricOutputs outputsFrom(const MetricOutputs& out, std::size_t i) {
    return {out.light ? out.light + i : nullptr, out.hits ? out.hits + i : nullptr,
            out.lit ? out.lit + i : nullptr};
}

// The low 32 bits of each 64-bit lane, in order.
__m128i lowLaneWords(__m256i v) {
    return _mm256_castsi256_si128(
        _mm256_permutevar8x32_epi32(v, _mm256_setr_epi32(0, 2, 4, 6, 0, 0, 0, 0)));
}

// The colours of 8 hits and more, so that a permutation can pick them as it picks those below.
__m256i highColors(const MetricTables& tables) {
    static_assert(saturatingHits < 16);
    std::uint32_t highTable[8] = {};
    for (int h = 8; h <= saturatingHits; ++h)
        highTable[h - 8] = tables.byHits[h];
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(highTable));
}

// Writes the outputs wanted of four cells from their hit counts (32-bit lanes, none negative);
// NoData lanes get light 0. The light words come from the table by two permutations, which cost
// far less than a gather of four.
class FourCellOutputs {
public:
    explicit FourCellOutputs(const MetricTables& tables)
        : low_(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(tables.byHits))),
          high_(highColors(tables)), maxHits_(_mm_set1_epi32(saturatingHits)),
          seven_(_mm_set1_epi32(7)) {}
    void operator()(const MetricOutputs& out, std::size_t i, __m128i hits, __m128i noData) const {
        const __m128i zero = _mm_setzero_si128();
        if (out.hits)
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out.hits + i), hits);
        if (out.lit) {
            const __m128i lit = _mm_sub_epi32(zero, _mm_cmpgt_epi32(hits, zero));
            const int bytes = _mm_cvtsi128_si32(_mm_packus_epi16(_mm_packs_epi32(lit, zero), zero));
            std::memcpy(out.lit + i, &bytes, sizeof bytes);
        }
        if (out.light) {
            const __m128i limited = _mm_min_epi32(hits, maxHits_);
            const __m256i index = _mm256_castsi128_si256(limited);
            const __m128i color =
                _mm_blendv_epi8(_mm256_castsi256_si128(_mm256_permutevar8x32_epi32(low_, index)),
                                _mm256_castsi256_si128(_mm256_permutevar8x32_epi32(high_, index)),
                                _mm_cmpgt_epi32(limited, seven_));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out.light + i),
                             _mm_andnot_si128(noData, color));
        }
    }

private:
    __m256i low_, high_;
    __m128i maxHits_, seven_;
};

// Four heights at a time as the scalar kernel converts them: y = (height - base) * scale, the
// units out of the rounding sum's bits, and (units + 2^51) >> shift, shifted logically, which is
// floor(units / 2^shift) + 2^(51 - shift). Remembers whether a valid height was beyond the range.
class FourQuotients {
public:
    struct Four {
        __m256i invalid; // NoData lanes
        __m256i q;
    };
    explicit FourQuotients(const MetricTables& tables)
        : base_(_mm256_set1_pd(tables.base)), scale_(_mm256_set1_pd(tables.scale)),
          limit_(_mm256_set1_pd(tables.unitsLimit)),
          magnitude_(_mm256_castsi256_pd(_mm256_set1_epi64x(0x7FFFFFFFFFFFFFFF))),
          roundingSum_(_mm256_set1_pd(0x1.8p52)),
          halfRange_(_mm256_set1_epi64x(0x4330000000000000)), // 1.5 * 2^52's bits - 2^51
          shift_(_mm_cvtsi32_si128(tables.shift)) {}
    Four operator()(__m256d heights) {
        const __m256d y = _mm256_mul_pd(_mm256_sub_pd(heights, base_), scale_);
        const __m256d invalid = _mm256_cmp_pd(y, y, _CMP_UNORD_Q);
        refused_ = _mm256_or_pd(
            refused_, _mm256_andnot_pd(invalid, _mm256_cmp_pd(_mm256_and_pd(y, magnitude_), limit_,
                                                              _CMP_NLT_UQ)));
        const __m256i q = _mm256_srl_epi64(
            _mm256_sub_epi64(_mm256_castpd_si256(_mm256_add_pd(y, roundingSum_)), halfRange_),
            shift_);
        return {_mm256_castpd_si256(invalid), q};
    }
    bool refused() const { return _mm256_movemask_pd(refused_) != 0; }

private:
    __m256d base_, scale_, limit_, magnitude_, roundingSum_;
    __m256i halfRange_;
    __m128i shift_;
    __m256d refused_ = _mm256_setzero_pd();
};

// The row kernel four columns at a time after the first valid cell, whatever the heights' type:
// load(p) gives the four heights at p as doubles in the row's order, scalar(p, n, carry, out,
// outOfRange) lights the n cells at p one by one. Turned: column i is heights[count - 1 - i], read
// four at a time from the row's end and written back there, so that a row against the light needs
// no turned copy; load and scalar then read theirs turned too. From there, 32-bit lanes hold
// pos + u, which lies within +-2^31 (metric.cpp), wrapping sums included. NoData lanes get -2^30,
// below every reach (at least 0). The prefix maximum is that of the 8-bit SSE2 kernel: a 0 shifted
// in never wins over reach(x - 1) >= 0.
template <bool Turned, typename Heights, typename Load, typename Scalar>
RowCarry lightRowInLanes(const MetricTables& tables, const Heights* heights, std::size_t count,
                         RowCarry carry, const MetricOutputs& out, bool& outOfRange, Load load,
                         Scalar scalar) {
    outOfRange = false;
    std::size_t i = 0;
    if (!carry.started) {
        const auto at = [count](std::size_t k) { return Turned ? count - 1 - k : k; };
        while (i < count && heights[at(i)] != heights[at(i)])
            ++i;
        i = i < count ? i + 1 : count;
        carry = Turned
                    ? scalar(heights + count - i, i, carry, outputsFrom(out, count - i), outOfRange)
                    : scalar(heights, i, carry, out, outOfRange);
        if (outOfRange)
            return carry;
    }
    FourQuotients quotients(tables);
    // u = q + 1 - 2^(51 - shift), modulo 2^32.
    const std::uint32_t bias = 1u - (std::uint32_t{1} << (51 - tables.shift));
    const __m128i laneOffsets = _mm_setr_epi32(0, 1, 2, 3);
    const __m128i noData = _mm_set1_epi32(-(1 << 30));
    const __m128i rays = _mm_set1_epi32(
        tables.rays > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<std::int32_t>(tables.rays));
    const FourCellOutputs outputs(tables);
    __m128i before = _mm_set1_epi32(static_cast<std::int32_t>(carry.reach));
    std::uint32_t columns = static_cast<std::uint32_t>(carry.columns);

    for (; i + laneColumns <= count; i += laneColumns, columns += laneColumns) {
        const std::size_t place = Turned ? count - laneColumns - i : i;
        const auto [invalid, q] = quotients(load(heights + place));
        const __m128i nan = lowLaneWords(invalid);
        __m128i reach = _mm_add_epi32(
            lowLaneWords(q),
            _mm_add_epi32(_mm_set1_epi32(static_cast<std::int32_t>(bias + columns)), laneOffsets));
        reach = _mm_blendv_epi8(reach, noData, nan);
        reach = _mm_max_epi32(reach, _mm_slli_si128(reach, 4));
        reach = _mm_max_epi32(reach, _mm_slli_si128(reach, 8));
        reach = _mm_max_epi32(reach, before);

        const __m128i previous = _mm_alignr_epi8(reach, before, 12);
        const __m128i hits =
            _mm_sub_epi32(_mm_min_epi32(reach, rays), _mm_min_epi32(previous, rays));
        if constexpr (Turned)
            outputs(out, place, _mm_shuffle_epi32(hits, _MM_SHUFFLE(0, 1, 2, 3)),
                    _mm_shuffle_epi32(nan, _MM_SHUFFLE(0, 1, 2, 3)));
        else
            outputs(out, place, hits, nan);
        before = _mm_shuffle_epi32(reach, 0xFF);
    }
    carry.reach = _mm_cvtsi128_si32(before);
    carry.columns = columns;
    if (quotients.refused()) {
        outOfRange = true;
        return carry;
    }
    // The columns left are heights[0, count - i) of a turned row.
    return Turned ? scalar(heights, count - i, carry, out, outOfRange)
                  : scalar(heights + i, count - i, carry, outputsFrom(out, i), outOfRange);
}

} // namespace
} // namespace raylight::kernels

#endif
