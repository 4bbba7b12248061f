#include "lighting/lighting.h"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <string>

#if defined(__SSE2__)
#include <immintrin.h>
#endif

namespace raylight {
namespace {

// Shortest text that reads back as the same value, "nan" and "inf" included.
template <typename T> std::string numberText(T value) {
    std::array<char, 64> buffer{};
    const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
    return std::string(buffer.data(), result.ptr);
}

template <typename T> void checkRange(const char* name, T value, ParamRange range) {
    // Written so that NaN fails the test too.
    if (!(value >= range.min && value <= range.max))
        throw LightingError(std::string(name) + " must be between " + numberText(range.min) +
                            " and " + numberText(range.max) + " (got " + numberText(value) + ")");
}

constexpr Bgra LightIncrement{0x1F, 0x4F, 0x6F, 0xFF};

std::uint32_t packed(Bgra p) {
    const std::uint8_t bytes[4] = {p.b, p.g, p.r, p.a};
    std::uint32_t word;
    std::memcpy(&word, bytes, sizeof word);
    return word;
}

std::uint8_t saturatedSum(std::uint8_t base, std::uint8_t increment, std::int64_t times) {
    return static_cast<std::uint8_t>(std::min<std::int64_t>(255, base + increment * times));
}

void checkMap(const HeightMapView& map) {
    if (map.data == nullptr || map.width <= 0 || map.height <= 0)
        throw LightingError("the height map is empty");
    if (map.bytesPerPixel < 1 ||
        map.stride < static_cast<std::ptrdiff_t>(map.width) * map.bytesPerPixel)
        throw LightingError("the height map's rows are shorter than its width");
    if (map.bitsPerSample != 8)
        throw LightingError("the height map must have 8 bits per sample");
}

void checkArea(const HeightMapView& map, int width, int height, const char* what) {
    if (width > map.width || height > map.height)
        throw LightingError(std::string(what) + " (" + std::to_string(width) + " x " +
                            std::to_string(height) + ") is larger than the height map (" +
                            std::to_string(map.width) + " x " + std::to_string(map.height) + ")");
}

void checkRasters(const HeightMapView& map, const LightRasterView& light) {
    checkMap(map);
    if (light.data == nullptr || light.width <= 0 || light.height <= 0)
        throw LightingError("the light raster is empty");
    if (reinterpret_cast<std::uintptr_t>(light.data) % 4 != 0 || light.stride % 4 != 0 ||
        light.stride < static_cast<std::ptrdiff_t>(light.width) * 4)
        throw LightingError("the light raster's rows must hold whole, aligned 32-bit pixels");
    checkArea(map, light.width, light.height, "the light raster");
}

// floor(sample * 256 / d) as ((sample * 256 + bump) * multiplier >> 16) >> shift with a 16-bit
// multiplier, which 16-bit vector lanes compute with one multiply-high and one shift. The
// multiplier 2^(16 + shift) / d is rounded up where that is exact for every 16-bit numerator,
// otherwise rounded down with the numerator bumped by one (Robison's round-down method).
class HeightDivision {
public:
    explicit HeightDivision(std::int32_t d) {
        if (d > 65280)
            return; // every height is below d: multiplier 0 gives quotient 0
        const auto divisor = static_cast<std::uint64_t>(d);
        const int log = std::bit_width(divisor) - 1; // floor(log2 d)
        if (divisor == std::uint64_t{1} << log) {
            multiplier_ = static_cast<std::uint16_t>(1u << (16 - log));
            return;
        }
        const std::uint64_t scale = std::uint64_t{1} << (16 + log);
        const std::uint64_t roundedUp = (scale + divisor - 1) / divisor;
        if (roundedUp * divisor - scale <= (std::uint64_t{1} << log)) {
            multiplier_ = static_cast<std::uint16_t>(roundedUp);
        } else {
            multiplier_ = static_cast<std::uint16_t>(scale / divisor);
            bump_ = 1;
        }
        shift_ = log;
    }

    std::uint16_t multiplier() const { return multiplier_; }
    std::uint8_t bump() const { return bump_; }
    int shift() const { return shift_; }

    std::uint32_t quotient(std::uint32_t sample) const {
        return (((sample * 256 + bump_) * multiplier_) >> 16) >> shift_;
    }

private:
    std::uint16_t multiplier_ = 0;
    std::uint8_t bump_ = 0;
    int shift_ = 0;
};

// Ray k lights the first column x with sample * 256 + x * RayStep >= k * RayStep, that is
// with x + floor(sample * 256 / RayStep) >= k. So the rays lit up to column x are the k below
// reach(x), the running maximum of x + u(x) with u = floor(sample * 256 / RayStep) + 1, all in
// exact integers, and a row costs one pass over its columns whatever the number of rays.
// `emit(x, hits)` receives every column up to the one that uses up the last ray; the columns
// after it get no hit.
class RowCaster {
public:
    explicit RowCaster(const DerivedValues& derived)
        : rays_(static_cast<std::int32_t>(derived.raysPerRow())), division_(derived.RayStep) {
        for (std::uint32_t s = 0; s < 256; ++s)
            raysUpTo_[s] = static_cast<std::int32_t>(s * 256) / derived.RayStep + 1;
        // reach(x) <= x + u(255), so columns before this one cannot use up the last ray.
        safeColumns_ = rays_ - raysUpTo_[255];
    }

    std::int32_t rays() const { return rays_; }
    std::int32_t safeColumns() const { return safeColumns_; }
    const HeightDivision& division() const { return division_; }
    // The vector kernels divide; this says the division agrees with the table for every sample.
    bool divisionExact() const {
        for (std::uint32_t s = 0; s < 256; ++s)
            if (static_cast<std::int32_t>(division_.quotient(s)) + 1 != raysUpTo_[s])
                return false;
        return true;
    }

    template <typename Emit>
    int cast(const std::uint8_t* samples, int bytesPerPixel, int width, Emit&& emit) const {
        return castFrom(samples, bytesPerPixel, width, 0, 0, emit);
    }

    // Goes on from column x, with `lit` = reach(x - 1) rays accounted for before it. Returns
    // the number of columns passed to emit, those before x included.
    template <typename Emit>
    int castFrom(const std::uint8_t* samples, int bytesPerPixel, int width, int x, std::int32_t lit,
                 Emit&& emit) const {
        // With ahead(x) = reach(x) - x the maximum reads ahead(x) = max(ahead(x - 1) - 1, u(x)),
        // which compiles to a conditional move. x stays below the number of rays (at most
        // 640,000), so nothing here overflows.
        std::int32_t ahead = lit - x + 1;
        samples += static_cast<std::ptrdiff_t>(x) * bytesPerPixel;
        for (; x < width; ++x, samples += bytesPerPixel) {
            ahead = std::max(ahead - 1, raysUpTo_[*samples]);
            const std::int32_t reach = x + ahead;
            if (reach >= rays_) {
                emit(x, rays_ - lit);
                return x + 1;
            }
            emit(x, reach - lit);
            lit = reach;
        }
        return width;
    }

private:
    std::int32_t rays_;
    std::int32_t safeColumns_ = 0;
    std::array<std::int32_t, 256> raysUpTo_{};
    HeightDivision division_;
};

// Every channel is saturated from 255 / 31 + 1 = 9 hits on.
constexpr std::int32_t saturatingHits = 255 / LightIncrement.b + 1;

// Hits from which a channel is 255 whatever the shadow: 9 for B, 4 for G, 3 for R.
constexpr int saturatingHitsOf(std::uint8_t increment) {
    return (255 + increment - 1) / increment;
}

// Where the colours of a channel sit in the 16-byte lookup table of the AVX2 kernel, whose byte
// shuffle reads the low four bits of an index and gives 0 where the top bit is set. The index
// is (h + 128 - saturating) ^ flip, the sum saturating at 255: below `saturating` hits h the
// low bits pick one of the channel's entries, from there on the top bit is set. The table holds
// every colour inverted, and inverting the result turns those 0 into 255. The three channels
// need 9 + 4 + 3 = 16 entries, which the flips keep apart.
struct LookupChannel {
    int saturating;
    int flip;
    constexpr int entryOffset() const { return 128 - saturating; }
    constexpr int slot(int hits) const { return ((hits + entryOffset()) & 15) ^ flip; }
};
constexpr LookupChannel lookupChannels[3] = {
    {saturatingHitsOf(LightIncrement.b), 0},  // slots 7-15
    {saturatingHitsOf(LightIncrement.g), 12}, // slots 0-3
    {saturatingHitsOf(LightIncrement.r), 11}, // slots 4-6
};
constexpr bool lookupSlotsAreDistinct() {
    int used = 0;
    for (const LookupChannel& c : lookupChannels)
        for (int h = 0; h < c.saturating; ++h) {
            if (used & (1 << c.slot(h)))
                return false;
            used |= 1 << c.slot(h);
        }
    return true;
}
static_assert(lookupSlotsAreDistinct());

// Light pixels by hit count: as words, as the two colours the SSE2 kernel starts from, and as
// the lookup table of the AVX2 kernel.
struct Palette {
    explicit Palette(const DerivedValues& derived)
        : shadowColour(derived.ShadowColor), increment(derived.LightInc) {
        for (std::int32_t n = 0; n <= saturatingHits; ++n)
            byHits[static_cast<std::size_t>(n)] = packed(colourForHits(derived, n));
        for (int c = 0; c < 3; ++c)
            for (int h = 0; h < lookupChannels[c].saturating; ++h) {
                const Bgra colour = colourForHits(derived, h);
                const std::uint8_t channels[3] = {colour.b, colour.g, colour.r};
                lookup[static_cast<std::size_t>(lookupChannels[c].slot(h))] =
                    static_cast<std::uint8_t>(~channels[c]);
            }
    }

    std::uint32_t shadow() const { return byHits[0]; }
    std::uint32_t forHits(std::int32_t hits) const {
        return byHits[static_cast<std::size_t>(std::min(hits, saturatingHits))];
    }

    std::array<std::uint32_t, saturatingHits + 1> byHits{};
    Bgra shadowColour;
    Bgra increment;
    std::array<std::uint8_t, 16> lookup{};
};

// Lights the columns of one row up to the last ray's; returns how many it wrote.
int lightRowScalar(const RowCaster& caster, const Palette& palette, const std::uint8_t* samples,
                   int bytesPerPixel, int width, std::uint32_t* out, int x = 0,
                   std::int32_t lit = 0) {
    return caster.castFrom(
        samples, bytesPerPixel, width, x, lit,
        [out, &palette](int column, std::int32_t hits) { out[column] = palette.forHits(hits); });
}

#if defined(__SSE2__)
// The vector kernels work on chunks of 8 columns x0 ... x0 + 7 in 16-bit lanes. Relative to
// the chunk, R(i) = reach(x0 + i) - x0 is the plain running maximum of u(x0 + j) + j over
// j <= i, started from R(-1) = reach(x0 - 1) - x0 >= 0. Since 1 <= u <= 16,321 (RayStep >= 4),
// every R lies in [0, 16,328] whatever the row's width, so the lanes hold it exactly: the
// prefix maximum is three shift-and-max steps (a lane shifted in as 0 never wins, u being at
// least 1) and hits are R(i) - R(i - 1), as in the scalar loop. From the first chunk that may
// use up the last ray on, each chunk is checked; the one that does, and the last columns that
// fill no chunk, go to the scalar loop.
constexpr int chunkColumns = 8;

// Goes on from column x0 with reach(x0 - 1) = lit, like RowCaster::castFrom.
int lightRowSse2(const RowCaster& caster, const Palette& palette, const std::uint8_t* samples,
                 int width, std::uint32_t* out, int x0 = 0, std::int32_t lit = 0) {
    const auto splat = [](int value) { return _mm_set1_epi16(static_cast<short>(value)); };
    const HeightDivision& division = caster.division();
    const __m128i bump = _mm_set1_epi8(static_cast<char>(division.bump()));
    const __m128i multiplier = splat(division.multiplier());
    const __m128i shift = _mm_cvtsi32_si128(division.shift());
    const __m128i offsetPlusOne = _mm_setr_epi16(1, 2, 3, 4, 5, 6, 7, 8);
    const __m128i maxHits = splat(saturatingHits);
    const __m128i shadowB = splat(palette.shadowColour.b), incB = splat(palette.increment.b);
    const __m128i shadowG = splat(palette.shadowColour.g), incG = splat(palette.increment.g);
    const __m128i shadowR = splat(palette.shadowColour.r), incR = splat(palette.increment.r);
    const __m128i maxByte = splat(255);
    const __m128i opaque = splat(0xFF00);
    const std::int32_t rays = caster.rays();
    const std::int32_t safeColumns = caster.safeColumns();

    __m128i before = splat(lit - x0); // R(-1) in every lane
    for (; x0 + chunkColumns <= width; x0 += chunkColumns) {
        const __m128i bytes = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(samples + x0));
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
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x0),
                         _mm_unpacklo_epi16(blueGreen, redAlpha));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x0 + 4),
                         _mm_unpackhi_epi16(blueGreen, redAlpha));

        const __m128i last = _mm_shufflehi_epi16(reach, 0xFF);
        before = _mm_sub_epi16(_mm_unpackhi_epi64(last, last), splat(chunkColumns));
    }
    return lightRowScalar(caster, palette, samples, 1, width, out, x0,
                          _mm_extract_epi16(before, 0) + x0);
}

// The same value in every byte of a channel, as a pixel word B G R A.
constexpr std::int32_t channelWord(int b, int g, int r, int a) {
    return static_cast<std::int32_t>(
        static_cast<std::uint32_t>(b) | static_cast<std::uint32_t>(g) << 8 |
        static_cast<std::uint32_t>(r) << 16 | static_cast<std::uint32_t>(a) << 24);
}
// A's index always has its top bit set: A is 255.
constexpr std::int32_t lookupEntryOffsets =
    channelWord(lookupChannels[0].entryOffset(), lookupChannels[1].entryOffset(),
                lookupChannels[2].entryOffset(), 128);
constexpr std::int32_t lookupFlips =
    channelWord(lookupChannels[0].flip, lookupChannels[1].flip, lookupChannels[2].flip, 0);

struct LookupConstants {
    __m256i entryOffsets;
    __m256i flips;
    __m256i table;
};

// Four light pixels in each half from hit counts (16-bit, at most 255) that `spread` copies
// into each pixel's four bytes.
__attribute__((target("avx2"))) inline __m256i lookUpColours(__m256i counts, __m256i spread,
                                                             const LookupConstants& lookup) {
    const __m256i perByte = _mm256_shuffle_epi8(counts, spread);
    const __m256i index =
        _mm256_xor_si256(_mm256_adds_epu8(perByte, lookup.entryOffsets), lookup.flips);
    return _mm256_xor_si256(_mm256_shuffle_epi8(lookup.table, index), _mm256_set1_epi8(-1));
}

// Number of columns lit in each of two rows.
struct LitPair {
    int first;
    int second;
};

// The same steps for two rows at once, one in each half of the register, so that nothing
// crosses the middle; the colours come from the palette's lookup table. Byte shifts and byte
// shuffles compete for two execution ports, so the prefix maximum shifts within 64-bit lanes
// where it can. When either row may have reached its last ray, both go on one by one.
__attribute__((target("avx2"))) LitPair
lightRowPairAvx2(const RowCaster& caster, const Palette& palette, const std::uint8_t* firstSamples,
                 const std::uint8_t* secondSamples, int width, std::uint32_t* firstOut,
                 std::uint32_t* secondOut) {
    const HeightDivision& division = caster.division();
    const __m256i bump = _mm256_set1_epi8(static_cast<char>(division.bump()));
    const __m256i multiplier = _mm256_set1_epi16(static_cast<short>(division.multiplier()));
    const __m128i shift = _mm_cvtsi32_si128(division.shift());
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
    const __m256i entryOffsets = _mm256_set1_epi32(lookupEntryOffsets);
    const __m256i flips = _mm256_set1_epi32(lookupFlips);
    const __m256i table = _mm256_broadcastsi128_si256(
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(palette.lookup.data())));
    const std::int32_t rays = caster.rays();
    const std::int32_t safeColumns = caster.safeColumns();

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
            std::max(_mm256_extract_epi16(reach, 7), _mm256_extract_epi16(reach, 15)) + x0 >= rays)
            break;

        const __m256i previous = _mm256_alignr_epi8(reach, before, 14);
        const __m256i counts = _mm256_min_epi16(_mm256_sub_epi16(reach, previous), maxCount);
        const LookupConstants lookup{entryOffsets, flips, table};
        const __m256i first = lookUpColours(counts, firstPixels, lookup);
        const __m256i last = lookUpColours(counts, lastPixels, lookup);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(firstOut + x0), _mm256_castsi256_si128(first));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(firstOut + x0 + 4),
                         _mm256_castsi256_si128(last));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(secondOut + x0),
                         _mm256_extracti128_si256(first, 1));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(secondOut + x0 + 4),
                         _mm256_extracti128_si256(last, 1));

        before = _mm256_sub_epi16(_mm256_shuffle_epi8(reach, lastLane), chunkWidth);
    }
    return {lightRowSse2(caster, palette, firstSamples, width, firstOut, x0,
                         _mm256_extract_epi16(before, 0) + x0),
            lightRowSse2(caster, palette, secondSamples, width, secondOut, x0,
                         _mm256_extract_epi16(before, 8) + x0)};
}
#endif

bool avx2Supported() {
#if defined(__SSE2__)
    return __builtin_cpu_supports("avx2");
#else
    return false;
#endif
}

void computeLight(const HeightMapView& map, const LightRasterView& light,
                  const DerivedValues& derived, ProgressSink& progress, RowKernel kernel) {
    const Palette palette(derived);
    const RowCaster caster(derived);
    if (map.bytesPerPixel != 1 || !caster.divisionExact())
        kernel = RowKernel::Scalar;
    const std::ptrdiff_t rowPixels = light.stride / 4;
    // Aligned and a whole number of words per row: checked by the callers.
    auto* const lightRows = reinterpret_cast<std::uint32_t*>(light.data);
    const auto samples = [&map](int y) { return map.data + y * map.stride; };
    const auto out = [lightRows, rowPixels](int y) { return lightRows + y * rowPixels; };
    // The rest of the row, padding included, keeps the shadow.
    const auto finish = [&](int y, int lit) {
        std::fill(out(y) + lit, out(y) + rowPixels, palette.shadow());
    };
    progress.setMaximum(light.height - 1);
    int y = 0;
#if defined(__SSE2__)
    if (kernel == RowKernel::Avx2) {
        for (; y + 1 < light.height; y += 2) {
            progress.setPosition(y);
            progress.setPosition(y + 1);
            const LitPair lit = lightRowPairAvx2(caster, palette, samples(y), samples(y + 1),
                                                 light.width, out(y), out(y + 1));
            finish(y, lit.first);
            finish(y + 1, lit.second);
        }
    }
#endif
    for (; y < light.height; ++y) {
        progress.setPosition(y);
#if defined(__SSE2__)
        if (kernel != RowKernel::Scalar) {
            finish(y, lightRowSse2(caster, palette, samples(y), light.width, out(y)));
            continue;
        }
#endif
        finish(y,
               lightRowScalar(caster, palette, samples(y), map.bytesPerPixel, light.width, out(y)));
    }
    progress.setPosition(0);
}

} // namespace

std::int64_t DerivedValues::raysPerRow() const {
    return (static_cast<std::int64_t>(RayCeiling) + RayStep - 1) / RayStep;
}

void validate(const LightingParams& params) {
    checkRange("Ombre", params.Ombre, OmbreRange);
    checkRange("RayAngle", params.RayAngle, RayAngleRange);
    checkRange("RayHmax", params.RayHmax, RayHmaxRange);
    checkRange("Hmax", params.Hmax, HmaxRange);
}

DerivedValues derive(const LightingParams& params) {
    validate(params);
    DerivedValues d;
    // Every step in double, in this order, so that the rounding matches to the last bit.
    const double radians = static_cast<double>(params.RayAngle) * 0.017453292519943295;
    const double descent =
        std::cos(radians) / std::sin(radians) * 65280.0 / static_cast<double>(params.Hmax);
    d.RayStep = static_cast<std::int32_t>(std::nearbyint(descent));
    // Single precision on purpose: both the product and the quotient are rounded to float.
    const float product = 65280.0f * params.RayHmax;
    const float quotient = product / params.Hmax;
    d.RayCeiling = static_cast<std::int32_t>(std::nearbyint(quotient));

    const std::int32_t o = params.Ombre;
    d.ShadowColor = {static_cast<std::uint8_t>(o - o / 2), static_cast<std::uint8_t>(o - o / 4),
                     static_cast<std::uint8_t>(o), 255};
    d.LightInc = LightIncrement;
    return d;
}

Bgra colourForHits(const DerivedValues& derived, std::int64_t hits) {
    const Bgra& s = derived.ShadowColor;
    const Bgra& i = derived.LightInc;
    return {saturatedSum(s.b, i.b, hits), saturatedSum(s.g, i.g, hits),
            saturatedSum(s.r, i.r, hits), saturatedSum(s.a, i.a, hits)};
}

std::vector<RowKernel> supportedKernels() {
    std::vector<RowKernel> kernels{RowKernel::Scalar};
#if defined(__SSE2__)
    kernels.push_back(RowKernel::Sse2);
#endif
    if (avx2Supported())
        kernels.push_back(RowKernel::Avx2);
    return kernels;
}

void ComputeLight(const HeightMapView& map, const LightRasterView& light, std::int32_t Ombre,
                  float RayAngle, float RayHmax, float Hmax, ProgressSink& progress) {
    const DerivedValues derived = derive({Ombre, RayAngle, RayHmax, Hmax});
    checkRasters(map, light);
    computeLight(map, light, derived, progress, supportedKernels().back());
}

namespace {
class NoProgress final : public ProgressSink {
public:
    void setMaximum(int) override {}
    void setPosition(int) override {}
};
} // namespace

void ComputeLight(const HeightMapView& map, const LightRasterView& light,
                  const LightingParams& params) {
    NoProgress none;
    ComputeLight(map, light, params.Ombre, params.RayAngle, params.RayHmax, params.Hmax, none);
}

void ComputeLight(const HeightMapView& map, const LightRasterView& light,
                  const LightingParams& params, RowKernel kernel) {
    const DerivedValues derived = derive(params);
    checkRasters(map, light);
    const std::vector<RowKernel> kernels = supportedKernels();
    if (std::find(kernels.begin(), kernels.end(), kernel) == kernels.end())
        throw LightingError("this processor cannot run the requested row kernel");
    NoProgress none;
    computeLight(map, light, derived, none, kernel);
}

bool vectorDivisionExact(std::int32_t rayStep) {
    DerivedValues derived;
    derived.RayStep = rayStep;
    derived.RayCeiling = rayStep;
    return RowCaster(derived).divisionExact();
}

std::vector<std::int32_t> countHits(const HeightMapView& map, int width, int height,
                                    const LightingParams& params) {
    const DerivedValues derived = derive(params);
    checkMap(map);
    if (width <= 0 || height <= 0)
        throw LightingError("the area to count is empty");
    checkArea(map, width, height, "the area to count");
    std::vector<std::int32_t> hits(static_cast<std::size_t>(width) * height, 0);
    const RowCaster caster(derived);
    for (int y = 0; y < height; ++y) {
        std::int32_t* row = hits.data() + static_cast<std::size_t>(y) * width;
        caster.cast(map.data + y * map.stride, map.bytesPerPixel, width,
                    [row](int x, std::int64_t n) { row[x] = static_cast<std::int32_t>(n); });
    }
    return hits;
}

} // namespace raylight
