#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <limits>
#include <optional>
#include <span>

namespace raylight::geo {

// Which cells a band leaves without a height: its NaNs, or those equal to one value (NaN when
// no cell can equal it).
struct NoDataRule {
    bool nan = false;
    double value = std::numeric_limits<double>::quiet_NaN();
};

// The extremes of the heights scanned so far, NoData left out.
struct Extremes {
    double min = std::numeric_limits<double>::infinity();
    double max = -std::numeric_limits<double>::infinity();
    bool any = false;

    void add(const Extremes& other) {
        if (!other.any)
            return;
        min = any ? std::min(min, other.min) : other.min;
        max = any ? std::max(max, other.max) : other.max;
        any = true;
    }
};

// The cells' type's own form of the rule's value: NaN when no cell can equal it.
template <typename Height> Height noDataAs(const NoDataRule& rule) {
    constexpr Height nan = std::numeric_limits<Height>::quiet_NaN();
    const bool fits =
        std::isinf(rule.value) || std::fabs(rule.value) <= std::numeric_limits<Height>::max();
    if (rule.nan || !fits)
        return nan;
    const auto held = static_cast<Height>(rule.value);
    return static_cast<double>(held) == rule.value ? held : nan;
}

// Adds the heights of `cells` to `extremes`, NoData left out; false when a cell is NaN or
// infinite without being NoData (`extremes` then says nothing). The work is done in independent
// lanes, without branches, so that the compiler vectorises it: it runs over every cell of a
// map, twice.
template <typename Height>
bool scanCells(std::span<const Height> cells, const NoDataRule& rule, Extremes& extremes) {
    constexpr std::size_t lanes = 16;
    constexpr Height inf = std::numeric_limits<Height>::infinity();
    const Height noData = noDataAs<Height>(rule);
    std::array<Height, lanes> low;
    std::array<Height, lanes> high;
    std::array<unsigned, lanes> bad{};
    low.fill(inf);
    high.fill(-inf);
    // Non-short-circuit operators and selects only: no branch in the lanes.
    const auto take = [&](std::size_t j, Height h, bool none) {
        // h - h is 0 for a finite h, NaN for NaN and for infinities.
        bad[j] |= unsigned(!none) & unsigned(!(h - h == 0));
        const Height down = none ? inf : h;
        const Height up = none ? -inf : h;
        low[j] = down < low[j] ? down : low[j];
        high[j] = up > high[j] ? up : high[j];
    };
    const auto all = [&](auto isNoData) {
        const Height* at = cells.data();
        const std::size_t whole = cells.size() - cells.size() % lanes;
        for (std::size_t i = 0; i < whole; i += lanes)
            for (std::size_t j = 0; j < lanes; ++j)
                take(j, at[i + j], isNoData(at[i + j]));
        for (std::size_t i = whole; i < cells.size(); ++i)
            take(i - whole, at[i], isNoData(at[i]));
    };
    if (rule.nan)
        all([](Height h) { return h != h; });
    else
        all([noData](Height h) { return h == noData; });
    unsigned faulty = 0;
    for (const unsigned lane : bad)
        faulty |= lane;
    if (faulty != 0)
        return false;
    for (std::size_t j = 0; j < lanes; ++j) {
        // Every height is finite here: a lane still at infinity saw none.
        if (low[j] == inf)
            continue;
        extremes.add({double(low[j]), double(high[j]), true});
    }
    return true;
}

// NoData by value becomes NaN, which the engine takes as a cell without a height.
template <typename Height> void markNoData(std::span<Height> cells, const NoDataRule& rule) {
    const Height noData = noDataAs<Height>(rule);
    if (rule.nan || std::isnan(noData))
        return;
    constexpr Height nan = std::numeric_limits<Height>::quiet_NaN();
    for (Height& h : cells)
        h = h == noData ? nan : h;
}

// The first cell of `cells` that is NaN or infinite without being NoData, if any.
template <typename Height>
std::optional<std::size_t> firstFault(std::span<const Height> cells, const NoDataRule& rule) {
    for (std::size_t i = 0; i < cells.size(); ++i) {
        const Height h = cells[i];
        const bool none = rule.nan ? std::isnan(h) : h == noDataAs<Height>(rule);
        if (!none && !std::isfinite(h))
            return i;
    }
    return std::nullopt;
}

} // namespace raylight::geo
