// Built for AVX2 and entered only where the processor has it. Nothing here calls inline code of
// another header: a copy of it built for AVX2 could be the one the linker keeps for everybody.
#include "lighting/metric.h"

#if defined(__AVX2__)
#include <immintrin.h>

#include <cstddef>
#include <cstring>
#include <type_traits>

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

// Writes the outputs wanted of four cells from their hit counts (32-bit lanes, none negative);
// NoData lanes get light 0. The light words come from the table by two permutations, which cost
// far less than a gather of four.
class FourOutputs {
public:
    explicit FourOutputs(const MetricTables& tables)
        : low_(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(tables.byHits))),
          high_(highHalf(tables)), maxHits_(_mm_set1_epi32(saturatingHits)),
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
    static __m256i highHalf(const MetricTables& tables) {
        static_assert(saturatingHits < 16);
        std::uint32_t highTable[8] = {};
        for (int h = 8; h <= saturatingHits; ++h)
            highTable[h - 8] = tables.byHits[h];
        return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(highTable));
    }
    __m256i low_, high_;
    __m128i maxHits_, seven_;
};

// Four heights at a time as the scalar kernel converts them: y = (height - base) * scale, the
// units out of the rounding sum's bits, and (units + 2^51) >> shift, shifted logically, which is
// floor(units / 2^shift) + 2^(51 - shift). Remembers whether a valid height was beyond the range.
class HeightQuotients {
public:
    struct Four {
        __m256i invalid; // NoData lanes
        __m256i q;
    };
    explicit HeightQuotients(const MetricTables& tables)
        : base_(_mm256_set1_pd(tables.base)), scale_(_mm256_set1_pd(tables.scale)),
          limit_(_mm256_set1_pd(tables.unitsLimit)),
          magnitude_(_mm256_castsi256_pd(_mm256_set1_epi64x(0x7FFFFFFFFFFFFFFF))),
          roundingSum_(_mm256_set1_pd(0x1.8p52)),
          halfRange_(_mm256_set1_epi64x(0x4330000000000000)), // 1.5 * 2^52's bits - 2^51
          shift_(_mm_cvtsi32_si128(tables.shift)) {}
    Four operator()(const double* heights) { return convert(_mm256_loadu_pd(heights)); }
    // heights[3], heights[2], heights[1], heights[0]: a row read against the light.
    Four turned(const double* heights) {
        return convert(_mm256_permute4x64_pd(_mm256_loadu_pd(heights), _MM_SHUFFLE(0, 1, 2, 3)));
    }
    bool refused() const { return _mm256_movemask_pd(refused_) != 0; }

private:
    Four convert(__m256d heights) {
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

    __m256d base_, scale_, limit_, magnitude_, roundingSum_;
    __m256i halfRange_;
    __m128i shift_;
    __m256d refused_ = _mm256_setzero_pd();
};

} // namespace

namespace {

// Four columns at a time, after the first valid cell, the heights converted in 64-bit lanes by
// HeightQuotients. From there, 32-bit lanes hold pos + u, which lies within +-2^31 (metric.cpp),
// wrapping sums included. NoData lanes get -2^30, below every reach (at least 0). The prefix
// maximum is that of the 8-bit SSE2 kernel: a 0 shifted in never wins over reach(x - 1) >= 0.
// Turned: column i is heights[count - 1 - i], read four at a time from the row's end and
// written back there, so that a row against the light needs no turned copy.
template <bool Turned>
RowCarry lightColumnGroups(const MetricTables& tables, const double* heights, std::size_t count,
                           RowCarry carry, const MetricOutputs& out, bool& outOfRange) {
    outOfRange = false;
    std::size_t i = 0;
    if (!carry.started) {
        const auto at = [&](std::size_t k) { return Turned ? count - 1 - k : k; };
        while (i < count && heights[at(i)] != heights[at(i)])
            ++i;
        i = i < count ? i + 1 : count;
        carry = Turned ? lightMetricScalar(tables, heights + count - i, i, carry,
                                           from(out, count - i), outOfRange, true)
                       : lightMetricScalar(tables, heights, i, carry, out, outOfRange);
        if (outOfRange)
            return carry;
    }
    HeightQuotients quotients(tables);
    // u = q + 1 - 2^(51 - shift), modulo 2^32.
    const std::uint32_t bias = 1u - (std::uint32_t{1} << (51 - tables.shift));
    const __m128i laneOffsets = _mm_setr_epi32(0, 1, 2, 3);
    const __m128i noData = _mm_set1_epi32(-(1 << 30));
    const __m128i rays = _mm_set1_epi32(
        tables.rays > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<std::int32_t>(tables.rays));
    const FourOutputs outputs(tables);
    __m128i before = _mm_set1_epi32(static_cast<std::int32_t>(carry.reach));
    std::uint32_t columns = static_cast<std::uint32_t>(carry.columns);

    for (; i + groupColumns <= count; i += groupColumns, columns += groupColumns) {
        const auto [invalid, q] =
            Turned ? quotients.turned(heights + count - groupColumns - i) : quotients(heights + i);
        const __m128i nan = lowWords(invalid);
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
        if constexpr (Turned)
            outputs(out, count - groupColumns - i, _mm_shuffle_epi32(hits, _MM_SHUFFLE(0, 1, 2, 3)),
                    _mm_shuffle_epi32(nan, _MM_SHUFFLE(0, 1, 2, 3)));
        else
            outputs(out, i, hits, nan);
        before = _mm_shuffle_epi32(reach, 0xFF);
    }
    carry.reach = _mm_cvtsi128_si32(before);
    carry.columns = columns;
    if (quotients.refused()) {
        outOfRange = true;
        return carry;
    }
    // The columns left are heights[0, count - i) of a turned row.
    return Turned
               ? lightMetricScalar(tables, heights, count - i, carry, out, outOfRange, true)
               : lightMetricScalar(tables, heights + i, count - i, carry, from(out, i), outOfRange);
}

} // namespace

RowCarry lightMetricAvx2(const MetricTables& tables, const double* heights, std::size_t count,
                         RowCarry carry, const MetricOutputs& out, bool& outOfRange, bool turned) {
    return turned ? lightColumnGroups<true>(tables, heights, count, carry, out, outOfRange)
                  : lightColumnGroups<false>(tables, heights, count, carry, out, outOfRange);
}

// The scalar form's update in 32-bit lanes, four cells at a time; the heights are converted in
// 64-bit lanes and their u taken from the low halves as lightMetricAvx2 takes them. Within a chunk
// a line's reach is a prefix maximum and its first valid cell a prefix minimum over the cells of
// its run (kernel_sse2.cpp has the segmented scan), started from the previous row's state at a
// run's first cell and from the chunk before for runs that began there. NoData lanes bring the
// identities: -noFirst to the maximum, noFirst to the minimum. Down the map every cell is a run of
// one whose index is the row's step, the same in every lane.
namespace {

// How long the runs may be: one cell (each cell goes on from before[i] alone, no scan), two (a
// cell inside a run follows the one just before it, which began the run), or any length.
enum class Runs { Single, Pairs, Any };

// Four lines' states, {reach, first} in memory order, as a register of reaches and one of
// firsts, and back.
struct LineLanes {
    __m128i reach, first;

    static LineLanes load(const CellLine* at) {
        const __m256i split =
            _mm256_permutevar8x32_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(at)),
                                        _mm256_setr_epi32(0, 2, 4, 6, 1, 3, 5, 7));
        return {_mm256_castsi256_si128(split), _mm256_extracti128_si256(split, 1)};
    }
    void store(CellLine* at) const {
        auto* words = reinterpret_cast<__m128i*>(at);
        _mm_storeu_si128(words, _mm_unpacklo_epi32(reach, first));
        _mm_storeu_si128(words + 1, _mm_unpackhi_epi32(reach, first));
    }
};

// Lane k takes lane k - 1 of v, lane 0 lane 3 of `last`: each cell's predecessor on the row.
__m128i afterLast(__m128i v, __m128i last) {
    return _mm_alignr_epi8(v, last, 12);
}

// Turned: cell i of the line order is heights[count - 1 - i], its outputs go to that place too.
// Steps: each cell's index is `step` rather than its place in the row.
template <Runs Kind, bool Turned, bool Steps = false>
std::size_t lightCellGroups(const MetricTables& tables, const double* heights, std::size_t count,
                            const std::int32_t* runDistance, const CellLine* before,
                            CellLine* after, const MetricOutputs& out, bool& outOfRange,
                            std::int32_t step = 0) {
    static_assert(!Steps || (Kind == Runs::Single && !Turned));
    static_assert(sizeof(CellLine) == 8 && offsetof(CellLine, first) == 4);
    HeightQuotients quotients(tables);
    // u = q + 1 - 2^(51 - shift), modulo 2^32.
    const __m128i bias =
        _mm_set1_epi32(static_cast<std::int32_t>(1u - (std::uint32_t{1} << (51 - tables.shift))));
    // Reach - first stays below 2^31, so rays beyond it end nothing.
    const __m128i rays = _mm_set1_epi32(
        tables.rays > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<std::int32_t>(tables.rays));
    const __m128i lanes = _mm_setr_epi32(0, 1, 2, 3);
    const __m128i noReach = _mm_set1_epi32(-noFirst);
    const __m128i none = _mm_set1_epi32(noFirst);
    const __m128i zero = _mm_setzero_si128();
    const FourOutputs outputs(tables);
    __m128i lastReach = noReach, lastFirst = none;
    std::size_t i = 0;
    for (; i + groupColumns <= count; i += groupColumns) {
        const auto [invalid, q] =
            Turned ? quotients.turned(heights + count - groupColumns - i) : quotients(heights + i);
        const __m128i nan = lowWords(invalid);
        const __m128i index =
            Steps ? _mm_set1_epi32(step)
                  : _mm_add_epi32(lanes, _mm_set1_epi32(static_cast<std::int32_t>(i)));
        const LineLanes was = LineLanes::load(before + i);

        __m128i reach =
            _mm_blendv_epi8(_mm_add_epi32(_mm_add_epi32(lowWords(q), bias), index), noReach, nan);
        __m128i first = _mm_blendv_epi8(index, none, nan);
        __m128i previous = was.reach;
        if constexpr (Kind == Runs::Single) {
            reach = _mm_max_epi32(reach, was.reach);
            first = _mm_min_epi32(first, was.first);
        } else {
            const __m128i distance =
                _mm_loadu_si128(reinterpret_cast<const __m128i*>(runDistance + i));
            const __m128i starts = _mm_cmpeq_epi32(distance, zero);
            const __m128i inside = _mm_cmpgt_epi32(distance, zero);
            reach = _mm_max_epi32(reach, _mm_blendv_epi8(noReach, was.reach, starts));
            first = _mm_min_epi32(first, _mm_blendv_epi8(none, was.first, starts));
            if constexpr (Kind == Runs::Pairs) {
                // A cell inside a run follows its run's first cell, complete by now; at a run's
                // first cell the previous row's state is taken a second time, which changes
                // nothing.
                previous = _mm_blendv_epi8(afterLast(reach, lastReach), was.reach, starts);
                reach = _mm_max_epi32(reach, previous);
                first = _mm_min_epi32(first,
                                      _mm_blendv_epi8(none, afterLast(first, lastFirst), inside));
            } else {
                const __m128i inside2 = _mm_cmpgt_epi32(distance, _mm_set1_epi32(1));
                const __m128i earlier = _mm_cmpgt_epi32(distance, lanes);
                // The lanes one and two before, then the chunk before's last; the identity
                // fills the lanes below the first.
                const auto scan = [&](__m128i v, __m128i identity, __m128i last, auto combine) {
                    v = combine(
                        v, _mm_blendv_epi8(identity, _mm_alignr_epi8(v, identity, 12), inside));
                    v = combine(
                        v, _mm_blendv_epi8(identity, _mm_alignr_epi8(v, identity, 8), inside2));
                    return combine(
                        v, _mm_blendv_epi8(identity, _mm_shuffle_epi32(last, 0xFF), earlier));
                };
                reach = scan(reach, noReach, lastReach,
                             [](__m128i x, __m128i y) { return _mm_max_epi32(x, y); });
                first = scan(first, none, lastFirst,
                             [](__m128i x, __m128i y) { return _mm_min_epi32(x, y); });
                previous = _mm_blendv_epi8(afterLast(reach, lastReach), was.reach, starts);
            }
        }
        // The rays from first on, below the reach after the cell and before it.
        const __m128i after32 = _mm_sub_epi32(_mm_max_epi32(first, reach), first);
        const __m128i before32 = _mm_sub_epi32(_mm_max_epi32(first, previous), first);
        const __m128i hits = _mm_andnot_si128(
            nan, _mm_sub_epi32(_mm_min_epi32(after32, rays), _mm_min_epi32(before32, rays)));
        LineLanes{reach, first}.store(after + i);
        lastReach = reach;
        lastFirst = first;

        if constexpr (Turned)
            outputs(out, count - groupColumns - i, _mm_shuffle_epi32(hits, _MM_SHUFFLE(0, 1, 2, 3)),
                    _mm_shuffle_epi32(nan, _MM_SHUFFLE(0, 1, 2, 3)));
        else
            outputs(out, i, hits, nan);
    }
    outOfRange = quotients.refused();
    return i;
}

} // namespace

std::size_t lightMetricCellsAvx2(const MetricTables& tables, const double* heights,
                                 std::size_t count, const std::int32_t* runDistance,
                                 const CellLine* before, CellLine* after, const MetricOutputs& out,
                                 bool& outOfRange, int longestRun, bool turned) {
    const auto light = [&](auto kind, auto turn) {
        return lightCellGroups<decltype(kind)::value, decltype(turn)::value>(
            tables, heights, count, runDistance, before, after, out, outOfRange);
    };
    const auto oriented = [&](auto kind) {
        return turned ? light(kind, std::true_type{}) : light(kind, std::false_type{});
    };
    if (longestRun == 1)
        return oriented(std::integral_constant<Runs, Runs::Single>{});
    if (longestRun == 2)
        return oriented(std::integral_constant<Runs, Runs::Pairs>{});
    return oriented(std::integral_constant<Runs, Runs::Any>{});
}

std::size_t lightMetricStepsAvx2(const MetricTables& tables, const double* heights,
                                 std::size_t count, std::int32_t step, CellLine* lines,
                                 const MetricOutputs& out, bool& outOfRange) {
    return lightCellGroups<Runs::Single, false, true>(tables, heights, count, nullptr, lines, lines,
                                                      out, outOfRange, step);
}

} // namespace raylight::kernels
#endif
