// Built for AVX2 and entered only where the processor has it. Nothing here calls inline code of
// another header: a copy of it built for AVX2 could be the one the linker keeps for everybody.
#include "lighting/kernels.h"

#if defined(__AVX2__)
#include <immintrin.h>

#include <cstddef>
#include <type_traits>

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

// u - 1 of 8 columns from x on of two rows of one-byte samples, the first row in the low half.
// FromEnd: the rows run against the light, held in the map's order, and column x of a row is
// the sample at its end[-1 - x].
template <bool FromEnd = false> class NarrowPairQuotients {
public:
    explicit NarrowPairQuotients(const VectorDivision& division)
        : bump_(_mm256_set1_epi8(static_cast<char>(division.bump))),
          multiplier_(_mm256_set1_epi16(static_cast<short>(division.multiplier))),
          shift_(_mm_cvtsi32_si128(division.shift)),
          turn_(_mm256_setr_epi8(7, 6, 5, 4, 3, 2, 1, 0, 8, 9, 10, 11, 12, 13, 14, 15, //
                                 7, 6, 5, 4, 3, 2, 1, 0, 8, 9, 10, 11, 12, 13, 14, 15)) {}
    __m256i operator()(const std::uint8_t* first, const std::uint8_t* second, int x) const {
        const std::ptrdiff_t at = FromEnd ? -x - chunkColumns : x;
        // A blend rather than an insertion, which would take a shuffle port.
        __m256i bytes = _mm256_blend_epi32(
            _mm256_castsi128_si256(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(first + at))),
            _mm256_broadcastq_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(second + at))),
            0xF0);
        if constexpr (FromEnd)
            bytes = _mm256_shuffle_epi8(bytes, turn_);
        const __m256i heights = _mm256_unpacklo_epi8(bump_, bytes);
        return _mm256_srl_epi16(_mm256_mulhi_epu16(heights, multiplier_), shift_);
    }

private:
    __m256i bump_, multiplier_;
    __m128i shift_;
    __m256i turn_;
};

// The same for 16-bit samples, narrowed to floor(sample * 256 / 257) first.
template <bool FromEnd = false> class WidePairQuotients {
public:
    explicit WidePairQuotients(const VectorDivision& division)
        : narrowing_(_mm256_set1_epi16(static_cast<short>(narrowingMultiplier))),
          bump_(_mm256_set1_epi16(static_cast<short>(division.bump))),
          multiplier_(_mm256_set1_epi16(static_cast<short>(division.multiplier))),
          shift_(_mm_cvtsi32_si128(division.shift)),
          turn_(_mm256_setr_epi8(14, 15, 12, 13, 10, 11, 8, 9, 6, 7, 4, 5, 2, 3, 0, 1, //
                                 14, 15, 12, 13, 10, 11, 8, 9, 6, 7, 4, 5, 2, 3, 0, 1)) {}
    __m256i operator()(const std::uint8_t* first, const std::uint8_t* second, int x) const {
        const std::ptrdiff_t at = FromEnd ? -2 * (x + chunkColumns) : 2 * x;
        __m256i wide = _mm256_blend_epi32(
            _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(first + at))),
            _mm256_broadcastsi128_si256(
                _mm_loadu_si128(reinterpret_cast<const __m128i*>(second + at))),
            0xF0);
        if constexpr (FromEnd)
            wide = _mm256_shuffle_epi8(wide, turn_);
        const __m256i heights = _mm256_add_epi16(_mm256_mulhi_epu16(wide, narrowing_), bump_);
        return _mm256_srl_epi16(_mm256_mulhi_epu16(heights, multiplier_), shift_);
    }

private:
    __m256i narrowing_, bump_, multiplier_;
    __m128i shift_;
    __m256i turn_;
};

// Four light words of a row, pixels x ... x + 3; turned, pixel x goes to out[-1 - x].
template <bool Turned> void storeQuad(std::uint32_t* out, int x, __m128i words) {
    if constexpr (Turned)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out - x - 4),
                         _mm_shuffle_epi32(words, _MM_SHUFFLE(0, 1, 2, 3)));
    else
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x), words);
}

// The SSE2 kernel's steps for two rows at once, one in each half of the register, so that
// nothing crosses the middle; the colors come from the lookup table. Byte shifts and byte
// shuffles compete for two execution ports, so the prefix maximum shifts within 64-bit lanes
// where it can. Stops where either row may have reached its last ray, or at the last whole chunk;
// turned, pixel x goes to out[-1 - x].
template <bool Turned, typename Quotients>
PairChunks lightPairChunks(const RowTables& tables, const Quotients& quotients,
                           const std::uint8_t* firstSamples, const std::uint8_t* secondSamples,
                           int width, std::uint32_t* firstOut, std::uint32_t* secondOut) {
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
        __m256i reach = _mm256_add_epi16(quotients(firstSamples, secondSamples, x0), offsetPlusOne);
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
        storeQuad<Turned>(firstOut, x0, _mm256_castsi256_si128(first));
        storeQuad<Turned>(firstOut, x0 + 4, _mm256_castsi256_si128(last));
        storeQuad<Turned>(secondOut, x0, _mm256_extracti128_si256(first, 1));
        storeQuad<Turned>(secondOut, x0 + 4, _mm256_extracti128_si256(last, 1));

        before = _mm256_sub_epi16(_mm256_shuffle_epi8(reach, lastLane), chunkWidth);
    }
    return {x0, _mm256_extract_epi16(before, 0) + x0, _mm256_extract_epi16(before, 8) + x0};
}

// The forward pair: both rows go on one by one through rest(samples, out, x0, reach(x0 - 1)).
template <typename Quotients, typename Rest>
LitPair lightPair(const RowTables& tables, const Quotients& quotients,
                  const std::uint8_t* firstSamples, const std::uint8_t* secondSamples, int width,
                  std::uint32_t* firstOut, std::uint32_t* secondOut, Rest rest) {
    const PairChunks done = lightPairChunks<false>(tables, quotients, firstSamples, secondSamples,
                                                   width, firstOut, secondOut);
    return {rest(firstSamples, firstOut, done.columns, done.firstLit),
            rest(secondSamples, secondOut, done.columns, done.secondLit)};
}

// u - 1 of 8 packed samples from cell i on, in 32-bit lanes. FromEnd: `cells` is the end of a
// row held in the map's order against the light, and cell i is the sample at cells[-1 - i], so
// that such a row needs no turned copy.
template <bool FromEnd = false> class NarrowCellQuotients {
public:
    explicit NarrowCellQuotients(const VectorDivision& division)
        : bump_(_mm_set1_epi8(static_cast<char>(division.bump))),
          multiplier_(_mm_set1_epi16(static_cast<short>(division.multiplier))),
          shift_(_mm_cvtsi32_si128(division.shift)),
          turn_(_mm_setr_epi8(7, 6, 5, 4, 3, 2, 1, 0, 15, 14, 13, 12, 11, 10, 9, 8)) {}
    __m256i operator()(const std::uint8_t* cells, int i) const {
        __m128i bytes;
        if constexpr (FromEnd)
            bytes = _mm_shuffle_epi8(
                _mm_loadl_epi64(reinterpret_cast<const __m128i*>(cells - i - chunkColumns)), turn_);
        else
            bytes = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(cells + i));
        const __m128i heights = _mm_unpacklo_epi8(bump_, bytes);
        return _mm256_cvtepu16_epi32(_mm_srl_epi16(_mm_mulhi_epu16(heights, multiplier_), shift_));
    }

private:
    __m128i bump_, multiplier_, shift_, turn_;
};

template <bool FromEnd = false> class WideCellQuotients {
public:
    explicit WideCellQuotients(const VectorDivision& division)
        : narrowing_(_mm_set1_epi16(static_cast<short>(narrowingMultiplier))),
          bump_(_mm_set1_epi16(static_cast<short>(division.bump))),
          multiplier_(_mm_set1_epi16(static_cast<short>(division.multiplier))),
          shift_(_mm_cvtsi32_si128(division.shift)),
          turn_(_mm_setr_epi8(14, 15, 12, 13, 10, 11, 8, 9, 6, 7, 4, 5, 2, 3, 0, 1)) {}
    __m256i operator()(const std::uint8_t* cells, int i) const {
        __m128i wide;
        if constexpr (FromEnd)
            wide = _mm_shuffle_epi8(
                _mm_loadu_si128(reinterpret_cast<const __m128i*>(cells - 2 * (i + chunkColumns))),
                turn_);
        else
            wide = _mm_loadu_si128(reinterpret_cast<const __m128i*>(cells + 2 * i));
        const __m128i heights = _mm_add_epi16(_mm_mulhi_epu16(wide, narrowing_), bump_);
        return _mm256_cvtepu16_epi32(_mm_srl_epi16(_mm_mulhi_epu16(heights, multiplier_), shift_));
    }

private:
    __m128i narrowing_, bump_, multiplier_, shift_, turn_;
};

// The lanes moved up by 1, 2 or 4 across the halves, zeros shifted in.
template <int Lanes> __m256i shiftedUp(__m256i x) {
    const __m256i lowToHigh = _mm256_permute2x128_si256(x, x, 0x08); // zero, low half
    if constexpr (Lanes == 4)
        return lowToHigh;
    else
        return _mm256_alignr_epi8(x, lowToHigh, 16 - 4 * Lanes);
}

// Light words of eight hit counts in 32-bit lanes (none negative), from the table by hit
// count, of which two registers hold the first 16.
class WordsByHits {
public:
    explicit WordsByHits(const RowTables& tables)
        : low_(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(tables.byHits))),
          high_(highHalf(tables)), maxHits_(_mm256_set1_epi32(saturatingHits)),
          seven_(_mm256_set1_epi32(7)) {}
    __m256i operator()(__m256i counts) const {
        const __m256i hits = _mm256_min_epi32(counts, maxHits_);
        return _mm256_blendv_epi8(_mm256_permutevar8x32_epi32(low_, hits),
                                  _mm256_permutevar8x32_epi32(high_, hits),
                                  _mm256_cmpgt_epi32(hits, seven_));
    }

private:
    static __m256i highHalf(const RowTables& tables) {
        static_assert(saturatingHits < 16);
        std::uint32_t highTable[8] = {};
        for (int h = 8; h <= saturatingHits; ++h)
            highTable[h - 8] = tables.byHits[h];
        return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(highTable));
    }
    __m256i low_, high_, maxHits_, seven_;
};

// Cells of a row that each lie on their own line, eight at a time: the SSE2 form's update with
// the maximum and minimum of 32-bit lanes that AVX2 has. Falling: from the row's end down, the
// last cells, for rows taken bottom-up; returns how many were lit, from the first or the last.
template <bool Falling, typename Quotients>
int lightAcrossChunks(const RowTables& tables, const Quotients& quotients,
                      const std::uint8_t* cells, int count, std::int32_t t, std::int32_t* reach,
                      const std::int32_t* end, std::uint32_t* out) {
    const WordsByHits words(tables);
    const __m256i after = _mm256_set1_epi32(t + 1); // u - 1 is what the quotients give
    const int chunks = count / chunkColumns;
    // Falling, the chunks end at the row's end.
    const int first = Falling ? count - chunks * chunkColumns : 0;
    for (int k = 0; k < chunks; ++k) {
        const int i = first + (Falling ? chunks - 1 - k : k) * chunkColumns;
        auto* at = reinterpret_cast<__m256i*>(reach + i);
        const __m256i before = _mm256_loadu_si256(at);
        const __m256i e = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(end + i));
        const __m256i now = _mm256_max_epi32(_mm256_add_epi32(quotients(cells, i), after), before);
        _mm256_storeu_si256(at, now);
        const __m256i hits =
            _mm256_sub_epi32(_mm256_min_epi32(now, e), _mm256_min_epi32(before, e));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), words(hits));
    }
    return chunks * chunkColumns;
}

// Stores the light of the chunk of cells at i; turned, cell i goes to out[-1 - i].
template <bool Turned> void storeChunk(std::uint32_t* out, int i, __m256i words) {
    if constexpr (Turned)
        _mm256_storeu_si256(
            reinterpret_cast<__m256i*>(out - i - chunkColumns),
            _mm256_permutevar8x32_epi32(words, _mm256_setr_epi32(7, 6, 5, 4, 3, 2, 1, 0)));
    else
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), words);
}

// The cells of a row cut into runs (kernel_sse2.cpp has the scan), eight at a time. Turned, cell
// i goes to out[-1 - i]: a row that runs against the light is written in the map's order. Pairs:
// no run is longer than two cells, and one step of the scan does.
template <bool Endless, bool Turned, bool Pairs, typename Quotients>
int lightCellChunks(const RowTables& tables, const Quotients& quotients, const std::uint8_t* cells,
                    int count, const CellCarries& carries, std::uint32_t* out) {
    const WordsByHits words(tables);
    const __m256i seven = _mm256_set1_epi32(7);
    const __m256i zero = _mm256_setzero_si256();
    const __m256i one = _mm256_set1_epi32(1);
    const __m256i three = _mm256_set1_epi32(3);
    const __m256i lanes = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    const __m256i lanesPlusOne = _mm256_add_epi32(lanes, one); // u - 1 is what quotients give
    __m256i lastReach = zero, lastEnd = zero; // of the eight cells before, in every lane
    int i = 0;
    for (; i + chunkColumns <= count; i += chunkColumns) {
        const auto load = [i](const std::int32_t* from) {
            return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from + i));
        };
        const __m256i distance = load(carries.runDistance);
        const __m256i starts = _mm256_cmpeq_epi32(distance, zero);
        // Runs of two need none of these: the compiler drops them there.
        [[maybe_unused]] const __m256i inside1 = _mm256_cmpgt_epi32(distance, zero);
        [[maybe_unused]] const __m256i inside2 = _mm256_cmpgt_epi32(distance, one);
        [[maybe_unused]] const __m256i inside4 = _mm256_cmpgt_epi32(distance, three);
        [[maybe_unused]] const __m256i earlier = _mm256_cmpgt_epi32(distance, lanes);
        const __m256i reachBefore = load(carries.reachBefore);
        __m256i reach =
            _mm256_max_epi32(_mm256_add_epi32(quotients(cells, i),
                                              _mm256_add_epi32(lanesPlusOne, _mm256_set1_epi32(i))),
                             _mm256_and_si256(starts, reachBefore));
        if constexpr (!Pairs) {
            reach = _mm256_max_epi32(reach, _mm256_and_si256(inside1, shiftedUp<1>(reach)));
            reach = _mm256_max_epi32(reach, _mm256_and_si256(inside2, shiftedUp<2>(reach)));
            reach = _mm256_max_epi32(reach, _mm256_and_si256(inside4, shiftedUp<4>(reach)));
            reach = _mm256_max_epi32(reach, _mm256_and_si256(earlier, lastReach));
        }
        const __m256i previous = _mm256_blend_epi32(shiftedUp<1>(reach), lastReach, 0x01);
        const __m256i from = _mm256_blendv_epi8(previous, reachBefore, starts);
        // In runs of two a cell inside a run follows its run's first cell, complete by now; at a
        // run's first cell the previous row's reach is taken a second time, which changes nothing.
        // In runs of two the next chunk's first cell needs this chunk's last reach only where the
        // last cell starts a run, complete already: taken before the step, it keeps that step out
        // of the chain from chunk to chunk.
        lastReach = _mm256_permutevar8x32_epi32(reach, seven);
        if constexpr (Pairs)
            reach = _mm256_max_epi32(reach, from);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(carries.reach + i), reach);
        __m256i hits;
        if constexpr (Endless) {
            hits = _mm256_sub_epi32(reach, from);
        } else {
            const __m256i endBefore = load(carries.endBefore);
            __m256i end;
            if constexpr (Pairs) {
                // Lanes 1-7 need nothing of the chunk before, and the last one is taken from them.
                const __m256i within =
                    _mm256_blendv_epi8(shiftedUp<1>(endBefore), endBefore, starts);
                end = _mm256_blendv_epi8(_mm256_blend_epi32(within, lastEnd, 0x01), within, starts);
                lastEnd = _mm256_permutevar8x32_epi32(within, seven);
            } else {
                end = _mm256_and_si256(starts, endBefore);
                end = _mm256_or_si256(end, _mm256_and_si256(inside1, shiftedUp<1>(end)));
                end = _mm256_or_si256(end, _mm256_and_si256(inside2, shiftedUp<2>(end)));
                end = _mm256_or_si256(end, _mm256_and_si256(inside4, shiftedUp<4>(end)));
                end = _mm256_or_si256(end, _mm256_and_si256(earlier, lastEnd));
            }
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(carries.end + i), end);
            if constexpr (!Pairs)
                lastEnd = _mm256_permutevar8x32_epi32(end, seven);
            hits = _mm256_sub_epi32(_mm256_min_epi32(reach, end), _mm256_min_epi32(from, end));
        }
        storeChunk<Turned>(out, i, words(hits));
    }
    return i;
}

// The same where every run is one cell long, along the diagonals: each cell goes on from the
// previous row's cell to its left alone, and no scan is needed.
template <bool Endless, bool Turned, typename Quotients>
int lightSingleCellChunks(const RowTables& tables, const Quotients& quotients,
                          const std::uint8_t* cells, int count, const CellCarries& carries,
                          std::uint32_t* out) {
    const WordsByHits words(tables);
    const __m256i lanesPlusOne = _mm256_setr_epi32(1, 2, 3, 4, 5, 6, 7, 8);
    int i = 0;
    for (; i + chunkColumns <= count; i += chunkColumns) {
        const auto load = [i](const std::int32_t* from) {
            return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from + i));
        };
        const __m256i from = load(carries.reachBefore);
        const __m256i reach =
            _mm256_max_epi32(_mm256_add_epi32(quotients(cells, i),
                                              _mm256_add_epi32(lanesPlusOne, _mm256_set1_epi32(i))),
                             from);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(carries.reach + i), reach);
        __m256i hits;
        if constexpr (Endless) {
            hits = _mm256_sub_epi32(reach, from);
        } else {
            const __m256i end = load(carries.endBefore);
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(carries.end + i), end);
            hits = _mm256_sub_epi32(_mm256_min_epi32(reach, end), _mm256_min_epi32(from, end));
        }
        storeChunk<Turned>(out, i, words(hits));
    }
    return i;
}

template <bool Turned, typename Quotients>
int lightCellChunks(const RowTables& tables, const Quotients& quotients, const std::uint8_t* cells,
                    int count, const CellCarries& carries, std::uint32_t* out) {
    if (carries.longestRun == 1)
        return carries.endless ? lightSingleCellChunks<true, Turned>(tables, quotients, cells,
                                                                     count, carries, out)
                               : lightSingleCellChunks<false, Turned>(tables, quotients, cells,
                                                                      count, carries, out);
    const auto light = [&](auto endless, auto pairs) {
        return lightCellChunks<decltype(endless)::value, Turned, decltype(pairs)::value>(
            tables, quotients, cells, count, carries, out);
    };
    const auto bounded = [&](auto endless) {
        return carries.longestRun == 2 ? light(endless, std::true_type{})
                                       : light(endless, std::false_type{});
    };
    return carries.endless ? bounded(std::true_type{}) : bounded(std::false_type{});
}

// n packed elements of Bytes bytes each in reverse order, 32 bytes to a register: a shuffle
// reverses each half's elements and the halves swap, or one permutation for 4- and 8-byte ones.
template <int Bytes> void reverseChunks(const std::uint8_t* from, int n, std::uint8_t* to) {
    constexpr int perVector = 32 / Bytes;
    const __m256i withinHalves =
        Bytes == 1 ? _mm256_setr_epi8(15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0, //
                                      15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0)
                   : _mm256_setr_epi8(14, 15, 12, 13, 10, 11, 8, 9, 6, 7, 4, 5, 2, 3, 0, 1, //
                                      14, 15, 12, 13, 10, 11, 8, 9, 6, 7, 4, 5, 2, 3, 0, 1);
    const __m256i descending = _mm256_setr_epi32(7, 6, 5, 4, 3, 2, 1, 0);
    int i = 0;
    for (; i + perVector <= n; i += perVector) {
        __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(
            from + static_cast<std::ptrdiff_t>(n - i - perVector) * Bytes));
        if constexpr (Bytes == 8)
            x = _mm256_permute4x64_epi64(x, _MM_SHUFFLE(0, 1, 2, 3));
        else if constexpr (Bytes == 4)
            x = _mm256_permutevar8x32_epi32(x, descending);
        else
            x = _mm256_permute4x64_epi64(_mm256_shuffle_epi8(x, withinHalves),
                                         _MM_SHUFFLE(1, 0, 3, 2));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(to + static_cast<std::ptrdiff_t>(i) * Bytes),
                            x);
    }
    for (; i < n; ++i)
        for (int b = 0; b < Bytes; ++b)
            to[static_cast<std::ptrdiff_t>(i) * Bytes + b] =
                from[static_cast<std::ptrdiff_t>(n - 1 - i) * Bytes + b];
}

} // namespace

void reverseAvx2(const std::uint8_t* from, int n, int bytes, std::uint8_t* to) {
    if (bytes == 8)
        reverseChunks<8>(from, n, to);
    else if (bytes == 4)
        reverseChunks<4>(from, n, to);
    else if (bytes == 2)
        reverseChunks<2>(from, n, to);
    else
        reverseChunks<1>(from, n, to);
}

int lightAcrossAvx2(const RowTables& tables, const std::uint8_t* cells, int count, std::int32_t t,
                    std::int32_t* reach, const std::int32_t* end, std::uint32_t* out) {
    return lightAcrossChunks<false>(tables, NarrowCellQuotients<>(tables.division), cells, count, t,
                                    reach, end, out);
}

int lightAcross16Avx2(const RowTables& tables, const std::uint8_t* cells, int count, std::int32_t t,
                      std::int32_t* reach, const std::int32_t* end, std::uint32_t* out) {
    return lightAcrossChunks<false>(tables, WideCellQuotients<>(tables.division), cells, count, t,
                                    reach, end, out);
}

int lightAcrossFallingAvx2(const RowTables& tables, const std::uint8_t* cells, int count,
                           std::int32_t t, std::int32_t* reach, const std::int32_t* end,
                           std::uint32_t* out) {
    return lightAcrossChunks<true>(tables, NarrowCellQuotients<>(tables.division), cells, count, t,
                                   reach, end, out);
}

int lightAcross16FallingAvx2(const RowTables& tables, const std::uint8_t* cells, int count,
                             std::int32_t t, std::int32_t* reach, const std::int32_t* end,
                             std::uint32_t* out) {
    return lightAcrossChunks<true>(tables, WideCellQuotients<>(tables.division), cells, count, t,
                                   reach, end, out);
}

int lightCellsAvx2(const RowTables& tables, const std::uint8_t* cells, int count,
                   const CellCarries& carries, std::uint32_t* out) {
    return lightCellChunks<false>(tables, NarrowCellQuotients<>(tables.division), cells, count,
                                  carries, out);
}

int lightCellsTurnedAvx2(const RowTables& tables, const std::uint8_t* cellsEnd, int count,
                         const CellCarries& carries, std::uint32_t* outEnd) {
    return lightCellChunks<true>(tables, NarrowCellQuotients<true>(tables.division), cellsEnd,
                                 count, carries, outEnd);
}

int lightCells16TurnedAvx2(const RowTables& tables, const std::uint8_t* cellsEnd, int count,
                           const CellCarries& carries, std::uint32_t* outEnd) {
    return lightCellChunks<true>(tables, WideCellQuotients<true>(tables.division), cellsEnd, count,
                                 carries, outEnd);
}

int lightCells16Avx2(const RowTables& tables, const std::uint8_t* cells, int count,
                     const CellCarries& carries, std::uint32_t* out) {
    return lightCellChunks<false>(tables, WideCellQuotients<>(tables.division), cells, count,
                                  carries, out);
}

LitPair lightRowPairAvx2(const RowTables& tables, const std::uint8_t* firstSamples,
                         const std::uint8_t* secondSamples, int width, std::uint32_t* firstOut,
                         std::uint32_t* secondOut) {
    return lightPair(
        tables, NarrowPairQuotients<>(tables.division), firstSamples, secondSamples, width,
        firstOut, secondOut,
        [&](const std::uint8_t* samples, std::uint32_t* out, int x0, std::int32_t lit) {
            return lightRowSse2(tables, samples, width, out, x0, lit);
        });
}

LitPair lightRowPair16Avx2(const RowTables& tables, const std::uint8_t* firstSamples,
                           const std::uint8_t* secondSamples, int width, std::uint32_t* firstOut,
                           std::uint32_t* secondOut) {
    return lightPair(
        tables, WidePairQuotients<>(tables.division), firstSamples, secondSamples, width, firstOut,
        secondOut, [&](const std::uint8_t* samples, std::uint32_t* out, int x0, std::int32_t lit) {
            return lightRow16Sse2(tables, samples, width, out, x0, lit);
        });
}

PairChunks lightRowPairTurnedAvx2(const RowTables& tables, const std::uint8_t* firstEnd,
                                  const std::uint8_t* secondEnd, int width,
                                  std::uint32_t* firstOutEnd, std::uint32_t* secondOutEnd) {
    return lightPairChunks<true>(tables, NarrowPairQuotients<true>(tables.division), firstEnd,
                                 secondEnd, width, firstOutEnd, secondOutEnd);
}

PairChunks lightRowPair16TurnedAvx2(const RowTables& tables, const std::uint8_t* firstEnd,
                                    const std::uint8_t* secondEnd, int width,
                                    std::uint32_t* firstOutEnd, std::uint32_t* secondOutEnd) {
    return lightPairChunks<true>(tables, WidePairQuotients<true>(tables.division), firstEnd,
                                 secondEnd, width, firstOutEnd, secondOutEnd);
}

} // namespace raylight::kernels
#endif
