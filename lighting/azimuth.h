#pragma once

// Light from any azimuth: the family of parallel digital lines it travels along, and a plan that
// lights a map along them while the map's rows stream in. Why the lines are fair and the result
// exact: azimuth.cpp.

#include "lighting/plan.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace raylight {

// Azimuths are held as whole units of 2^-20 degree, so that turning or mirroring one is exact.
inline constexpr std::int64_t AzimuthUnitsPerDegree = std::int64_t{1} << 20;
inline constexpr std::int64_t AzimuthUnitsPerTurn = 360 * AzimuthUnitsPerDegree;
// From the west, the left of the picture: every row is lit from its left edge.
inline constexpr double DefaultAzimuth = 270;

// The order in which a map's rows must reach an AzimuthStream.
enum class RowOrder { TopDown, BottomUp };

struct Cell {
    int column;
    int row;
    friend bool operator==(const Cell&, const Cell&) = default;
};

// The lines of one azimuth. Along the major axis (the one the light travels along faster) a line
// advances one cell per step; x' counts the steps from the edge the light enters by, y' the cells
// across it in the direction the light moves. Line l holds the cells with y' = l + offset(x'),
// so every cell lies on exactly one line and a line's y' grows by 0 or 1 per step.
class AzimuthLines {
public:
    // Degrees clockwise from north (the top row), where the light comes from: any finite value,
    // taken to the nearest unit. Throws LightingError for NaN and infinities.
    static AzimuthLines fromDegrees(double azimuth);
    // Any whole number of units, taken modulo a turn.
    explicit AzimuthLines(std::int64_t units);

    std::int64_t units() const { return units_; } // in [0, AzimuthUnitsPerTurn)
    double degrees() const;
    // Whether the major axis runs along the rows (x, the columns' index).
    bool alongRows() const { return alongRows_; }
    // +1 where the light travels toward higher indices on that axis, -1 toward lower ones.
    int majorSign() const { return majorSign_; }
    int minorSign() const { return minorSign_; }
    // The slope across the major axis, tan of the angle between the light and that axis: an
    // exact fraction in [0, 1].
    std::int64_t slopeNumerator() const { return p_; }
    static constexpr std::int64_t slopeDenominator = std::int64_t{1} << 24;
    // The ground one step crosses, in cells: sqrt(p^2 + q^2) / q, from 1 along an axis to
    // sqrt(2) along a diagonal.
    double stepLength() const;
    // The light travels up the map (from the south half): its rows must come bottom-up.
    RowOrder rowOrder() const;
    // How far a line has moved across after x' >= 0 steps: x' * p / q to the nearest whole
    // number, halves away from zero.
    std::int64_t offset(std::int64_t steps) const;

    // For a map of width x height:
    int majorLength(int width, int height) const { return alongRows_ ? width : height; }
    int minorLength(int width, int height) const { return alongRows_ ? height : width; }
    // The lines that meet the map; line l is the index minus offset(majorLength - 1).
    std::int64_t lineCount(int width, int height) const;
    // The map cell at x' = major, y' = minor.
    Cell cellAt(int major, int minor, int width, int height) const;

private:
    std::int64_t units_;
    bool alongRows_;
    int majorSign_;
    int minorSign_;
    std::int64_t p_;
};

// How the lines cross the rows of a map in the order the rows stream in, for the streams of grey
// levels and of metres alike. Row t is the t-th row taken: y' along the rows, x' down the map.
class RowCrossing {
public:
    // Throws LightingError for an empty map or one of 2^30 cells or more along a side.
    RowCrossing(const AzimuthLines& lines, int width, int height);

    bool alongRows() const { return alongRows_; }
    // A row's cells run against the light's x' (along the rows) or y' (down the map).
    bool reversed() const { return reversed_; }
    // The carries a stream holds: one per line that crosses a row.
    std::size_t lineSlots() const { return slots_; }

    // Along the rows: run j of a row holds the cells [runBegin(j), runBegin(j + 1)) of its
    // x'-ordered cells, on line y' - j, whose carry is in slot(t, j); the line enters there on
    // the first row (across the side edge) and in the first run.
    int runs() const { return static_cast<int>(runStarts_.size()) - 1; }
    int runBegin(int j) const { return runStarts_[static_cast<std::size_t>(j)]; }
    std::size_t slot(int t, int j) const { return wrap(std::int64_t{t} - j); }
    static bool enters(int t, int j) { return t == 0 || j == 0; }

    // Down the map: cell y' of row t is on line y' - offset(t), in slot (y' - offset(t)) mod
    // width, so the row's first cell is in firstSlot(t); a line enters across the side edge
    // there on the rows where the offset moves.
    std::size_t firstSlot(int t) const { return wrap(-lines_.offset(t)); }
    bool entersAcross(int t) const { return t > 0 && lines_.offset(t) != lines_.offset(t - 1); }

    // Only a line's first `rays` steps can be lit: each step stops at least the next ray, so a
    // line's later cells keep the shadow, and their carries are never read again.
    // Along the rows: the rows from which only the runs before firstDarkRun(rays) hold such
    // cells (before it, every run may), the side lines having gone that far in.
    int sideLinesDarkFrom(std::int64_t rays) const;
    int firstDarkRun(std::int64_t rays) const;
    // Down the map: row t's cells [0, litCells(t, rays)) may be lit, the rest cannot.
    int litCells(int t, std::int64_t rays) const;

private:
    std::size_t wrap(std::int64_t line) const {
        const auto ring = static_cast<std::int64_t>(slots_);
        const std::int64_t r = line % ring;
        return static_cast<std::size_t>(r < 0 ? r + ring : r);
    }

    AzimuthLines lines_;
    int width_;
    bool alongRows_;
    bool reversed_;
    std::size_t slots_;
    std::vector<int> runStarts_;
};

// The lighting parameters and one azimuth, validated and with the tables built once; the const
// members only read it, so many threads may light different maps with it at once.
class AzimuthPlan {
public:
    // Throws LightingError for parameters out of range and for widths other than 8 and 16.
    AzimuthPlan(const LightingParams& params, int bitsPerSample, const AzimuthLines& lines);
    // With one of supportedKernels(), so that tests and benchmarks can cover each.
    AzimuthPlan(const LightingParams& params, int bitsPerSample, const AzimuthLines& lines,
                RowKernel kernel);

    const AzimuthLines& lines() const { return lines_; }
    RowOrder rowOrder() const { return lines_.rowOrder(); }
    RowKernel kernel() const { return kernel_; }
    int bitsPerSample() const { return bitsPerSample_; }
    // RayStep is the descent per step along a line: per cell of ground times stepLength().
    const DerivedValues& derived() const { return derived_; }

    // The light of the light raster's area of the map, whose top-left corner it shares, read in
    // the order the plan needs; from 270 it is LightingPlan::light itself. Checks the views first.
    void light(const HeightMapView& map, const LightRasterView& light) const;
    // Hit counts of a width x height area, row by row from the top, into the first entries of
    // `hits`; throws LightingError if it holds fewer.
    void countHits(const HeightMapView& map, int width, int height,
                   std::span<std::int32_t> hits) const;

private:
    friend class AzimuthStream;
    void lightRowsTurned(const HeightMapView& map, const LightRasterView& light) const;

    AzimuthLines lines_;
    int bitsPerSample_;
    RowKernel kernel_;
    DerivedValues derived_;
    kernels::RowTables tables_;
    std::optional<LightingPlan> rows_; // azimuth 270: the row engine as it is
};

// One pass of a plan over one map of width x height whose rows come one call at a time, in the
// plan's row order. It holds a carry per line that crosses a row: memory follows the width and
// those lines (up to the height once more for lines that run down the map), never the area.
class AzimuthStream {
public:
    // Throws LightingError for an empty map or one of 2^30 cells or more along a side.
    AzimuthStream(const AzimuthPlan& plan, int width, int height);

    // The map row the next call takes; -1 once every row has been taken.
    int nextRow() const;
    // Lights that row: width samples from `samples`, bytesPerPixel apart (at least the sample's
    // width), into width light words.
    void lightRow(const std::uint8_t* samples, int bytesPerPixel, std::uint32_t* out);
    // The same as hit counts.
    void countRow(const std::uint8_t* samples, int bytesPerPixel, std::int32_t* hits);

private:
    struct Words;
    struct Counts;
    template <typename Out> void row(const std::uint8_t* samples, int bytesPerPixel, Out out);
    // The cells of this row, from the first in the order of x' or y', that can be lit.
    int cellsToRead() const;
    const std::uint8_t* gather(const std::uint8_t* samples, int bytesPerPixel, int count,
                               bool mapOrder);
    template <typename Out> int alongRows(const std::uint8_t* cells, int readable, Out out);
    // How many cells a row lit, and how many of those from the first are in place already.
    struct CellsLit {
        int cells;
        int turned;
    };
    template <typename Out>
    CellsLit cellByCell(const std::uint8_t* cells, int lit, Out out, std::uint32_t* turnedEnd);
    template <typename Out> int acrossRows(const std::uint8_t* cells, int lit, Out out);

    const AzimuthPlan* plan_;
    int width_;
    int height_;
    int rowsDone_ = 0;
    RowCrossing crossing_;
    int sampleBytes_;
    std::vector<std::uint8_t> cells_;  // a row's samples in the order of x' or y', packed
    std::vector<std::uint32_t> words_; // a reversed row's output before it is turned back
    std::vector<std::int32_t> counts_;
    // Lines along the rows, in a ring over the lines that cross a row: the step each line
    // entered at and its reach.
    std::vector<std::int32_t> lineEntry_;
    std::vector<std::int32_t> lineReach_;
    // Lines down the map, in a ring over the width: reach and the end of the rays, both counted
    // in rows from the first one, so that every cell of a row takes the same steps.
    std::vector<std::int32_t> lineEnd_;
    // Along the rows, where runs are short: each cell's reach and rays' end, for the previous
    // row and this one in turn, entry i + 1 for cell i (entry 0 stands before the first cell).
    bool byCell_ = false;
    std::vector<std::int32_t> runDistance_;
    int longestRun_ = 0;
    std::array<std::vector<std::int32_t>, 2> cellReach_;
    std::array<std::vector<std::int32_t>, 2> cellEnd_;
    // Along the rows: from this row on, the runs from darkRun_ on keep the shadow.
    int darkFrom_ = 0;
    int darkRun_ = 0;
};

} // namespace raylight
