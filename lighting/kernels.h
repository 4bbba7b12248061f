#pragma once

// The row kernels and the tables they share; the plan builds the tables once (tables.cpp) and
// chooses the kernel. u, reach and the hit count are defined at the top of lighting.cpp.

#include "common/raster.h"

#include <cstdint>

namespace raylight::kernels {

inline constexpr Bgra LightIncrement{0x1F, 0x4F, 0x6F, 0xFF};

// Hits from which a channel is 255 whatever the shadow: 9 for B, 4 for G, 3 for R.
constexpr int saturatingHitsOf(std::uint8_t increment) {
    return (255 + increment - 1) / increment;
}
// From here on every channel is.
inline constexpr int saturatingHits = saturatingHitsOf(LightIncrement.b);

// floor(sample * 256 / RayStep) for 8-bit samples in 16-bit vector lanes:
// ((sample * 256 + bump) * multiplier >> 16) >> shift.
struct VectorDivision {
    std::uint16_t multiplier = 0;
    std::uint8_t bump = 0;
    int shift = 0;
};

// floor(sample * 256 / (257 * RayStep)) for 16-bit samples: sample * multiplier >> shift.
// The vector kernels take two steps instead, each exact in 16-bit lanes: the multiply-high
// (sample * narrowingMultiplier) >> 16 gives floor(sample * 256 / 257), at most 65,280, and
// floor(n / RayStep) = floor(sample * 256 / (257 * RayStep)) of it is VectorDivision's
// ((n + bump) * multiplier >> 16) >> shift.
inline constexpr std::uint16_t narrowingMultiplier = 65281;

struct WideDivision {
    std::uint64_t multiplier = 0;
    int shift = 0;
};

// Everything a kernel needs, built once per plan and only read afterwards.
struct RowTables {
    std::int32_t rays = 0;           // rays per row
    std::int32_t safeColumns = 0;    // columns before this one cannot use up the last ray
    std::int32_t raysUpTo[256] = {}; // u of every 8-bit sample
    VectorDivision division;
    WideDivision wide;

    std::uint32_t byHits[saturatingHits + 1] = {}; // light pixels as words, by hit count
    Bgra shadow;
    Bgra increment;
    // The AVX2 kernel's colors: a 16-byte shuffle table and the index words that pick from it.
    std::uint8_t lookup[16] = {};
    std::int32_t lookupEntryOffsets = 0;
    std::int32_t lookupFlips = 0;
};

// Where a run of cells along a line ends: how many cells were passed (fewer than the run's when
// its last ray was used up there) and reach after them.
struct RunEnd {
    int passed;
    std::int32_t reach;
};

// Each lights one row's columns up to the one that uses up the last ray and returns how many it
// wrote; the caller fills the rest with the shadow. The kernels that go on from column x take
// lit = reach(x - 1).
int lightRowScalar(const RowTables& tables, const std::uint8_t* samples, int bytesPerPixel,
                   int width, std::uint32_t* out, int x = 0, std::int32_t lit = 0);
int lightRowScalar16(const RowTables& tables, const std::uint8_t* samples, int bytesPerPixel,
                     int width, std::uint32_t* out, int x = 0, std::int32_t lit = 0);

// A run of `count` cells of one line, the line's steps first ... first + count - 1, lit with
// lit = reach(first - 1): the pieces of a line that crosses the rows. `cells` and `out` point at
// the run's first cell; light words, or hit counts, for the cells passed.
RunEnd lightRunScalar(const RowTables& tables, const std::uint8_t* cells, int bytesPerPixel,
                      int count, std::uint32_t* out, int first, std::int32_t lit);
RunEnd lightRunScalar16(const RowTables& tables, const std::uint8_t* cells, int bytesPerPixel,
                        int count, std::uint32_t* out, int first, std::int32_t lit);
RunEnd countRun(const RowTables& tables, const std::uint8_t* cells, int bytesPerPixel,
                int bitsPerSample, int count, std::int32_t* hits, int first, std::int32_t lit);

// Hit counts of one row's width columns; the columns after the last ray's get 0.
void countRowHits(const RowTables& tables, const std::uint8_t* samples, int bytesPerPixel,
                  int bitsPerSample, int width, std::int32_t* hits);

// Rows of one byte per pixel only. Built where the compiler targets x86.
int lightRowSse2(const RowTables& tables, const std::uint8_t* samples, int width,
                 std::uint32_t* out, int x0 = 0, std::int32_t lit = 0);
RunEnd lightRunSse2(const RowTables& tables, const std::uint8_t* cells, int count,
                    std::uint32_t* out, int first, std::int32_t lit);
// Rows of 16-bit samples in native byte order, two bytes per pixel.
int lightRow16Sse2(const RowTables& tables, const std::uint8_t* samples, int width,
                   std::uint32_t* out, int x0 = 0, std::int32_t lit = 0);

// Cells of a row of the map that each lie on their own line down the map: cell i goes on from
// reach[i] (counted in rows from the first one, as end[i], the line's first row plus the rays),
// t being this row's count. Returns how many cells from the first were lit, a multiple of 8; the
// caller lights the rest. One-byte or native 16-bit samples, packed.
int lightAcrossSse2(const RowTables& tables, const std::uint8_t* cells, int count, std::int32_t t,
                    std::int32_t* reach, const std::int32_t* end, std::uint32_t* out);
int lightAcross16Sse2(const RowTables& tables, const std::uint8_t* cells, int count, std::int32_t t,
                      std::int32_t* reach, const std::int32_t* end, std::uint32_t* out);
// The same eight cells to a register; runs only where the processor has AVX2.
int lightAcrossAvx2(const RowTables& tables, const std::uint8_t* cells, int count, std::int32_t t,
                    std::int32_t* reach, const std::int32_t* end, std::uint32_t* out);
int lightAcross16Avx2(const RowTables& tables, const std::uint8_t* cells, int count, std::int32_t t,
                      std::int32_t* reach, const std::int32_t* end, std::uint32_t* out);
// The same from the row's end down, for rows taken bottom-up, so that the map is read and the
// picture written in one falling sweep: lights the last cells, a multiple of 8, and returns how
// many; the caller lights the first ones.
int lightAcrossFallingAvx2(const RowTables& tables, const std::uint8_t* cells, int count,
                           std::int32_t t, std::int32_t* reach, const std::int32_t* end,
                           std::uint32_t* out);
int lightAcross16FallingAvx2(const RowTables& tables, const std::uint8_t* cells, int count,
                             std::int32_t t, std::int32_t* reach, const std::int32_t* end,
                             std::uint32_t* out);

// Cells of a row that runs along the lines, each going on from the cell before it: its left
// neighbour inside its run, or at a run's first cell (runDistance 0) the previous row's cell to its
// left. Reach and the rays' end are counted in cells from the row's first one; before[i] holds
// them for the previous row's cell i - 1. Writes this row's reach and end of cells [0, count)
// and returns how many were lit, a multiple of 8; the caller lights the rest.
struct CellCarries {
    const std::int32_t* runDistance; // cells since the run's first one
    const std::int32_t* reachBefore;
    const std::int32_t* endBefore;
    std::int32_t* reach;
    std::int32_t* end;
    // No line of the row can use up its rays (its cells are fewer than safeColumns): the ends are
    // neither read nor written.
    bool endless;
    // No run is longer, or 0 when that is not known: runs of one cell (runDistance all 0, as along
    // the diagonals) need no scan, runs of two a single step of it.
    int longestRun = 0;
};
int lightCellsSse2(const RowTables& tables, const std::uint8_t* cells, int count,
                   const CellCarries& carries, std::uint32_t* out);
int lightCells16Sse2(const RowTables& tables, const std::uint8_t* cells, int count,
                     const CellCarries& carries, std::uint32_t* out);
// The same eight cells to a register; runs only where the processor has AVX2.
int lightCellsAvx2(const RowTables& tables, const std::uint8_t* cells, int count,
                   const CellCarries& carries, std::uint32_t* out);
int lightCells16Avx2(const RowTables& tables, const std::uint8_t* cells, int count,
                     const CellCarries& carries, std::uint32_t* out);
// The same for a row that runs against the light, held in the map's order: cell i is the sample
// at cellsEnd[-1 - i] (counted in samples) and its light goes to outEnd[-1 - i].
int lightCellsTurnedAvx2(const RowTables& tables, const std::uint8_t* cellsEnd, int count,
                         const CellCarries& carries, std::uint32_t* outEnd);
int lightCells16TurnedAvx2(const RowTables& tables, const std::uint8_t* cellsEnd, int count,
                           const CellCarries& carries, std::uint32_t* outEnd);

// n packed elements of `bytes` bytes each (1, 2, 4 or 8) in reverse order, from and to buffers that
// do not overlap: the rows that run against the light. Runs only where the processor has AVX2.
void reverseAvx2(const std::uint8_t* from, int n, int bytes, std::uint8_t* to);

struct LitPair {
    int first;
    int second;
};
// Two rows at once; runs only where the processor has AVX2.
LitPair lightRowPairAvx2(const RowTables& tables, const std::uint8_t* firstSamples,
                         const std::uint8_t* secondSamples, int width, std::uint32_t* firstOut,
                         std::uint32_t* secondOut);
LitPair lightRowPair16Avx2(const RowTables& tables, const std::uint8_t* firstSamples,
                           const std::uint8_t* secondSamples, int width, std::uint32_t* firstOut,
                           std::uint32_t* secondOut);
// Two rows that run against the light, held in the map's order: column x of a row is the sample
// at its end[-1 - x] (counted in samples) and its light goes to its outEnd[-1 - x]. Lights
// chunks of eight columns up to where either row may reach its last ray, and returns how many
// columns that is and each row's lit = reach(columns - 1) there; the caller lights the rest.
struct PairChunks {
    int columns;
    std::int32_t firstLit;
    std::int32_t secondLit;
};
PairChunks lightRowPairTurnedAvx2(const RowTables& tables, const std::uint8_t* firstEnd,
                                  const std::uint8_t* secondEnd, int width,
                                  std::uint32_t* firstOutEnd, std::uint32_t* secondOutEnd);
PairChunks lightRowPair16TurnedAvx2(const RowTables& tables, const std::uint8_t* firstEnd,
                                    const std::uint8_t* secondEnd, int width,
                                    std::uint32_t* firstOutEnd, std::uint32_t* secondOutEnd);

} // namespace raylight::kernels
