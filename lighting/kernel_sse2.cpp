#include "lighting/kernels.h"

#if defined(__SSE2__)
#include <emmintrin.h>

namespace raylight::kernels {
namespace {

constexpr int chunkColumns = 8;

__m128i splat(int value) {
    return _mm_set1_epi16(static_cast<short>(value));
}

// u - 1 of 8 one-byte samples from column x on, in 16-bit lanes.
class NarrowQuotients {
public:
    explicit NarrowQuotients(const VectorDivision& division)
        : bump_(_mm_set1_epi8(static_cast<char>(division.bump))),
          multiplier_(splat(division.multiplier)), shift_(_mm_cvtsi32_si128(division.shift)) {}
    __m128i operator()(const std::uint8_t* samples, int x) const {
        const __m128i bytes = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(samples + x));
        const __m128i heights = _mm_unpacklo_epi8(bump_, bytes); // sample * 256 + bump
        return _mm_srl_epi16(_mm_mulhi_epu16(heights, multiplier_), shift_);
    }

private:
    __m128i bump_, multiplier_, shift_;
};

// The same for 16-bit samples: narrowed to floor(sample * 256 / 257) first.
class WideQuotients {
public:
    explicit WideQuotients(const VectorDivision& division)
        : narrowing_(splat(narrowingMultiplier)), bump_(splat(division.bump)),
          multiplier_(splat(division.multiplier)), shift_(_mm_cvtsi32_si128(division.shift)) {}
    __m128i operator()(const std::uint8_t* samples, int x) const {
        const __m128i wide = _mm_loadu_si128(reinterpret_cast<const __m128i*>(samples + 2 * x));
        const __m128i heights = _mm_add_epi16(_mm_mulhi_epu16(wide, narrowing_), bump_);
        return _mm_srl_epi16(_mm_mulhi_epu16(heights, multiplier_), shift_);
    }

private:
    __m128i narrowing_, bump_, multiplier_, shift_;
};

// Light words of 8 hit counts (16-bit lanes, none negative).
class Colors {
public:
    explicit Colors(const RowTables& tables)
        : maxHits_(splat(saturatingHits)), shadowB_(splat(tables.shadow.b)),
          incB_(splat(tables.increment.b)), shadowG_(splat(tables.shadow.g)),
          incG_(splat(tables.increment.g)), shadowR_(splat(tables.shadow.r)),
          incR_(splat(tables.increment.r)), maxByte_(splat(255)), opaque_(splat(0xFF00)) {}
    void store(__m128i counts, std::uint32_t* out) const {
        const __m128i hits = _mm_min_epi16(counts, maxHits_);
        const __m128i blue = _mm_add_epi16(shadowB_, _mm_mullo_epi16(hits, incB_));
        const __m128i green = _mm_add_epi16(shadowG_, _mm_mullo_epi16(hits, incG_));
        const __m128i red = _mm_add_epi16(shadowR_, _mm_mullo_epi16(hits, incR_));
        const __m128i blueGreenBytes = _mm_packus_epi16(blue, green); // saturates at 255
        const __m128i blueGreen =
            _mm_unpacklo_epi8(blueGreenBytes, _mm_srli_si128(blueGreenBytes, 8));
        const __m128i redAlpha = _mm_or_si128(_mm_min_epi16(red, maxByte_), opaque_);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_unpacklo_epi16(blueGreen, redAlpha));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4),
                         _mm_unpackhi_epi16(blueGreen, redAlpha));
    }

private:
    __m128i maxHits_, shadowB_, incB_, shadowG_, incG_, shadowR_, incR_, maxByte_, opaque_;
};

// Chunks of 8 columns x0 ... x0 + 7 in 16-bit lanes. Relative to the chunk,
// R(i) = reach(x0 + i) - x0 is the plain running maximum of u(x0 + j) + j over j <= i, started
// from R(-1) = reach(x0 - 1) - x0 >= 0. Since 1 <= u <= 16,321 (RayStep >= 4), every R lies in
// [0, 16,328] whatever the row's width, so the lanes hold it exactly: the prefix maximum is
// three shift-and-max steps (a lane shifted in as 0 never wins, u being at least 1) and hits are
// R(i) - R(i - 1), as in the scalar loop. From the first chunk that may use up the last ray on,
// each chunk is checked; the one that does, and the last columns that fill no chunk, go to
// `rest`, the scalar loop, as (x0, reach(x0 - 1)). A run of a slanted line is the same with its
// steps in place of the columns: `samples` and `out` hold step `origin` first (0 for a row).
template <typename Quotients, typename Rest>
int lightChunks(const RowTables& tables, const Quotients& quotients, const std::uint8_t* samples,
                int width, std::uint32_t* out, int x0, std::int32_t lit, Rest rest,
                int origin = 0) {
    const __m128i offsetPlusOne = _mm_setr_epi16(1, 2, 3, 4, 5, 6, 7, 8);
    const Colors colors(tables);
    const std::int32_t rays = tables.rays;
    const std::int32_t safeColumns = tables.safeColumns;

    __m128i before = splat(lit - x0); // R(-1) in every lane
    for (; x0 + chunkColumns <= width; x0 += chunkColumns) {
        __m128i reach =
            _mm_add_epi16(quotients(samples, x0 - origin), offsetPlusOne); // u(x0 + i) + i
        reach = _mm_max_epi16(reach, _mm_slli_si128(reach, 2));
        reach = _mm_max_epi16(reach, _mm_slli_si128(reach, 4));
        reach = _mm_max_epi16(reach, _mm_slli_si128(reach, 8));
        reach = _mm_max_epi16(reach, before);
        if (x0 + chunkColumns > safeColumns && _mm_extract_epi16(reach, 7) + x0 >= rays)
            break;

        const __m128i previous = _mm_or_si128(_mm_slli_si128(reach, 2), _mm_srli_si128(before, 14));
        colors.store(_mm_sub_epi16(reach, previous), out + (x0 - origin));

        const __m128i last = _mm_shufflehi_epi16(reach, 0xFF);
        before = _mm_sub_epi16(_mm_unpackhi_epi64(last, last), splat(chunkColumns));
    }
    return rest(x0, _mm_extract_epi16(before, 0) + x0);
}

__m128i larger32(__m128i a, __m128i b) {
    const __m128i greater = _mm_cmpgt_epi32(a, b);
    return _mm_or_si128(_mm_and_si128(greater, a), _mm_andnot_si128(greater, b));
}

// Cells of a row that each lie on their own line: reach' = max(reach, t + u), hits =
// min(reach', end) - min(reach, end), all in 32-bit lanes; the hits of 8 cells are packed to
// 16-bit lanes with saturation, which keeps every count from 9 on at 9 or more.
template <typename Quotients>
int lightAcrossChunks(const RowTables& tables, const Quotients& quotients,
                      const std::uint8_t* cells, int count, std::int32_t t, std::int32_t* reach,
                      const std::int32_t* end, std::uint32_t* out) {
    const Colors colors(tables);
    const __m128i after = _mm_set1_epi32(t + 1); // u - 1 is what the quotients give
    const __m128i zero = _mm_setzero_si128();
    const auto half = [&](__m128i q, int i) {
        __m128i* at = reinterpret_cast<__m128i*>(reach + i);
        const __m128i before = _mm_loadu_si128(at);
        const __m128i e = _mm_loadu_si128(reinterpret_cast<const __m128i*>(end + i));
        const __m128i now = larger32(_mm_add_epi32(q, after), before);
        _mm_storeu_si128(at, now);
        const __m128i lessNow = _mm_cmpgt_epi32(e, now), lessBefore = _mm_cmpgt_epi32(e, before);
        return _mm_sub_epi32(
            _mm_or_si128(_mm_and_si128(lessNow, now), _mm_andnot_si128(lessNow, e)),
            _mm_or_si128(_mm_and_si128(lessBefore, before), _mm_andnot_si128(lessBefore, e)));
    };
    int i = 0;
    for (; i + chunkColumns <= count; i += chunkColumns) {
        const __m128i q = quotients(cells, i);
        const __m128i low = half(_mm_unpacklo_epi16(q, zero), i);
        const __m128i high = half(_mm_unpackhi_epi16(q, zero), i + 4);
        colors.store(_mm_packs_epi32(low, high), out + i);
    }
    return i;
}

__m128i smaller32(__m128i a, __m128i b) {
    const __m128i greater = _mm_cmpgt_epi32(a, b);
    return _mm_or_si128(_mm_and_si128(greater, b), _mm_andnot_si128(greater, a));
}

// The same row cut into runs, in 32-bit lanes four cells at a time: reach is a prefix maximum of
// i + u(i) restarted at each run's first cell from the previous row's carry, the end a copy of
// that carry's; both are scans of two shift steps, each lane taking a shifted one only while it
// stays inside its run (runDistance >= shift), and the lanes whose run began before the four take
// the carry of the four before them. Every value stays below 2^31: the width and the rays are.
template <bool Endless, typename Quotients>
int lightCellChunks(const RowTables& tables, const Quotients& quotients, const std::uint8_t* cells,
                    int count, const CellCarries& carries, std::uint32_t* out) {
    const Colors colors(tables);
    const __m128i zero = _mm_setzero_si128();
    const __m128i one = _mm_set1_epi32(1);
    const __m128i lanes = _mm_setr_epi32(0, 1, 2, 3);
    const __m128i lanesPlusOne = _mm_setr_epi32(1, 2, 3, 4); // u - 1 is what the quotients give
    __m128i lastReach = zero, lastEnd = zero; // of the four cells before, in every lane
    __m128i lastReachHigh = zero;             // the same in the top lane only
    const auto four = [&](__m128i q, int i) {
        const auto load = [i](const std::int32_t* from) {
            return _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + i));
        };
        const __m128i distance = load(carries.runDistance);
        const __m128i starts = _mm_cmpeq_epi32(distance, zero);
        const __m128i inside1 = _mm_cmpgt_epi32(distance, zero);
        const __m128i inside2 = _mm_cmpgt_epi32(distance, one);
        const __m128i earlier = _mm_cmpgt_epi32(distance, lanes);
        const __m128i reachBefore = load(carries.reachBefore);
        __m128i reach = larger32(_mm_add_epi32(q, _mm_add_epi32(lanesPlusOne, _mm_set1_epi32(i))),
                                 _mm_and_si128(starts, reachBefore));
        reach = larger32(reach, _mm_and_si128(inside1, _mm_slli_si128(reach, 4)));
        reach = larger32(reach, _mm_and_si128(inside2, _mm_slli_si128(reach, 8)));
        reach = larger32(reach, _mm_and_si128(earlier, lastReach));
        // Reach before each cell: the previous row's at a run's start, else the cell before's.
        const __m128i previous = _mm_or_si128(_mm_slli_si128(reach, 4), lastReachHigh);
        const __m128i from =
            _mm_or_si128(_mm_and_si128(starts, reachBefore), _mm_andnot_si128(starts, previous));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(carries.reach + i), reach);
        lastReach = _mm_shuffle_epi32(reach, 0xFF);
        lastReachHigh = _mm_srli_si128(reach, 12);
        if constexpr (Endless) {
            return _mm_sub_epi32(reach, from);
        } else {
            __m128i end = _mm_and_si128(starts, load(carries.endBefore));
            end = _mm_or_si128(end, _mm_and_si128(inside1, _mm_slli_si128(end, 4)));
            end = _mm_or_si128(end, _mm_and_si128(inside2, _mm_slli_si128(end, 8)));
            end = _mm_or_si128(end, _mm_and_si128(earlier, lastEnd));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(carries.end + i), end);
            lastEnd = _mm_shuffle_epi32(end, 0xFF);
            return _mm_sub_epi32(smaller32(reach, end), smaller32(from, end));
        }
    };
    int i = 0;
    for (; i + chunkColumns <= count; i += chunkColumns) {
        const __m128i q = quotients(cells, i);
        const __m128i low = four(_mm_unpacklo_epi16(q, zero), i);
        const __m128i high = four(_mm_unpackhi_epi16(q, zero), i + 4);
        colors.store(_mm_packs_epi32(low, high), out + i);
    }
    return i;
}

template <typename Quotients>
int lightCellChunks(const RowTables& tables, const Quotients& quotients, const std::uint8_t* cells,
                    int count, const CellCarries& carries, std::uint32_t* out) {
    return carries.endless ? lightCellChunks<true>(tables, quotients, cells, count, carries, out)
                           : lightCellChunks<false>(tables, quotients, cells, count, carries, out);
}

} // namespace

int lightAcrossSse2(const RowTables& tables, const std::uint8_t* cells, int count, std::int32_t t,
                    std::int32_t* reach, const std::int32_t* end, std::uint32_t* out) {
    return lightAcrossChunks(tables, NarrowQuotients(tables.division), cells, count, t, reach, end,
                             out);
}

int lightAcross16Sse2(const RowTables& tables, const std::uint8_t* cells, int count, std::int32_t t,
                      std::int32_t* reach, const std::int32_t* end, std::uint32_t* out) {
    return lightAcrossChunks(tables, WideQuotients(tables.division), cells, count, t, reach, end,
                             out);
}

int lightCellsSse2(const RowTables& tables, const std::uint8_t* cells, int count,
                   const CellCarries& carries, std::uint32_t* out) {
    return lightCellChunks(tables, NarrowQuotients(tables.division), cells, count, carries, out);
}

int lightCells16Sse2(const RowTables& tables, const std::uint8_t* cells, int count,
                     const CellCarries& carries, std::uint32_t* out) {
    return lightCellChunks(tables, WideQuotients(tables.division), cells, count, carries, out);
}

int lightRowSse2(const RowTables& tables, const std::uint8_t* samples, int width,
                 std::uint32_t* out, int x0, std::int32_t lit) {
    return lightChunks(tables, NarrowQuotients(tables.division), samples, width, out, x0, lit,
                       [&](int x, std::int32_t reached) {
                           return lightRowScalar(tables, samples, 1, width, out, x, reached);
                       });
}

RunEnd lightRunSse2(const RowTables& tables, const std::uint8_t* cells, int count,
                    std::uint32_t* out, int first, std::int32_t lit) {
    RunEnd end{};
    lightChunks(
        tables, NarrowQuotients(tables.division), cells, first + count, out, first, lit,
        [&](int x, std::int32_t reached) {
            const RunEnd rest = lightRunScalar(tables, cells + (x - first), 1, first + count - x,
                                               out + (x - first), x, reached);
            end = {x - first + rest.passed, rest.reach};
            return 0;
        },
        first);
    return end;
}

int lightRow16Sse2(const RowTables& tables, const std::uint8_t* samples, int width,
                   std::uint32_t* out, int x0, std::int32_t lit) {
    return lightChunks(tables, WideQuotients(tables.division), samples, width, out, x0, lit,
                       [&](int x, std::int32_t reached) {
                           return lightRowScalar16(tables, samples, 2, width, out, x, reached);
                       });
}

} // namespace raylight::kernels
#endif
