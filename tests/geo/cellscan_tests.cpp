/*
 * Holds the cell scanner to a deliberately simple model, for float and for double cells. A table
 * of cases is laid over rows of several lengths, and each row goes through both plainScan and
 * scanCells, which must agree on faults and extremes. Clean rows then go on to markNoData, faulty
 * ones to firstFault. Two smaller tests cover the joining of extremes and NoData values that float
 * cannot represent.
 */
#include "geo/cellscan.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <vector>

namespace raylight::geo {
namespace {

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

// The scan cell by cell, as plainly as it can be said.
struct Plain {
    // Empty until a finite height that is not NoData has been seen, which tells a row without
    // heights from one whose extreme is 0.
    std::optional<double> min;
    std::optional<double> max;
    bool fault = false;
};
// NoData is skipped before the finiteness test, so a NaN or an infinity that the rule names is no
// fault. NaN needs its own branch because it equals nothing, itself included. With +inf as NoData,
// a +inf cell is passed over while a -inf cell sets the fault.
Plain plainScan(const std::vector<double>& cells, const NoDataRule& rule) {
    Plain out;
    for (const double h : cells) {
        if (rule.nan ? std::isnan(h) : h == rule.value)
            continue;
        if (!std::isfinite(h)) {
            out.fault = true;
            continue;
        }
        out.min = std::min(out.min.value_or(h), h);
        out.max = std::max(out.max.value_or(h), h);
    }
    return out;
}

// Lengths around the lanes' width, with the extremes, NoData and faults in the first lane, the
// last full lane and the tail that fills no lane.
template <typename Height> void expectScanLikePlain() {
    struct Case {
        const char* name;
        NoDataRule rule;
        // A cell at or past the row's end is left out, so one case can be clean at one length and
        // faulty at another: "NaN without NoData" sets cell 17, which is missing from 17 cells and
        // present in 31.
        std::vector<std::pair<std::size_t, double>> set; // cell, value
    };
    const std::vector<Case> cases = {
        {"none", {}, {}},
        {"low in the tail, high in lane 0", {}, {{0, 900}, {32, -40}}},
        {"value NoData beyond the extremes", {false, -9999}, {{3, -9999}, {31, -9999}, {32, 7}}},
        {"NaN NoData", {true, nan}, {{0, nan}, {15, nan}, {16, 5000}, {32, nan}}},
        {"-inf NoData", {false, -inf}, {{1, -inf}, {32, -inf}, {2, -3}}},
        {"every cell NoData", {false, 50}, {}},
        {"NaN without NoData", {}, {{17, nan}}},
        {"NaN beside a NoData value", {false, -9999}, {{4, -9999}, {32, nan}}},
        {"infinity in the tail", {true, nan}, {{5, nan}, {32, inf}}},
        {"-inf when NoData is +inf", {false, inf}, {{0, inf}, {31, -inf}}},
    };
    for (const std::size_t size : {0, 1, 15, 16, 17, 31, 32, 33, 47}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(size) + " cells");
            std::vector<double> cells(size);
            // The filler runs from 0.5 to 6.5. These values and the finite ones in the table are
            // exact in float too, so the extremes found in double can be compared for equality.
            for (std::size_t i = 0; i < size; ++i)
                cells[i] = std::string(c.name) == "every cell NoData" ? 50 : double(i % 7) + 0.5;
            for (const auto& [at, value] : c.set)
                if (at < size)
                    cells[at] = value;
            const Plain expected = plainScan(cells, c.rule);
            const std::vector<Height> typed(cells.begin(), cells.end());
            Extremes seen;
            const bool clean = scanCells<Height>(typed, c.rule, seen);
            EXPECT_EQ(clean, !expected.fault);
            if (!clean) {
                // Extremes are not compared once a row has a fault; what counts is that firstFault
                // points at a cell that is not finite.
                const std::optional<std::size_t> first = firstFault<Height>(typed, c.rule);
                ASSERT_TRUE(first);
                EXPECT_FALSE(std::isfinite(typed[*first]));
                continue;
            }
            EXPECT_FALSE(firstFault<Height>(typed, c.rule));
            // An assertion rather than an expectation, because the optionals are dereferenced
            // below and are empty when no height was found.
            ASSERT_EQ(seen.any, expected.min.has_value());
            if (seen.any) {
                EXPECT_EQ(seen.min, *expected.min);
                EXPECT_EQ(seen.max, *expected.max);
            }
            // Only NoData becomes NaN; every other cell stays as it was.
            std::vector<Height> marked = typed;
            markNoData<Height>(marked, c.rule);
            for (std::size_t i = 0; i < size; ++i) {
                // Judged on the double cells, which markNoData does not touch. Faulty rows have
                // left the loop by now, so the cells that are not NoData are finite and can be
                // compared with ==.
                const bool none = c.rule.nan ? std::isnan(cells[i]) : cells[i] == c.rule.value;
                if (none)
                    EXPECT_TRUE(std::isnan(marked[i])) << "cell " << i;
                else
                    EXPECT_EQ(marked[i], typed[i]) << "cell " << i;
            }
        }
    }
}

TEST(CellScan, FindsTheExtremesAndFaultsThatACellByCellLoopFinds) {
    {
        SCOPED_TRACE("float");
        expectScanLikePlain<float>();
    }
    {
        SCOPED_TRACE("double");
        expectScanLikePlain<double>();
    }
}

// Extremes of pieces add up to the extremes of the whole, a piece without heights adding
// nothing.
TEST(CellScan, ExtremesOfPiecesAddUp) {
    Extremes all;
    all.add(Extremes{});
    EXPECT_FALSE(all.any);
    all.add({3, 8, true});
    // A piece without heights must also change nothing after real ones, whatever its min and max
    // hold.
    all.add(Extremes{});
    // This piece moves only the minimum, giving -2 to 8; the next moves only the maximum, giving
    // -2 to 12.
    all.add({-2, 5, true});
    all.add({4, 12, true});
    EXPECT_TRUE(all.any);
    EXPECT_EQ(all.min, -2);
    EXPECT_EQ(all.max, 12);
}

// A NoData value that the cells' type cannot hold matches no cell of it.
TEST(CellScan, ANoDataValueBeyondTheTypeMatchesNothing) {
    const std::vector<float> cells = {1.5F, 2.5F, 3.5F};
    std::vector<float> marked = cells;
    // 0.1 has no exact float and 1e300 lies beyond float's range, two different ways of not
    // fitting.
    markNoData<float>(marked, {false, 0.1});
    EXPECT_EQ(marked, cells);
    markNoData<float>(marked, {false, 1e300});
    EXPECT_EQ(marked, cells);
    // NaN stands for a value that does not fit, as no cell compares equal to it. Infinity does fit
    // in float, and 0.1 is kept as it is for double cells.
    EXPECT_TRUE(std::isnan(noDataAs<float>({false, 0.1})));
    EXPECT_EQ(noDataAs<float>({false, -inf}), -std::numeric_limits<float>::infinity());
    EXPECT_EQ(noDataAs<double>({false, 0.1}), 0.1);
}

} // namespace
} // namespace raylight::geo
