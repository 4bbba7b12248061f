// The kernels that light a row cut into short runs, each cell from the one before it, against the
// run kernel of the scalar form lighting each run from its carry.
#include "lighting/kernels.h"
#include "lighting/metric.h"
#include "lighting/tables.h"
#include "tests/lighting/fixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace raylight::lightingtest {
namespace {

using CellKernel = int (*)(const kernels::RowTables&, const std::uint8_t*, int,
                           const kernels::CellCarries&, std::uint32_t*);

template <typename Kernel> struct NamedKernel {
    RowKernel kernel;
    int bits;
    Kernel light;
};

// The 8- and 16-bit forms of one kernel for SSE2 and AVX2, those this processor runs.
template <typename Kernel>
std::vector<NamedKernel<Kernel>> vectorForms(Kernel sse2, Kernel sse2Wide, Kernel avx2,
                                             Kernel avx2Wide) {
    std::vector<NamedKernel<Kernel>> found;
    for (RowKernel k : supportedKernels()) {
        if (k == RowKernel::Sse2) {
            found.push_back({k, 8, sse2});
            found.push_back({k, 16, sse2Wide});
        } else if (k == RowKernel::Avx2) {
            found.push_back({k, 8, avx2});
            found.push_back({k, 16, avx2Wide});
        }
    }
    return found;
}

std::vector<NamedKernel<CellKernel>> cellKernels() {
#if defined(__SSE2__)
    return vectorForms<CellKernel>(kernels::lightCellsSse2, kernels::lightCells16Sse2,
                                   kernels::lightCellsAvx2, kernels::lightCells16Avx2);
#else
    return {};
#endif
}

// One row: runs of 1 to maxRun cells (the kernels are told that none is longer, which picks their
// form for runs of one and of two cells), each on a line that entered some steps before with some
// rays used already, those near the line's last ray included.
struct Row {
    std::vector<std::uint8_t> cells;
    std::vector<std::int32_t> distance, reachBefore, endBefore;
    std::vector<std::int32_t> entry; // where each run's line entered, for the run kernel
};

Row randomRow(SplitMix& rng, int count, int bits, int maxRun, const kernels::RowTables& tables,
              bool endless) {
    Row row;
    row.cells.resize(static_cast<std::size_t>(count) * (bits / 8) + 16);
    for (auto& b : row.cells)
        b = static_cast<std::uint8_t>(rng.below(256));
    row.distance.resize(static_cast<std::size_t>(count) + 8);
    row.reachBefore.resize(row.distance.size());
    row.endBefore.resize(row.distance.size());
    row.entry.resize(row.distance.size());
    const std::int32_t rays = tables.rays;
    for (int b = 0; b < count;) {
        const int length = 1 + rng.below(maxRun);
        // Steps the line has taken before this run, some of them close to the last ray.
        const int taken =
            std::min(b, rng.below(2) ? rng.below(rays + 1) : std::max(0, rays - 1 - rng.below(4)));
        const std::int32_t entry = b - taken;
        const std::int32_t lit = taken == 0 ? 0 : taken + rng.below(tables.raysUpTo[255]);
        for (int i = b; i < std::min(count, b + length); ++i)
            row.distance[static_cast<std::size_t>(i)] = i - b;
        row.reachBefore[static_cast<std::size_t>(b)] = entry + std::min(lit, rays);
        row.endBefore[static_cast<std::size_t>(b)] = endless ? 0 : entry + rays;
        row.entry[static_cast<std::size_t>(b)] = entry;
        b += length;
    }
    return row;
}

TEST(CellKernels, MatchTheRunKernelRunByRun) {
    SplitMix rng(97);
    const LightingParams sets[] = {params(127, 45, 400, 40), params(30, 80, 20, 255),
                                   params(200, 10, 10000, 100)};
    const int counts[] = {7, 8, 9, 15, 16, 17, 31, 33, 64};
    for (const auto& k : cellKernels())
        for (const LightingParams& p : sets) {
            const kernels::RowTables tables = makeRowTables(derive(p, 1.25));
            for (int count : counts)
                for (int maxRun : {1, 2, 3, 9})
                    for (bool endless : {false, true}) {
                        // Without ends the lines must be short enough never to run out.
                        if (endless && count + 1 > tables.safeColumns)
                            continue;
                        const Row row = randomRow(rng, count, k.bits, maxRun, tables, endless);
                        std::vector<std::int32_t> reach(row.distance.size());
                        std::vector<std::int32_t> end(row.distance.size());
                        std::vector<std::uint32_t> got(row.distance.size());
                        const kernels::CellCarries carries{row.distance.data(),
                                                           row.reachBefore.data(),
                                                           row.endBefore.data(),
                                                           reach.data(),
                                                           end.data(),
                                                           endless,
                                                           maxRun};
                        const int lit =
                            k.light(tables, row.cells.data(), count, carries, got.data());
                        const std::string where = describe(p) + ", " + kernelName(k.kernel) + ", " +
                                                  std::to_string(k.bits) + " bits, " +
                                                  std::to_string(count) + " cells, runs up to " +
                                                  std::to_string(maxRun);
                        ASSERT_EQ(lit, count / 8 * 8) << where;
                        // The scalar run kernel on each run, from the line's step and reach.
                        std::vector<std::uint32_t> want(got.size(), tables.byHits[0]);
                        for (int b = 0; b < lit;) {
                            int c = b + 1;
                            while (c < count && row.distance[static_cast<std::size_t>(c)] > 0)
                                ++c;
                            const std::int32_t lineEntry = row.entry[static_cast<std::size_t>(b)];
                            const std::uint8_t* cell =
                                row.cells.data() + static_cast<std::ptrdiff_t>(b) * (k.bits / 8);
                            const int first = b - lineEntry;
                            const std::int32_t before =
                                row.reachBefore[static_cast<std::size_t>(b)] - lineEntry;
                            const kernels::RunEnd e =
                                k.bits == 16
                                    ? kernels::lightRunScalar16(tables, cell, 2, c - b,
                                                                want.data() + b, first, before)
                                    : kernels::lightRunScalar(tables, cell, 1, c - b,
                                                              want.data() + b, first, before);
                            if (e.passed == c - b && e.reach < tables.rays && c <= lit) {
                                EXPECT_EQ(reach[static_cast<std::size_t>(c - 1)],
                                          e.reach + lineEntry)
                                    << where << ", run at " << b;
                            }
                            b = c;
                        }
                        for (int i = 0; i < lit; ++i)
                            ASSERT_EQ(got[static_cast<std::size_t>(i)],
                                      want[static_cast<std::size_t>(i)])
                                << where << ", cell " << i;
                    }
        }
}

// The AVX2 cell kernels for a row held in the map's order against the light, which read cell i
// at cellsEnd[-1 - i] and write it at outEnd[-1 - i], against the same kernel on the row turned
// round: the same words in the map's order, the same carries, nothing written before the row or
// after it, and nothing read before it (the turned row is held with no slack in front).
TEST(CellKernels, TurnedFormsWriteTheForwardWordsInTheMapsOrder) {
#if defined(__SSE2__)
    const std::vector<RowKernel> supported = supportedKernels();
    if (std::find(supported.begin(), supported.end(), RowKernel::Avx2) == supported.end())
        GTEST_SKIP() << "this processor has no AVX2";
    struct Pair {
        int bits;
        CellKernel forward, turned;
    };
    const Pair pairs[] = {{8, kernels::lightCellsAvx2, kernels::lightCellsTurnedAvx2},
                          {16, kernels::lightCells16Avx2, kernels::lightCells16TurnedAvx2}};
    SplitMix rng(191);
    const std::uint32_t guard = 0xDEADBEEF;
    for (const Pair& k : pairs)
        for (const LightingParams& p : {params(127, 45, 400, 40), params(200, 10, 10000, 100)}) {
            const kernels::RowTables tables = makeRowTables(derive(p, 1.25));
            for (int count : {0, 1, 7, 8, 9, 16, 17, 31, 40, 1000, 4097})
                for (int maxRun : {1, 2, 9}) {
                    const Row row = randomRow(rng, count, k.bits, maxRun, tables, false);
                    const auto n = row.distance.size();
                    std::vector<std::int32_t> reach(n), end(n), turnedReach(n), turnedEnd(n);
                    std::vector<std::uint32_t> forward(n);
                    std::vector<std::uint32_t> turned(static_cast<std::size_t>(count) + 2, guard);
                    const auto carriesInto = [&](std::vector<std::int32_t>& r,
                                                 std::vector<std::int32_t>& e) {
                        return kernels::CellCarries{row.distance.data(),
                                                    row.reachBefore.data(),
                                                    row.endBefore.data(),
                                                    r.data(),
                                                    e.data(),
                                                    false,
                                                    maxRun};
                    };
                    const int lit = k.forward(tables, row.cells.data(), count,
                                              carriesInto(reach, end), forward.data());
                    const auto rowBytes = static_cast<std::size_t>(count) * (k.bits / 8);
                    std::vector<std::uint8_t> mapOrder(rowBytes);
                    for (std::size_t b = 0; b < rowBytes; b += k.bits / 8)
                        std::memcpy(mapOrder.data() + rowBytes - b - k.bits / 8,
                                    row.cells.data() + b, k.bits / 8);
                    const int litTurned =
                        k.turned(tables, mapOrder.data() + rowBytes, count,
                                 carriesInto(turnedReach, turnedEnd), turned.data() + 1 + count);
                    const std::string where = std::to_string(k.bits) + " bits, " +
                                              std::to_string(count) + " cells, runs up to " +
                                              std::to_string(maxRun);
                    ASSERT_EQ(litTurned, lit) << where;
                    for (int i = 0; i < lit; ++i) {
                        const auto at = static_cast<std::size_t>(i);
                        ASSERT_EQ(turned[static_cast<std::size_t>(count - i)], forward[at])
                            << where << ", cell " << i;
                        ASSERT_EQ(turnedReach[at], reach[at]) << where << ", cell " << i;
                        ASSERT_EQ(turnedEnd[at], end[at]) << where << ", cell " << i;
                    }
                    EXPECT_EQ(turned.front(), guard) << where;
                    EXPECT_EQ(turned.back(), guard) << where;
                    for (int i = 1; i <= count - lit; ++i)
                        EXPECT_EQ(turned[static_cast<std::size_t>(i)], guard) << where;
                }
        }
#else
    GTEST_SKIP() << "built without x86 vectors";
#endif
}

using AcrossKernel = int (*)(const kernels::RowTables&, const std::uint8_t*, int, std::int32_t,
                             std::int32_t*, const std::int32_t*, std::uint32_t*);

// Falling forms light the row's last cells, from its end down.
struct AcrossForm {
    NamedKernel<AcrossKernel> named;
    bool falling;
};

std::vector<AcrossForm> acrossKernels() {
    std::vector<AcrossForm> found;
#if defined(__SSE2__)
    for (const auto& k :
         vectorForms<AcrossKernel>(kernels::lightAcrossSse2, kernels::lightAcross16Sse2,
                                   kernels::lightAcrossAvx2, kernels::lightAcross16Avx2)) {
        found.push_back({k, false});
        if (k.kernel == RowKernel::Avx2)
            found.push_back({{k.kernel, k.bits,
                              k.bits == 16 ? kernels::lightAcross16FallingAvx2
                                           : kernels::lightAcrossFallingAvx2},
                             true});
    }
#endif
    return found;
}

// Cells that each lie on their own line down the map, against the scalar form of one cell: reach'
// = max(reach, t + u), hits = min(reach', end) - min(reach, end). Lines that entered long ago or
// on this row, with their reach far behind, just behind or at the rays' end; cells that start at
// an odd address. The cells a kernel leaves to its caller keep their reach.
TEST(AcrossKernels, MatchTheScalarFormCellByCell) {
    SplitMix rng(211);
    const LightingParams sets[] = {params(127, 45, 400, 40), params(30, 80, 20, 255),
                                   params(200, 10, 10000, 100)};
    const int counts[] = {0, 1, 7, 8, 9, 15, 16, 17, 23, 31, 33, 40, 1000, 4097};
    for (const auto& [k, falling] : acrossKernels())
        for (const LightingParams& p : sets) {
            const kernels::RowTables tables = makeRowTables(derive(p, 1.25));
            for (int count : counts) {
                const auto n = static_cast<std::size_t>(count);
                const int bytes = k.bits / 8;
                std::vector<std::uint8_t> held(n * static_cast<std::size_t>(bytes) + 1);
                for (auto& b : held)
                    b = static_cast<std::uint8_t>(rng.below(256));
                const std::uint8_t* cells = held.data() + 1;
                const std::int32_t t = rng.below(3) == 0 ? 0 : 1 + rng.below(5000);
                std::vector<std::int32_t> reach(n), end(n);
                for (std::size_t i = 0; i < n; ++i) {
                    const std::int32_t entered = t == 0 ? 0 : rng.below(t + 1);
                    end[i] = entered + tables.rays;
                    const int kind = rng.below(3);
                    reach[i] = kind == 0   ? entered
                               : kind == 1 ? std::max(entered, end[i] - rng.below(4))
                                           : entered + rng.below(t - entered + 40);
                }
                const std::vector<std::int32_t> reachBefore = reach;
                std::vector<std::int32_t> wantReach = reach;
                std::vector<std::uint32_t> want(n), got(n);
                for (std::size_t i = 0; i < n; ++i) {
                    std::int32_t u;
                    if (k.bits == 16) {
                        std::uint16_t sample;
                        std::memcpy(&sample, cells + 2 * i, sizeof sample);
                        u = static_cast<std::int32_t>((sample * tables.wide.multiplier) >>
                                                      tables.wide.shift) +
                            1;
                    } else {
                        u = tables.raysUpTo[cells[i]];
                    }
                    const std::int32_t before = wantReach[i];
                    wantReach[i] = std::max(before, t + u);
                    const std::int32_t hits =
                        std::min(wantReach[i], end[i]) - std::min(before, end[i]);
                    want[i] = tables.byHits[std::min(hits, kernels::saturatingHits)];
                }
                const int lit =
                    k.light(tables, cells, count, t, reach.data(), end.data(), got.data());
                const std::string where = describe(p) + ", " + kernelName(k.kernel) + ", " +
                                          std::to_string(k.bits) + " bits, " +
                                          std::to_string(count) + " cells, row " +
                                          std::to_string(t) + (falling ? ", from the end" : "");
                ASSERT_EQ(lit, count / 8 * 8) << where;
                const int litFrom = falling ? count - lit : 0;
                for (int i = 0; i < count; ++i) {
                    const auto at = static_cast<std::size_t>(i);
                    if (i < litFrom || i >= litFrom + lit) {
                        ASSERT_EQ(reach[at], reachBefore[at]) << where << ", cell " << i << " left";
                        continue;
                    }
                    ASSERT_EQ(got[at], want[at]) << where << ", cell " << i;
                    ASSERT_EQ(reach[at], wantReach[at]) << where << ", cell " << i;
                }
            }
        }
}

// The two-row AVX2 kernel for rows from the east, which reads both rows from their ends in the
// map's order and writes them turned, against the scalar row kernel on each row turned round:
// the same words for the columns it lit, a carry from which the scalar kernel lights the rest
// of the row as it would have, nothing written beyond the columns it reports and nothing read
// before a row (the rows are held with no slack in front). Widths around the chunks of eight;
// random rows, on which few rays run out within a chunk or two, and level ones, which keep
// their rays longest.
TEST(TurnedPairKernels, MatchTheScalarRowOnEachRowTurnedRound) {
#if defined(__SSE2__)
    const std::vector<RowKernel> supported = supportedKernels();
    if (std::find(supported.begin(), supported.end(), RowKernel::Avx2) == supported.end())
        GTEST_SKIP() << "this processor has no AVX2";
    using PairKernel =
        kernels::PairChunks (*)(const kernels::RowTables&, const std::uint8_t*, const std::uint8_t*,
                                int, std::uint32_t*, std::uint32_t*);
    const std::pair<int, PairKernel> forms[] = {{8, kernels::lightRowPairTurnedAvx2},
                                                {16, kernels::lightRowPair16TurnedAvx2}};
    const LightingParams sets[] = {params(127, 45, 400, 40), params(30, 80, 20, 255),
                                   params(200, 10, 10000, 100)};
    const std::uint32_t guard = 0xDEADBEEF;
    SplitMix rng(223);
    for (const auto& [bits, pair] : forms)
        for (const LightingParams& p : sets) {
            const kernels::RowTables tables = makeRowTables(derive(p, 1.0));
            const int bytes = bits / 8;
            for (int count : {0, 1, 7, 8, 9, 15, 16, 17, 31, 33, 64, 1000, 4097})
                for (bool level : {false, true}) {
                    const auto rowBytes =
                        static_cast<std::size_t>(count) * static_cast<std::size_t>(bytes);
                    std::vector<std::uint8_t> rows[2] = {std::vector<std::uint8_t>(rowBytes),
                                                         std::vector<std::uint8_t>(rowBytes)};
                    for (auto& row : rows)
                        for (auto& b : row)
                            b = level ? 0x40 : static_cast<std::uint8_t>(rng.below(256));
                    std::vector<std::uint32_t> out[2] = {
                        std::vector<std::uint32_t>(static_cast<std::size_t>(count) + 2, guard),
                        std::vector<std::uint32_t>(static_cast<std::size_t>(count) + 2, guard)};
                    const kernels::PairChunks done =
                        pair(tables, rows[0].data() + rowBytes, rows[1].data() + rowBytes, count,
                             out[0].data() + 1 + count, out[1].data() + 1 + count);
                    const std::string where = describe(p) + ", " + std::to_string(bits) +
                                              " bits, " + std::to_string(count) +
                                              (level ? " level" : " random") + " cells";
                    ASSERT_EQ(done.columns % 8, 0) << where;
                    ASSERT_LE(done.columns, count) << where;
                    for (int r = 0; r < 2; ++r) {
                        std::vector<std::uint8_t> turned(rowBytes);
                        for (std::size_t b = 0; b < rowBytes; b += static_cast<std::size_t>(bytes))
                            std::memcpy(turned.data() + rowBytes - b - bytes, rows[r].data() + b,
                                        static_cast<std::size_t>(bytes));
                        const auto scalar =
                            bits == 16 ? kernels::lightRowScalar16 : kernels::lightRowScalar;
                        std::vector<std::uint32_t> want(static_cast<std::size_t>(count));
                        const int lit =
                            scalar(tables, turned.data(), bytes, count, want.data(), 0, 0);
                        ASSERT_LE(done.columns, lit) << where << ", row " << r;
                        for (int i = 0; i < done.columns; ++i)
                            ASSERT_EQ(out[r][static_cast<std::size_t>(count - i)],
                                      want[static_cast<std::size_t>(i)])
                                << where << ", row " << r << ", cell " << i;
                        EXPECT_EQ(out[r].front(), guard) << where << ", row " << r;
                        EXPECT_EQ(out[r].back(), guard) << where << ", row " << r;
                        for (int i = 1; i <= count - done.columns; ++i)
                            ASSERT_EQ(out[r][static_cast<std::size_t>(i)], guard)
                                << where << ", row " << r << ", written at " << i;
                        // The scalar kernel goes on from the reported carry.
                        std::vector<std::uint32_t> rest(static_cast<std::size_t>(count));
                        const std::int32_t carry = r == 0 ? done.firstLit : done.secondLit;
                        EXPECT_EQ(scalar(tables, turned.data(), bytes, count, rest.data(),
                                         done.columns, carry),
                                  lit)
                            << where << ", row " << r;
                        for (int i = done.columns; i < lit; ++i)
                            ASSERT_EQ(rest[static_cast<std::size_t>(i)],
                                      want[static_cast<std::size_t>(i)])
                                << where << ", row " << r << ", cell " << i << " after the chunks";
                    }
                }
        }
#else
    GTEST_SKIP() << "built without x86 vectors";
#endif
}

// The rows that run against the light are turned with the AVX2 registers where the processor
// has them: every element width, lengths around the register's, buffers off its alignment.
TEST(RowReversal, TurnsEveryElementWidthAndLength) {
#if defined(__SSE2__)
    const std::vector<RowKernel> supported = supportedKernels();
    if (std::find(supported.begin(), supported.end(), RowKernel::Avx2) == supported.end())
        GTEST_SKIP() << "this processor has no AVX2";
    SplitMix rng(173);
    for (int bytes : {1, 2, 4, 8})
        for (int n = 0; n <= 80; n += n < 40 ? 1 : 40) {
            for (int length : {n, n + 1000}) {
                const auto size =
                    static_cast<std::size_t>(length) * static_cast<std::size_t>(bytes);
                std::vector<std::uint8_t> from(size + 3), to(size + 5, 0xAB);
                for (auto& b : from)
                    b = static_cast<std::uint8_t>(rng.below(256));
                kernels::reverseAvx2(from.data() + 3, length, bytes, to.data() + 1);
                for (int i = 0; i < length; ++i)
                    for (int b = 0; b < bytes; ++b)
                        ASSERT_EQ(to[1 + static_cast<std::size_t>(i * bytes + b)],
                                  from[3 + static_cast<std::size_t>((length - 1 - i) * bytes + b)])
                            << bytes << "-byte elements, " << length << " of them, element " << i;
                EXPECT_EQ(to[0], 0xAB);
                for (std::size_t after = 1 + size; after < to.size(); ++after)
                    EXPECT_EQ(to[after], 0xAB) << "written beyond the end, " << length;
            }
        }
#else
    GTEST_SKIP() << "built without x86 vectors";
#endif
}

// Models in metres with a ceiling that few or many rays reach, and without one, on heights
// around a base of 100.
std::vector<MetricParams> metricModels() {
    struct Model {
        double cell, altitude;
        std::optional<double> rayHmax;
    };
    std::vector<MetricParams> found;
    for (const Model& m : {Model{1, 45, 40.0}, Model{3, 20, std::nullopt}, Model{0.5, 70, 3.0}}) {
        MetricParams p;
        p.cellSize = m.cell;
        p.altitude = m.altitude;
        p.base = 100;
        p.rayHmax = m.rayHmax;
        found.push_back(p);
    }
    return found;
}

// Metres: every kernel's cell form against lightColumns on each run from its line's carry, the
// previous row's state of a line turned into the carry it stands for. Lines that have not begun,
// that began just before the run, or long ago with their reach near the rays' end or far behind.
TEST(MetricCellKernels, MatchLightColumnsRunByRun) {
    SplitMix rng(131);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    for (RowKernel kernel : metricKernels())
        for (const MetricParams& p : metricModels()) {
            const MetricPlan plan(p, kernel);
            const std::int64_t rays =
                plan.ceilingUnits() ? *plan.ceilingUnits() / plan.unitsPerDescent() : 1000;
            for (int count : {3, 4, 5, 8, 13, 33})
                for (int maxRun : {1, 2, 3, 7}) {
                    const auto n = static_cast<std::size_t>(count);
                    std::vector<double> heights(n);
                    for (double& h : heights)
                        h = rng.below(8) == 0 ? nan : 90 + rng.below(3000) / 10.0;
                    std::vector<std::int32_t> distance(n);
                    std::vector<kernels::CellLine> before(n + 1, kernels::lineBefore);
                    for (int b = 0; b < count;) {
                        const int length = 1 + rng.below(maxRun);
                        for (int i = b; i < std::min(count, b + length); ++i)
                            distance[static_cast<std::size_t>(i)] = i - b;
                        if (b > 0 && rng.below(4) != 0) {
                            const std::int64_t first = b - 1 - rng.below(b);
                            const std::int64_t lag =
                                rng.below(3) == 0 ? rays - rng.below(3) : rng.below(200) - 100;
                            before[static_cast<std::size_t>(b)] = {
                                static_cast<std::int32_t>(first + lag),
                                static_cast<std::int32_t>(first)};
                        }
                        b += length;
                    }
                    std::vector<kernels::CellLine> after(n + 1);
                    std::vector<std::uint32_t> light(n);
                    std::vector<std::int32_t> hits(n);
                    std::vector<std::uint8_t> lit(n);
                    // The bound on the runs picks the kernel's form: no scan, one step, all.
                    plan.lightCells(heights, distance.data(), before.data(), after.data() + 1,
                                    {light, hits, lit}, maxRun);

                    std::vector<std::uint32_t> wantLight(n);
                    std::vector<std::int32_t> wantHits(n);
                    std::vector<std::uint8_t> wantLit(n);
                    const std::string where = std::string(kernelName(kernel)) + ", cell " +
                                              std::to_string(p.cellSize) + ", " +
                                              std::to_string(count) + " cells, runs up to " +
                                              std::to_string(maxRun);
                    for (int b = 0; b < count;) {
                        int c = b + 1;
                        while (c < count && distance[static_cast<std::size_t>(c)] > 0)
                            ++c;
                        const kernels::CellLine line = before[static_cast<std::size_t>(b)];
                        RowCarry carry;
                        if (line.first != kernels::noFirst)
                            carry = {true, std::max(line.first, line.reach) - line.first,
                                     b - line.first};
                        const auto from = static_cast<std::size_t>(b);
                        const auto cells = static_cast<std::size_t>(c - b);
                        const RowCarry end =
                            plan.lightColumns(std::span(heights).subspan(from, cells), carry,
                                              {std::span(wantLight).subspan(from, cells),
                                               std::span(wantHits).subspan(from, cells),
                                               std::span(wantLit).subspan(from, cells)});
                        // The state after the run's last cell is the carry it stands for.
                        const kernels::CellLine got = after[static_cast<std::size_t>(c)];
                        EXPECT_EQ(got.first != kernels::noFirst, end.started) << where;
                        if (end.started) {
                            EXPECT_EQ(std::max(got.first, got.reach) - got.first, end.reach)
                                << where << ", run at " << b;
                            EXPECT_EQ(c - got.first, end.columns) << where << ", run at " << b;
                        }
                        b = c;
                    }
                    EXPECT_EQ(light, wantLight) << where;
                    EXPECT_EQ(hits, wantHits) << where;
                    EXPECT_EQ(lit, wantLit) << where;

                    // The same row held against the light: read from its end, written there too.
                    const std::vector<double> turned(heights.rbegin(), heights.rend());
                    std::vector<kernels::CellLine> turnedAfter(n + 1);
                    std::vector<std::uint32_t> turnedLight(n);
                    std::vector<std::int32_t> turnedHits(n);
                    std::vector<std::uint8_t> turnedLit(n);
                    plan.lightCells(turned, distance.data(), before.data(), turnedAfter.data() + 1,
                                    {turnedLight, turnedHits, turnedLit}, maxRun, true);
                    EXPECT_EQ(turnedAfter, after) << where << ", turned";
                    std::reverse(turnedLight.begin(), turnedLight.end());
                    std::reverse(turnedHits.begin(), turnedHits.end());
                    std::reverse(turnedLit.begin(), turnedLit.end());
                    EXPECT_EQ(turnedLight, wantLight) << where << ", turned";
                    EXPECT_EQ(turnedHits, wantHits) << where << ", turned";
                    EXPECT_EQ(turnedLit, wantLit) << where << ", turned";
                }
        }
}

// Metres down the map: every kernel's form of cells that each go on from their own line's carry,
// against the scalar form. Lines not begun, begun on this row, or long ago with their reach
// behind, near or beyond the rays' end; NoData cells on each kind; cells and carries that start
// off the vectors' alignment.
TEST(MetricLineKernels, MatchTheScalarFormCellByCell) {
    SplitMix rng(151);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const int counts[] = {0, 1, 3, 4, 5, 7, 8, 9, 13, 16, 31, 33, 40, 1000, 4097};
    for (const MetricParams& p : metricModels()) {
        const MetricPlan scalar(p, RowKernel::Scalar);
        const std::int64_t rays =
            scalar.ceilingUnits() ? *scalar.ceilingUnits() / scalar.unitsPerDescent() : 1000;
        for (RowKernel kernel : metricKernels())
            for (int count : counts) {
                const auto n = static_cast<std::size_t>(count);
                std::vector<double> heights(n + 1);
                for (double& h : heights)
                    h = rng.below(6) == 0 ? nan : 90 + rng.below(3000) / 10.0;
                std::vector<RowCarry> carries(n + 1);
                for (RowCarry& c : carries) {
                    const int kind = rng.below(4);
                    if (kind == 0)
                        continue;
                    c.started = true;
                    c.columns = kind == 1 ? 0 : rng.below(5000);
                    c.reach = kind == 3 ? std::max<std::int64_t>(0, rays - rng.below(3))
                                        : std::min<std::int64_t>(c.columns, rng.below(5000));
                }
                std::vector<RowCarry> want(carries.begin() + 1, carries.end());
                std::vector<std::uint32_t> wantLight(n), light(n);
                std::vector<std::int32_t> wantHits(n), hits(n);
                std::vector<std::uint8_t> wantLit(n), lit(n);
                const std::span cells = std::span(heights).subspan(1);
                scalar.lightAcross(cells, want, {wantLight, wantHits, wantLit});
                const MetricPlan plan(p, kernel);
                plan.lightAcross(cells, std::span(carries).subspan(1), {light, hits, lit});
                const std::string where = std::string(kernelName(kernel)) + ", cell " +
                                          std::to_string(p.cellSize) + ", " +
                                          std::to_string(count) + " cells";
                for (std::size_t i = 0; i < n; ++i) {
                    ASSERT_EQ(carries[i + 1], want[i]) << where << ", cell " << i;
                    ASSERT_EQ(hits[i], wantHits[i]) << where << ", cell " << i;
                    ASSERT_EQ(light[i], wantLight[i]) << where << ", cell " << i;
                    ASSERT_EQ(lit[i], wantLit[i]) << where << ", cell " << i;
                }
            }
    }
}

// Metres down the map with the lines' states held in their steps: a few rows of cells, each
// cell's column its own line, which enters on a row of its own (its state reset there) and runs
// down from it; every kernel's lighting, row after row, gives for each line what lightColumns
// gives on that line's cells from its entry. Steps counted from 0 and from just below 2^30, the
// last ones a line may take; NoData cells, lines entering on the last row, widths off the
// vectors' groups.
TEST(MetricStepKernels, MatchLightColumnsLineByLine) {
    SplitMix rng(171);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    constexpr int rows = 23;
    for (RowKernel kernel : metricKernels())
        for (const MetricParams& p : metricModels())
            for (std::int32_t origin : {0, 5, kernels::noFirst - rows})
                for (int count : {1, 4, 7, 13}) {
                    const MetricPlan plan(p, kernel);
                    const auto n = static_cast<std::size_t>(count);
                    std::vector<std::vector<double>> map(rows, std::vector<double>(n));
                    for (auto& row : map)
                        for (double& h : row)
                            h = rng.below(7) == 0 ? nan : 90 + rng.below(3000) / 10.0;
                    std::vector<int> entry(n);
                    for (int& e : entry)
                        e = rng.below(3) == 0 ? rows - 1 : rng.below(rows / 2);
                    std::vector<kernels::CellLine> lines(n, kernels::lineBefore);
                    std::vector<std::vector<std::int32_t>> hits(rows, std::vector<std::int32_t>(n));
                    std::vector<std::vector<std::uint32_t>> light(rows,
                                                                  std::vector<std::uint32_t>(n));
                    for (int t = 0; t < rows; ++t) {
                        for (std::size_t i = 0; i < n; ++i)
                            if (entry[i] == t)
                                lines[i] = kernels::lineBefore;
                        plan.lightSteps(map[static_cast<std::size_t>(t)], origin + t, lines,
                                        {light[static_cast<std::size_t>(t)],
                                         hits[static_cast<std::size_t>(t)],
                                         {}});
                    }
                    const std::string where = std::string(kernelName(kernel)) + ", cell " +
                                              std::to_string(p.cellSize) + ", steps from " +
                                              std::to_string(origin) + ", " +
                                              std::to_string(count) + " lines";
                    for (std::size_t i = 0; i < n; ++i) {
                        std::vector<double> column;
                        for (int t = entry[i]; t < rows; ++t)
                            column.push_back(map[static_cast<std::size_t>(t)][i]);
                        std::vector<std::uint32_t> wantLight(column.size());
                        std::vector<std::int32_t> wantHits(column.size());
                        const RowCarry end =
                            plan.lightColumns(column, RowCarry{}, {wantLight, wantHits, {}});
                        for (std::size_t k = 0; k < column.size(); ++k) {
                            const auto t = static_cast<std::size_t>(entry[i]) + k;
                            ASSERT_EQ(hits[t][i], wantHits[k])
                                << where << ", line " << i << ", step " << k;
                            ASSERT_EQ(light[t][i], wantLight[k])
                                << where << ", line " << i << ", step " << k;
                        }
                        const kernels::CellLine line = lines[i];
                        ASSERT_EQ(line.first != kernels::noFirst, end.started) << where;
                        if (end.started) {
                            EXPECT_EQ(std::max(line.first, line.reach) - line.first, end.reach)
                                << where << ", line " << i;
                            EXPECT_EQ(origin + rows - line.first, end.columns)
                                << where << ", line " << i;
                        }
                    }
                }
    // Past the last step a line may take, and a height beyond the range in any lane.
    const MetricPlan plan(metricModels().front());
    std::vector<kernels::CellLine> one(1, kernels::lineBefore);
    std::vector<std::int32_t> out(9);
    for (std::int32_t step : {kernels::noFirst, -1})
        EXPECT_THROW(plan.lightSteps(std::vector<double>{100.0}, step, one,
                                     {{}, std::span(out).first(1), {}}),
                     LightingError)
            << step;
    for (RowKernel kernel : metricKernels())
        for (std::size_t at : {0u, 3u, 5u, 8u}) {
            std::vector<double> heights(9, 100.0);
            heights[at] = std::numeric_limits<double>::infinity();
            std::vector<kernels::CellLine> lines(9, kernels::lineBefore);
            EXPECT_THROW(MetricPlan(metricModels().front(), kernel)
                             .lightSteps(heights, 3, lines, {{}, out, {}}),
                         LightingError)
                << kernelName(kernel) << ", at " << at;
        }
}

TEST(MetricCellKernels, RefuseAHeightBeyondTheRangeInAnyLane) {
    MetricParams p;
    p.base = 0;
    for (RowKernel kernel : metricKernels())
        for (double bad : {std::numeric_limits<double>::infinity(), 1e30, -1e30})
            for (std::size_t at : {0u, 3u, 5u, 8u}) {
                const MetricPlan plan(p, kernel);
                std::vector<double> heights(9, 10.0);
                heights[at] = bad;
                const std::vector<std::int32_t> distance(9, 0);
                const std::vector<kernels::CellLine> before(10, kernels::lineBefore);
                std::vector<kernels::CellLine> after(10);
                std::vector<std::int32_t> hits(9);
                EXPECT_THROW(plan.lightCells(heights, distance.data(), before.data(),
                                             after.data() + 1, {{}, hits, {}}),
                             LightingError)
                    << kernelName(kernel) << ", " << bad << " at " << at;
                std::vector<RowCarry> lines(9);
                EXPECT_THROW(plan.lightAcross(heights, lines, {{}, hits, {}}), LightingError)
                    << kernelName(kernel) << ", down the map, " << bad << " at " << at;
            }
}

} // namespace
} // namespace raylight::lightingtest
