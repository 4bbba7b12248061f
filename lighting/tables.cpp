#include "lighting/tables.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace raylight {
namespace {

using kernels::LightIncrement;
using kernels::RowTables;
using kernels::saturatingHits;
using kernels::saturatingHitsOf;

// floor(sample * 256 / d) as ((sample * 256 + bump) * multiplier >> 16) >> shift with a 16-bit
// multiplier, which 16-bit vector lanes compute with one multiply-high and one shift. The
// multiplier 2^(16 + shift) / d is rounded up where that is exact for every 16-bit numerator,
// otherwise rounded down with the numerator bumped by one (Robison's round-down method).
kernels::VectorDivision vectorDivision(std::int32_t d) {
    kernels::VectorDivision division;
    if (d > 65280)
        return division; // every height is below d: multiplier 0 gives quotient 0
    const auto divisor = static_cast<std::uint64_t>(d);
    const int log = std::bit_width(divisor) - 1; // floor(log2 d)
    if (divisor == std::uint64_t{1} << log) {
        division.multiplier = static_cast<std::uint16_t>(1u << (16 - log));
        return division;
    }
    const std::uint64_t scale = std::uint64_t{1} << (16 + log);
    const std::uint64_t roundedUp = (scale + divisor - 1) / divisor;
    if (roundedUp * divisor - scale <= (std::uint64_t{1} << log)) {
        division.multiplier = static_cast<std::uint16_t>(roundedUp);
    } else {
        division.multiplier = static_cast<std::uint16_t>(scale / divisor);
        division.bump = 1;
    }
    division.shift = log;
    return division;
}

// floor(n / d) as the vector kernels compute it, for a numerator n of at most 65,280.
std::uint32_t vectorQuotient(const kernels::VectorDivision& division, std::uint32_t n) {
    return (((n + division.bump) * division.multiplier) >> 16) >> division.shift;
}

// The 16-bit kernels' first step, floor(sample * 256 / 257) as a multiply-high, for every
// sample: 65,281 / 65,536 exceeds 256 / 257 by 1 / (257 * 65,536), too little to reach the next
// whole number below 65,536 samples.
constexpr bool narrowingExact() {
    for (std::uint32_t s = 0; s < 65536; ++s)
        if ((s * kernels::narrowingMultiplier) >> 16 != s * 256 / 257)
            return false;
    return true;
}
static_assert(narrowingExact());

// Whether vectorQuotient divides every n in [0, 65,280] by d exactly. Within the n of one
// quotient q the multiplier's error grows with n, and so does the remainder: rounded up, the
// quotient can only come out too large, first at the largest n of a quotient, q * d + d - 1;
// rounded down with the bump, it can only come out too small, first at the smallest, q * d.
// Those n (and the last one) stand for all.
bool wideDivisionExact(const kernels::VectorDivision& division, std::uint32_t d) {
    constexpr std::uint32_t largest = 65280;
    const auto exact = [&](std::uint32_t n) { return vectorQuotient(division, n) == n / d; };
    for (std::uint32_t q = 0; q * d <= largest; ++q)
        if (!exact(q * d) || !exact(std::min(q * d + d - 1, largest)))
            return false;
    return true;
}

// floor(n / d) for every n below 2^24 as n * m >> (24 + l), with l = ceil(log2 d) and
// m = ceil(2^(24 + l) / d): m * d exceeds 2^(24 + l) by less than d <= 2^l, which keeps the
// quotient exact (Granlund and Montgomery, 1994). n = 256 * sample folds into the multiplier.
// d is at most 257 * 3,739,889 * sqrt(2) < 2^31 (the steepest ray along a diagonal line), so
// m <= 2^25 and sample * m < 2^41.
kernels::WideDivision wideDivision(std::int32_t rayStep) {
    const std::uint64_t d = std::uint64_t{257} * static_cast<std::uint64_t>(rayStep);
    const int l = std::bit_width(d - 1);
    const std::uint64_t scale = std::uint64_t{1} << (24 + l);
    return {(scale + d - 1) / d, 16 + l};
}

// Where the colors of a channel sit in the 16-byte lookup table of the AVX2 kernel, whose byte
// shuffle reads the low four bits of an index and gives 0 where the top bit is set. The index
// is (h + 128 - saturating) ^ flip, the sum saturating at 255: below `saturating` hits h the
// low bits pick one of the channel's entries, from there on the top bit is set. The table holds
// every color inverted, and inverting the result turns those 0 into 255. The three channels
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

// The same value in every byte of a channel, as a pixel word B G R A.
constexpr std::int32_t channelWord(int b, int g, int r, int a) {
    return static_cast<std::int32_t>(
        static_cast<std::uint32_t>(b) | static_cast<std::uint32_t>(g) << 8 |
        static_cast<std::uint32_t>(r) << 16 | static_cast<std::uint32_t>(a) << 24);
}

std::uint32_t packed(Bgra p) {
    const std::uint8_t bytes[4] = {p.b, p.g, p.r, p.a};
    std::uint32_t word;
    std::memcpy(&word, bytes, sizeof word);
    return word;
}

void fillColors(RowTables& tables, const DerivedValues& derived) {
    tables.shadow = derived.ShadowColor;
    tables.increment = derived.LightInc;
    for (int n = 0; n <= saturatingHits; ++n)
        tables.byHits[n] = packed(colorForHits(derived, n));
    for (int c = 0; c < 3; ++c)
        for (int h = 0; h < lookupChannels[c].saturating; ++h) {
            const Bgra color = colorForHits(derived, h);
            const std::uint8_t channels[3] = {color.b, color.g, color.r};
            tables.lookup[lookupChannels[c].slot(h)] = static_cast<std::uint8_t>(~channels[c]);
        }
    tables.lookupEntryOffsets =
        channelWord(lookupChannels[0].entryOffset(), lookupChannels[1].entryOffset(),
                    lookupChannels[2].entryOffset(), 128); // A's index always has its top bit set
    tables.lookupFlips =
        channelWord(lookupChannels[0].flip, lookupChannels[1].flip, lookupChannels[2].flip, 0);
}

} // namespace

RowTables makeRowTables(const DerivedValues& derived) {
    RowTables tables;
    tables.rays = static_cast<std::int32_t>(derived.raysPerRow());
    for (std::int32_t s = 0; s < 256; ++s)
        tables.raysUpTo[s] = s * 256 / derived.RayStep + 1;
    // reach(x) <= x + u(255), and u(65535) of 16-bit samples is the same.
    tables.safeColumns = tables.rays - tables.raysUpTo[255];
    tables.division = vectorDivision(derived.RayStep);
    tables.wide = wideDivision(derived.RayStep);
    fillColors(tables, derived);
    return tables;
}

bool divisionExact(const RowTables& tables, std::int32_t rayStep) {
    for (std::uint32_t s = 0; s < 256; ++s)
        if (static_cast<std::int32_t>(vectorQuotient(tables.division, s * 256)) + 1 !=
            tables.raysUpTo[s])
            return false;
    return wideDivisionExact(tables.division, static_cast<std::uint32_t>(rayStep));
}

} // namespace raylight
