// Built for AVX2 and entered only where the processor has it. Nothing here calls inline code of
// another header but the lanes' own, which has internal linkage.
#include "lighting/metric.h"

#include "lighting/metric_lanes_avx2.h"

#if defined(__AVX2__)
#include <immintrin.h>

#include <cstddef>
#include <type_traits>

namespace raylight::kernels {
namespace {

__m256d fourHeights(const double* at) {
    return _mm256_loadu_pd(at);
}

// at[3], at[2], at[1], at[0]: a row read against the light.
__m256d fourTurned(const double* at) {
    return _mm256_permute4x64_pd(_mm256_loadu_pd(at), _MM_SHUFFLE(0, 1, 2, 3));
}

template <bool Turned>
RowCarry lightRow(const MetricTables& tables, const double* heights, std::size_t count,
                  RowCarry carry, const MetricOutputs& out, bool& outOfRange) {
    return lightRowInLanes<Turned>(
        tables, heights, count, carry, out, outOfRange,
        [](const double* at) { return Turned ? fourTurned(at) : fourHeights(at); },
        [&tables](const double* at, std::size_t n, RowCarry c, const MetricOutputs& to,
                  bool& refused) {
            return lightMetricScalar(tables, at, n, c, to, refused, Turned);
        });
}

} // namespace

RowCarry lightMetricAvx2(const MetricTables& tables, const double* heights, std::size_t count,
                         RowCarry carry, const MetricOutputs& out, bool& outOfRange, bool turned) {
    return turned ? lightRow<true>(tables, heights, count, carry, out, outOfRange)
                  : lightRow<false>(tables, heights, count, carry, out, outOfRange);
}

// The scalar form's update in 32-bit lanes, eight cells at a time; the heights are converted in
// 64-bit lanes, four at a time, and their u taken from the low halves as lightMetricAvx2 takes
// them. Within a chunk a line's reach is a prefix maximum and its first valid cell a prefix
// minimum over the cells of its run (kernel_sse2.cpp has the segmented scan), started from the
// previous row's state at a run's first cell and from the chunk before for runs that began there.
// NoData lanes bring the identities: -noFirst to the maximum, noFirst to the minimum. Down the map
// every cell is a run of one whose index is the row's step, the same in every lane.
namespace {

constexpr std::size_t groupCells = 8;

// How long the runs may be: one cell (each cell goes on from before[i] alone, no scan), two (a
// cell inside a run follows the one just before it, which began the run), or any length.
enum class Runs { Single, Pairs, Any };

// The low 32 bits of the 64-bit lanes of a, then of b: eight words in order.
__m256i lowWords(__m256i a, __m256i b) {
    const __m256 packed =
        _mm256_shuffle_ps(_mm256_castsi256_ps(a), _mm256_castsi256_ps(b), _MM_SHUFFLE(2, 0, 2, 0));
    return _mm256_permute4x64_epi64(_mm256_castps_si256(packed), _MM_SHUFFLE(3, 1, 2, 0));
}

// Eight lines' states, {reach, first} in memory order, as a register of reaches and one of
// firsts, and back.
struct LineLanes {
    __m256i reach, first;

    static LineLanes load(const CellLine* at) {
        const auto* words = reinterpret_cast<const __m256i*>(at);
        const __m256 a = _mm256_castsi256_ps(_mm256_loadu_si256(words));
        const __m256 b = _mm256_castsi256_ps(_mm256_loadu_si256(words + 1));
        const auto ordered = [](__m256 v) {
            return _mm256_permute4x64_epi64(_mm256_castps_si256(v), _MM_SHUFFLE(3, 1, 2, 0));
        };
        return {ordered(_mm256_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0))),
                ordered(_mm256_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1)))};
    }
    void store(CellLine* at) const {
        const __m256i low = _mm256_unpacklo_epi32(reach, first);  // cells 0, 1 and 4, 5
        const __m256i high = _mm256_unpackhi_epi32(reach, first); // cells 2, 3 and 6, 7
        auto* words = reinterpret_cast<__m256i*>(at);
        _mm256_storeu_si256(words, _mm256_permute2x128_si256(low, high, 0x20));
        _mm256_storeu_si256(words + 1, _mm256_permute2x128_si256(low, high, 0x31));
    }
};

// Writes the outputs wanted of eight cells from their hit counts (none negative); NoData lanes
// get light 0. The colours come from the table by two permutations, as FourCellOutputs has them.
class EightOutputs {
public:
    explicit EightOutputs(const MetricTables& tables, const MetricOutputs& out)
        : out_(out), low_(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(tables.byHits))),
          high_(highColors(tables)), maxHits_(_mm256_set1_epi32(saturatingHits)),
          seven_(_mm256_set1_epi32(7)) {}
    void operator()(std::size_t i, __m256i hits, __m256i noData) const {
        if (out_.hits)
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(out_.hits + i), hits);
        if (out_.lit) {
            const __m256i lit =
                _mm256_srli_epi32(_mm256_cmpgt_epi32(hits, _mm256_setzero_si256()), 31);
            const __m128i words =
                _mm_packs_epi32(_mm256_castsi256_si128(lit), _mm256_extracti128_si256(lit, 1));
            _mm_storel_epi64(reinterpret_cast<__m128i*>(out_.lit + i),
                             _mm_packus_epi16(words, words));
        }
        if (out_.light) {
            const __m256i limited = _mm256_min_epi32(hits, maxHits_);
            const __m256i color = _mm256_blendv_epi8(_mm256_permutevar8x32_epi32(low_, limited),
                                                     _mm256_permutevar8x32_epi32(high_, limited),
                                                     _mm256_cmpgt_epi32(limited, seven_));
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(out_.light + i),
                                _mm256_andnot_si256(noData, color));
        }
    }

private:
    // A copy, so that the stores through its pointers need not reload them.
    const MetricOutputs out_;
    __m256i low_, high_;
    __m256i maxHits_, seven_;
};

// Lane k takes lane k - 1 of v, lane 0 lane 7 of `last`: each cell's predecessor on the row.
__m256i afterLast(__m256i v, __m256i last) {
    const __m256i up = _mm256_setr_epi32(7, 0, 1, 2, 3, 4, 5, 6);
    return _mm256_blend_epi32(_mm256_permutevar8x32_epi32(v, up),
                              _mm256_permutevar8x32_epi32(last, up), 0x01);
}

// Lane k takes lane k - by of v where `where` is set, the identity elsewhere.
template <int By> __m256i shifted(__m256i v, __m256i identity, __m256i where) {
    const __m256i from = _mm256_setr_epi32((0 - By) & 7, (1 - By) & 7, (2 - By) & 7, (3 - By) & 7,
                                           (4 - By) & 7, (5 - By) & 7, (6 - By) & 7, (7 - By) & 7);
    return _mm256_blendv_epi8(identity, _mm256_permutevar8x32_epi32(v, from), where);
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
    FourQuotients quotients(tables);
    // u = q + 1 - 2^(51 - shift), modulo 2^32.
    const __m256i bias = _mm256_set1_epi32(
        static_cast<std::int32_t>(1u - (std::uint32_t{1} << (51 - tables.shift))));
    // Reach - first stays below 2^31, so rays beyond it end nothing.
    const __m256i rays = _mm256_set1_epi32(
        tables.rays > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<std::int32_t>(tables.rays));
    const __m256i lanes = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    // The lanes a shift by one, two and four lanes reaches.
    const __m256i fromOne = _mm256_cmpgt_epi32(lanes, _mm256_set1_epi32(0));
    const __m256i fromTwo = _mm256_cmpgt_epi32(lanes, _mm256_set1_epi32(1));
    const __m256i fromFour = _mm256_cmpgt_epi32(lanes, _mm256_set1_epi32(3));
    const __m256i noReach = _mm256_set1_epi32(-noFirst);
    const __m256i none = _mm256_set1_epi32(noFirst);
    const __m256i zero = _mm256_setzero_si256();
    const __m256i reverse = _mm256_setr_epi32(7, 6, 5, 4, 3, 2, 1, 0);
    const EightOutputs outputs(tables, out);
    __m256i lastReach = noReach, lastFirst = none;
    std::size_t i = 0;
    for (; i + groupCells <= count; i += groupCells) {
        __m256i nan, q;
        if constexpr (Turned) {
            const auto [invalidLow, qLow] = quotients(fourTurned(heights + count - 4 - i));
            const auto [invalidHigh, qHigh] = quotients(fourTurned(heights + count - 8 - i));
            nan = lowWords(invalidLow, invalidHigh);
            q = lowWords(qLow, qHigh);
        } else {
            const auto [invalidLow, qLow] = quotients(fourHeights(heights + i));
            const auto [invalidHigh, qHigh] = quotients(fourHeights(heights + i + 4));
            nan = lowWords(invalidLow, invalidHigh);
            q = lowWords(qLow, qHigh);
        }
        const __m256i index =
            Steps ? _mm256_set1_epi32(step)
                  : _mm256_add_epi32(lanes, _mm256_set1_epi32(static_cast<std::int32_t>(i)));
        const LineLanes was = LineLanes::load(before + i);

        __m256i reach =
            _mm256_blendv_epi8(_mm256_add_epi32(_mm256_add_epi32(q, bias), index), noReach, nan);
        __m256i first = _mm256_blendv_epi8(index, none, nan);
        __m256i previous = was.reach;
        if constexpr (Kind == Runs::Single) {
            reach = _mm256_max_epi32(reach, was.reach);
            first = _mm256_min_epi32(first, was.first);
        } else {
            const __m256i distance =
                _mm256_loadu_si256(reinterpret_cast<const __m256i*>(runDistance + i));
            const __m256i starts = _mm256_cmpeq_epi32(distance, zero);
            const __m256i inside = _mm256_cmpgt_epi32(distance, zero);
            reach = _mm256_max_epi32(reach, _mm256_blendv_epi8(noReach, was.reach, starts));
            first = _mm256_min_epi32(first, _mm256_blendv_epi8(none, was.first, starts));
            if constexpr (Kind == Runs::Pairs) {
                // A cell inside a run follows its run's first cell, complete by now; at a run's
                // first cell the previous row's state is taken a second time, which changes
                // nothing.
                previous = _mm256_blendv_epi8(afterLast(reach, lastReach), was.reach, starts);
                reach = _mm256_max_epi32(reach, previous);
                first = _mm256_min_epi32(
                    first, _mm256_blendv_epi8(none, afterLast(first, lastFirst), inside));
            } else {
                // The lanes one, two and four before inside the run, then the chunk before's
                // last where the run began before this chunk.
                const __m256i byOne = _mm256_and_si256(inside, fromOne);
                const __m256i byTwo =
                    _mm256_and_si256(_mm256_cmpgt_epi32(distance, _mm256_set1_epi32(1)), fromTwo);
                const __m256i byFour =
                    _mm256_and_si256(_mm256_cmpgt_epi32(distance, _mm256_set1_epi32(3)), fromFour);
                const __m256i earlier = _mm256_cmpgt_epi32(distance, lanes);
                const __m256i lastLane = _mm256_set1_epi32(7);
                const auto scan = [&](__m256i v, __m256i identity, __m256i last, auto combine) {
                    v = combine(v, shifted<1>(v, identity, byOne));
                    v = combine(v, shifted<2>(v, identity, byTwo));
                    v = combine(v, shifted<4>(v, identity, byFour));
                    return combine(
                        v, _mm256_blendv_epi8(identity, _mm256_permutevar8x32_epi32(last, lastLane),
                                              earlier));
                };
                reach = scan(reach, noReach, lastReach,
                             [](__m256i x, __m256i y) { return _mm256_max_epi32(x, y); });
                first = scan(first, none, lastFirst,
                             [](__m256i x, __m256i y) { return _mm256_min_epi32(x, y); });
                previous = _mm256_blendv_epi8(afterLast(reach, lastReach), was.reach, starts);
            }
        }
        // The rays from first on, below the reach after the cell and before it.
        const __m256i afterCell = _mm256_sub_epi32(_mm256_max_epi32(first, reach), first);
        const __m256i beforeCell = _mm256_sub_epi32(_mm256_max_epi32(first, previous), first);
        const __m256i hits =
            _mm256_andnot_si256(nan, _mm256_sub_epi32(_mm256_min_epi32(afterCell, rays),
                                                      _mm256_min_epi32(beforeCell, rays)));
        LineLanes{reach, first}.store(after + i);
        lastReach = reach;
        lastFirst = first;

        if constexpr (Turned)
            outputs(count - groupCells - i, _mm256_permutevar8x32_epi32(hits, reverse),
                    _mm256_permutevar8x32_epi32(nan, reverse));
        else
            outputs(i, hits, nan);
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
