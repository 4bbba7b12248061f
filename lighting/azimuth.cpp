// Light from any azimuth, and why it is exact and symmetric.
//
// The azimuth is held in whole units of 2^-20 degree, modulo a turn, so that a quarter turn or a
// mirror of it is an integer operation. The light travels along (x, y) = (-sin A, cos A), x the
// column, y the row (north is up). Turned by a quarter per quadrant, that direction lies t in
// [0, 90) degrees past one axis toward the next; the major axis is the first for t <= 45 and the
// next beyond, and phi, the angle from the major axis, is t or 90 - t, in [0, 45]. The slope is
// the fraction p / q, q = 2^24, p = nearest(tan(phi) * q), with p = q at 45 and 0 at 0 exactly.
//
// Lines. With x' the steps from the edge the light enters by and y' the cells across in the
// direction it moves, line l holds the cells with y' = l + offset(x'), offset(x') =
// floor((2 x' p + q) / (2 q)), x' * p / q with halves away from zero. As p <= q, offset grows by 0
// or 1 per step, so a line moves by at most one cell across per step, every cell is on exactly one
// line, and a line's cells inside the map are one unbroken walk: lines l >= 0 enter at x' = 0,
// lines l < 0 enter across the side edge, at the first x' with offset(x') = -l.
//
// Symmetric by construction: the lines depend only on the major axis, the two directions and
// phi. Turning or mirroring the map carries the light's direction onto the turned map's axes with
// the same phi, computed from the same integer, and x', y' count from the edges the light meets,
// so ties fall the same way in every image. At phi = 45 both axes may be taken as the major one;
// then offset(x') = x' and both give the same diagonals, walked in the same order.
//
// Exact. Along a line the model is the row model of lighting.cpp with steps in place of columns:
// a step crosses stepLength() = sqrt(p^2 + q^2) / q cells of ground, so RayStep is the exact
// descent per cell times that before its one rounding (from 270 the factor is 1 and nothing
// changes). Ray k enters a line at its first cell at k * RayStep. The row argument needs only
// reach(step - 1) to go on, so a line may be lit piece by piece as the rows bring its cells:
//   along the rows (x-major) a row holds a run of consecutive cells of each line that crosses it,
//   lit by the row kernels from the line's carry, the run boundaries being the same in every row;
//   down the map (y-major) a row holds one cell of each of `width` lines, l = x' - offset(row),
//   and the update is the same for every cell of the row: with reach and the rays' end K counted
//   from the first row, R' = max(R, row + u), hits = min(R', end) - min(R, end).
// The literal loop in tests/oracle walks the same lines cell by cell and casts every ray.
//
// Memory: a carry per line that crosses a row, in a ring: offset(width - 1) + 1 lines along the
// rows, `width` down the map; plus a row of samples and one of output. Light that travels up the
// map needs its rows bottom-up; a source that can only be read from the top must be held whole.

#include "lighting/azimuth.h"

#include "lighting/tables.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <type_traits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace raylight {
namespace {

constexpr std::int64_t quarter = 90 * AzimuthUnitsPerDegree;
constexpr std::int64_t eighth = 45 * AzimuthUnitsPerDegree;
constexpr int maxSide = 1 << 30;
// Along the rows, runs shorter than this on average are lit cell by cell.
constexpr int shortRun = 16;

struct Axis {
    bool x;
    int sign;
};
// The axis the light's direction starts a quadrant on, and the one it turns toward: from +x
// toward +y (down the map), and so on by quarter turns.
constexpr Axis quadrantAxes[4][2] = {{{true, 1}, {false, 1}},
                                     {{false, 1}, {true, -1}},
                                     {{true, -1}, {false, -1}},
                                     {{false, -1}, {true, 1}}};

std::int64_t modulo(std::int64_t value, std::int64_t divisor) {
    const std::int64_t r = value % divisor;
    return r < 0 ? r + divisor : r;
}

std::int64_t slopeOf(std::int64_t phi) {
    if (phi == 0)
        return 0;
    if (phi == eighth)
        return AzimuthLines::slopeDenominator;
    const double radians = static_cast<double>(phi) / static_cast<double>(AzimuthUnitsPerDegree) *
                           0.017453292519943295;
    return static_cast<std::int64_t>(
        std::nearbyint(std::tan(radians) * static_cast<double>(AzimuthLines::slopeDenominator)));
}

void checkSize(int width, int height) {
    if (width <= 0 || height <= 0)
        throw LightingError("the area to light is empty");
    if (width >= maxSide || height >= maxSide)
        throw LightingError("the map has 2^30 cells or more along a side (" +
                            std::to_string(width) + " x " + std::to_string(height) + ")");
}

void checkMapFor(const AzimuthPlan& plan, const HeightMapView& map, int width, int height) {
    if (map.data == nullptr || map.width <= 0 || map.height <= 0)
        throw LightingError("the height map is empty");
    if (map.bitsPerSample != plan.bitsPerSample())
        throw LightingError("the height map has " + std::to_string(map.bitsPerSample) +
                            " bits per sample, the plan was made for " +
                            std::to_string(plan.bitsPerSample()));
    if (map.bytesPerPixel < map.bitsPerSample / 8)
        throw LightingError("the height map's pixels are narrower than its samples");
    if (map.stride < static_cast<std::ptrdiff_t>(map.width) * map.bytesPerPixel)
        throw LightingError("the height map's rows are shorter than its width");
    checkSize(width, height);
    if (width > map.width || height > map.height)
        throw LightingError("the area to light (" + std::to_string(width) + " x " +
                            std::to_string(height) + ") is larger than the height map (" +
                            std::to_string(map.width) + " x " + std::to_string(map.height) + ")");
}

// u of a packed sample, as the row kernels have it.
struct RaysUpTo8 {
    const kernels::RowTables& tables;
    std::int32_t operator()(const std::uint8_t* cell) const { return tables.raysUpTo[*cell]; }
};
struct RaysUpTo16 {
    kernels::WideDivision division;
    std::int32_t operator()(const std::uint8_t* cell) const {
        std::uint16_t sample;
        std::memcpy(&sample, cell, sizeof sample);
        return static_cast<std::int32_t>((sample * division.multiplier) >> division.shift) + 1;
    }
};

// n packed elements of Bytes bytes each, in reverse order: the rows that run against the light.
template <int Bytes> void reverseCopy(const std::uint8_t* from, int n, std::uint8_t* to) {
    int i = 0;
#if defined(__SSE2__)
    constexpr int perVector = 16 / Bytes;
    for (; i + perVector <= n; i += perVector) {
        __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(
            from + static_cast<std::ptrdiff_t>(n - i - perVector) * Bytes));
        x = _mm_shuffle_epi32(x, 0x1B);
        if constexpr (Bytes <= 2)
            x = _mm_shufflehi_epi16(_mm_shufflelo_epi16(x, 0xB1), 0xB1);
        if constexpr (Bytes == 1)
            x = _mm_or_si128(_mm_slli_epi16(x, 8), _mm_srli_epi16(x, 8));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(to + static_cast<std::ptrdiff_t>(i) * Bytes),
                         x);
    }
#endif
    for (; i < n; ++i)
        std::memcpy(to + static_cast<std::ptrdiff_t>(i) * Bytes,
                    from + static_cast<std::ptrdiff_t>(n - 1 - i) * Bytes, Bytes);
}

// The same with the kernel's own vectors, for elements of 1, 2 or 4 bytes.
void reverse(RowKernel kernel, int bytes, const std::uint8_t* from, int n, std::uint8_t* to) {
#if defined(__SSE2__)
    if (kernel == RowKernel::Avx2) {
        kernels::reverseAvx2(from, n, bytes, to);
        return;
    }
#endif
    (bytes == 4 ? reverseCopy<4> : bytes == 2 ? reverseCopy<2> : reverseCopy<1>)(from, n, to);
}

// Fills [begin, end) from its end down, so that a row lit against the light, whose lit cells
// were written last to first, and the rows above it taken bottom-up are stored in one falling
// sweep through memory.
template <typename Word> void fillDown(Word* begin, Word* end, Word value) {
    static_assert(sizeof(Word) == 4);
#if defined(__SSE2__)
    const __m128i words = _mm_set1_epi32(static_cast<int>(value));
    for (; end - begin >= 4; end -= 4)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(end - 4), words);
#endif
    while (end != begin)
        *--end = value;
}

} // namespace

AzimuthLines AzimuthLines::fromDegrees(double azimuth) {
    if (!std::isfinite(azimuth))
        throw LightingError("the azimuth must be a finite number of degrees");
    // fmod is exact, and so is the product by a power of two.
    const double units =
        std::nearbyint(std::fmod(azimuth, 360.0) * static_cast<double>(AzimuthUnitsPerDegree));
    return AzimuthLines(static_cast<std::int64_t>(units));
}

AzimuthLines::AzimuthLines(std::int64_t units) : units_(modulo(units, AzimuthUnitsPerTurn)) {
    const std::int64_t travel = modulo(units_ + quarter, AzimuthUnitsPerTurn);
    const auto& axes = quadrantAxes[travel / quarter];
    const std::int64_t t = travel % quarter;
    const bool first = t <= eighth;
    const Axis major = axes[first ? 0 : 1];
    const Axis minor = axes[first ? 1 : 0];
    alongRows_ = major.x;
    majorSign_ = major.sign;
    p_ = slopeOf(first ? t : quarter - t);
    // Straight lines do not move across: either direction gives them, the forward one is kept.
    minorSign_ = p_ == 0 ? 1 : minor.sign;
}

double AzimuthLines::degrees() const {
    return static_cast<double>(units_) / static_cast<double>(AzimuthUnitsPerDegree);
}

double AzimuthLines::stepLength() const {
    // Both squares are below 2^49, so the sum is exact and the root is rounded once.
    const std::int64_t q = slopeDenominator;
    return std::sqrt(static_cast<double>(p_ * p_ + q * q)) / static_cast<double>(q);
}

RowOrder AzimuthLines::rowOrder() const {
    const int down = alongRows_ ? minorSign_ : majorSign_;
    return down > 0 ? RowOrder::TopDown : RowOrder::BottomUp;
}

std::int64_t AzimuthLines::offset(std::int64_t steps) const {
    const std::int64_t q = slopeDenominator;
    return (2 * steps * p_ + q) / (2 * q);
}

std::int64_t AzimuthLines::lineCount(int width, int height) const {
    return minorLength(width, height) + offset(majorLength(width, height) - 1);
}

Cell AzimuthLines::cellAt(int major, int minor, int width, int height) const {
    const int majorAt = majorSign_ > 0 ? major : majorLength(width, height) - 1 - major;
    const int minorAt = minorSign_ > 0 ? minor : minorLength(width, height) - 1 - minor;
    return alongRows_ ? Cell{majorAt, minorAt} : Cell{minorAt, majorAt};
}

RowCrossing::RowCrossing(const AzimuthLines& lines, int width, int height)
    : lines_(lines), width_(width), alongRows_(lines.alongRows()),
      reversed_((lines.alongRows() ? lines.majorSign() : lines.minorSign()) < 0) {
    checkSize(width, height);
    if (alongRows_) {
        slots_ = static_cast<std::size_t>(lines.offset(width - 1) + 1);
        runStarts_.reserve(slots_ + 1);
        for (int x = 0; x < width; ++x)
            if (x == 0 || lines.offset(x) != lines.offset(x - 1))
                runStarts_.push_back(x);
        runStarts_.push_back(width);
    } else {
        slots_ = static_cast<std::size_t>(width);
    }
}

// A cell at x' on line y' - offset(x') < 0 is lit only while the line, which entered at the
// first x with offset(x) = offset(x') - y', is fewer than `rays` steps in: while that x is beyond
// x' - rays, that is while offset(x' - rays) < offset(x') - y'. Lines from the first edge
// (offset(x') <= y') are x' steps in.
int RowCrossing::sideLinesDarkFrom(std::int64_t rays) const {
    std::int64_t deepest = 0;
    for (std::int64_t x = rays; x < width_; ++x)
        deepest = std::max(deepest, lines_.offset(x) - lines_.offset(x - rays));
    return static_cast<int>(rays < width_ ? deepest : std::numeric_limits<int>::max());
}

int RowCrossing::firstDarkRun(std::int64_t rays) const {
    const auto found = std::lower_bound(runStarts_.begin(), runStarts_.end() - 1, rays);
    return static_cast<int>(found - runStarts_.begin());
}

int RowCrossing::litCells(int t, std::int64_t rays) const {
    if (t < rays)
        return width_;
    return static_cast<int>(
        std::min<std::int64_t>(width_, lines_.offset(t) - lines_.offset(t - rays)));
}

AzimuthPlan::AzimuthPlan(const LightingParams& params, int bitsPerSample, const AzimuthLines& lines)
    : AzimuthPlan(params, bitsPerSample, lines, defaultKernel()) {}

AzimuthPlan::AzimuthPlan(const LightingParams& params, int bitsPerSample, const AzimuthLines& lines,
                         RowKernel kernel)
    : lines_(lines), bitsPerSample_(bitsPerSample), kernel_(kernel),
      derived_(derive(params, lines.stepLength())), tables_(makeRowTables(derived_)) {
    // The row plan checks the sample width and the kernel for both.
    LightingPlan rows(params, bitsPerSample, kernel);
    if (lines.units() == 270 * AzimuthUnitsPerDegree)
        rows_ = rows;
}

void AzimuthPlan::light(const HeightMapView& map, const LightRasterView& light) const {
    checkMapFor(*this, map, light.width, light.height);
    if (rows_) {
        rows_->light(map, light);
        return;
    }
    if (light.data == nullptr || reinterpret_cast<std::uintptr_t>(light.data) % 4 != 0 ||
        light.stride % 4 != 0 || light.stride < static_cast<std::ptrdiff_t>(light.width) * 4)
        throw LightingError("the light raster's rows must hold whole, aligned 32-bit pixels");
#if defined(__SSE2__)
    if (kernel_ == RowKernel::Avx2 && lines_.alongRows() && lines_.slopeNumerator() == 0 &&
        lines_.majorSign() < 0 && map.bytesPerPixel == bitsPerSample_ / 8) {
        lightRowsTurned(map, light);
        return;
    }
#endif
    AzimuthStream stream(*this, light.width, light.height);
    const std::ptrdiff_t rowPixels = light.stride / 4;
    for (int y = stream.nextRow(); y >= 0; y = stream.nextRow()) {
        auto* out = reinterpret_cast<std::uint32_t*>(light.data + y * light.stride);
        stream.lightRow(map.data + y * map.stride, map.bytesPerPixel, out);
        // The padding keeps the shadow, as the row engine leaves it.
        std::fill(out + light.width, out + rowPixels, tables_.byHits[0]);
    }
}

#if defined(__SSE2__)
// From the east every row is one line from its last cell: the two-row kernel reads the rows from
// their ends and writes them turned, and only the few cells after its last whole chunk are turned,
// there and back. The rows go up and each is written from its end, so that the picture is stored
// in one falling sweep.
void AzimuthPlan::lightRowsTurned(const HeightMapView& map, const LightRasterView& light) const {
    const int bytes = bitsPerSample_ / 8;
    const int width = light.width;
    const int count = std::min(width, tables_.rays);
    std::vector<std::uint8_t> cells(static_cast<std::size_t>(count) *
                                    static_cast<std::size_t>(bytes));
    std::vector<std::uint32_t> words(static_cast<std::size_t>(count));
    const std::ptrdiff_t rowPixels = light.stride / 4;
    const auto samplesEnd = [&](int y) {
        return map.data + y * map.stride + static_cast<std::ptrdiff_t>(width) * bytes;
    };
    const auto outEnd = [&](int y) {
        return reinterpret_cast<std::uint32_t*>(light.data + y * light.stride) + width;
    };
    const auto row = bytes == 2 ? kernels::lightRow16Sse2 : kernels::lightRowSse2;
    // Cells [columns, count) go through the row kernel turned round, from lit = reach(columns - 1).
    const auto finish = [&](int y, int columns, std::int32_t lit) {
        reverse(kernel_, bytes, samplesEnd(y) - static_cast<std::ptrdiff_t>(count) * bytes,
                count - columns, cells.data() + static_cast<std::ptrdiff_t>(columns) * bytes);
        const int n = row(tables_, cells.data(), count, words.data(), columns, lit);
        std::uint32_t* out = outEnd(y) - width;
        reverse(kernel_, 4, reinterpret_cast<const std::uint8_t*>(words.data() + columns),
                n - columns, reinterpret_cast<std::uint8_t*>(out + width - n));
        fillDown(out, out + width - n, tables_.byHits[0]);
        std::fill(out + width, out + rowPixels, tables_.byHits[0]);
    };
    const auto pair =
        bytes == 2 ? kernels::lightRowPair16TurnedAvx2 : kernels::lightRowPairTurnedAvx2;
    int y = light.height - 1;
    for (; y > 0; y -= 2) {
        const kernels::PairChunks done =
            pair(tables_, samplesEnd(y), samplesEnd(y - 1), count, outEnd(y), outEnd(y - 1));
        finish(y, done.columns, done.firstLit);
        finish(y - 1, done.columns, done.secondLit);
    }
    if (y == 0) {
        // The last row alone, taken twice by the kernel into the same place.
        const kernels::PairChunks done =
            pair(tables_, samplesEnd(0), samplesEnd(0), count, outEnd(0), outEnd(0));
        finish(0, done.columns, done.firstLit);
    }
}
#endif

void AzimuthPlan::countHits(const HeightMapView& map, int width, int height,
                            std::span<std::int32_t> hits) const {
    checkMapFor(*this, map, width, height);
    const auto columns = static_cast<std::size_t>(width);
    if (hits.size() / columns < static_cast<std::size_t>(height))
        throw LightingError("the buffer for the hit counts holds fewer than " +
                            std::to_string(width) + " x " + std::to_string(height) + " entries");
    AzimuthStream stream(*this, width, height);
    for (int y = stream.nextRow(); y >= 0; y = stream.nextRow())
        stream.countRow(map.data + y * map.stride, map.bytesPerPixel,
                        hits.data() + static_cast<std::size_t>(y) * columns);
}

// Where a row's results go: light words or hit counts.
struct AzimuthStream::Words {
    std::uint32_t* data;
    const kernels::RowTables& tables;
    void put(int i, std::int32_t hits) const {
        data[i] = tables.byHits[std::min(hits, kernels::saturatingHits)];
    }
    void shadow(int begin, int end) const { std::fill(data + begin, data + end, tables.byHits[0]); }
    void shadowDown(int begin, int end) const {
        fillDown(data + begin, data + end, tables.byHits[0]);
    }
    Words at(std::uint32_t* other) const { return {other, tables}; }
};
struct AzimuthStream::Counts {
    std::int32_t* data;
    void put(int i, std::int32_t hits) const { data[i] = hits; }
    void shadow(int begin, int end) const { std::fill(data + begin, data + end, 0); }
    void shadowDown(int begin, int end) const { fillDown(data + begin, data + end, 0); }
    Counts at(std::int32_t* other) const { return {other}; }
};

AzimuthStream::AzimuthStream(const AzimuthPlan& plan, int width, int height)
    : plan_(&plan), width_(width), height_(height), crossing_(plan.lines(), width, height),
      sampleBytes_(plan.bitsPerSample() / 8) {
    const auto cellsPerRow = static_cast<std::size_t>(width);
    cells_.resize(cellsPerRow * static_cast<std::size_t>(sampleBytes_));
    if (crossing_.reversed()) {
        words_.resize(cellsPerRow);
        counts_.resize(cellsPerRow);
    }
    if (crossing_.alongRows()) {
        lineEntry_.resize(crossing_.lineSlots());
        lineReach_.resize(crossing_.lineSlots());
        darkFrom_ = crossing_.sideLinesDarkFrom(plan.tables_.rays);
        darkRun_ = crossing_.firstDarkRun(plan.tables_.rays);
        // A kernel call per run costs more than the run's cells once runs are this short.
        byCell_ = crossing_.runs() > width / shortRun;
        if (byCell_) {
            runDistance_.resize(cellsPerRow);
            for (int j = 0; j < crossing_.runs(); ++j) {
                for (int x = crossing_.runBegin(j); x < crossing_.runBegin(j + 1); ++x)
                    runDistance_[static_cast<std::size_t>(x)] = x - crossing_.runBegin(j);
                longestRun_ =
                    std::max(longestRun_, crossing_.runBegin(j + 1) - crossing_.runBegin(j));
            }
            for (auto* rows : {&cellReach_, &cellEnd_})
                for (auto& row : *rows)
                    row.resize(cellsPerRow + 1);
        }
    } else {
        lineReach_.resize(cellsPerRow);
        lineEnd_.resize(cellsPerRow);
    }
}

int AzimuthStream::nextRow() const {
    if (rowsDone_ == height_)
        return -1;
    return plan_->rowOrder() == RowOrder::TopDown ? rowsDone_ : height_ - 1 - rowsDone_;
}

void AzimuthStream::lightRow(const std::uint8_t* samples, int bytesPerPixel, std::uint32_t* out) {
    row(samples, bytesPerPixel, Words{out, plan_->tables_});
}

void AzimuthStream::countRow(const std::uint8_t* samples, int bytesPerPixel, std::int32_t* hits) {
    row(samples, bytesPerPixel, Counts{hits});
}

// A reversed row's first `count` cells are the map row's last ones. In the map's order, the
// packed samples end where the pointer returned points.
const std::uint8_t* AzimuthStream::gather(const std::uint8_t* samples, int bytesPerPixel, int count,
                                          bool mapOrder) {
    if (mapOrder) {
        const auto bytes = static_cast<std::size_t>(sampleBytes_);
        if (bytesPerPixel == sampleBytes_)
            return samples + static_cast<std::size_t>(width_) * bytes;
        const std::uint8_t* last =
            samples + static_cast<std::ptrdiff_t>(width_ - count) * bytesPerPixel;
        for (int i = 0; i < count; ++i)
            std::memcpy(cells_.data() + static_cast<std::size_t>(i) * bytes,
                        last + static_cast<std::ptrdiff_t>(i) * bytesPerPixel, bytes);
        return cells_.data() + static_cast<std::size_t>(count) * bytes;
    }
    if (!crossing_.reversed() && bytesPerPixel == sampleBytes_)
        return samples;
    if (bytesPerPixel == sampleBytes_) {
        reverse(plan_->kernel(), sampleBytes_,
                samples + static_cast<std::ptrdiff_t>(width_ - count) * sampleBytes_, count,
                cells_.data());
        return cells_.data();
    }
    // One loop per sample width, so that the copies compile to plain moves.
    const auto copy = [&](auto sampleBytes) {
        constexpr auto bytes = static_cast<std::size_t>(decltype(sampleBytes)::value);
        for (int i = 0; i < count; ++i) {
            const int column = crossing_.reversed() ? width_ - 1 - i : i;
            std::memcpy(cells_.data() + static_cast<std::size_t>(i) * bytes,
                        samples + static_cast<std::ptrdiff_t>(column) * bytesPerPixel, bytes);
        }
    };
    if (sampleBytes_ == 2)
        copy(std::integral_constant<int, 2>{});
    else
        copy(std::integral_constant<int, 1>{});
    return cells_.data();
}

template <typename Out>
void AzimuthStream::row(const std::uint8_t* samples, int bytesPerPixel, Out out) {
    if (rowsDone_ == height_)
        throw LightingError("every row of the map has been lit already");
    if (bytesPerPixel < sampleBytes_)
        throw LightingError("the height map's pixels are narrower than its samples");
    const int readable = cellsToRead();
    // The AVX2 cell kernels read a row against the light from its end in the map's order.
    bool turnedCells = false;
    if constexpr (std::is_same_v<Out, Words>)
        turnedCells = crossing_.reversed() && byCell_ && plan_->kernel() == RowKernel::Avx2;
    const std::uint8_t* cells = gather(samples, bytesPerPixel, readable, turnedCells);
    const auto lightInto = [&](Out to) {
        return plan_->lines().alongRows() ? alongRows(cells, readable, to)
                                          : acrossRows(cells, readable, to);
    };
    // The shadow is stored in the direction the rows come in, so that the picture is written
    // in one sweep through memory, falling where the rows are taken bottom-up.
    const bool falling = plan_->rowOrder() == RowOrder::BottomUp;
    if (!crossing_.reversed()) {
        // Rows that go up: the cells that cannot be lit first, at the row's end.
        if (falling)
            out.shadowDown(readable, width_);
        const int lit = lightInto(out);
        if (falling)
            out.shadowDown(lit, readable);
        else
            out.shadow(lit, width_);
    } else {
        // Only the cells written are turned back; the rest of the row keeps the shadow.
        // The AVX2 cell kernels write all but the last few cells turned already. Rows that go
        // down get the shadow of the cells left unread first, rising.
        if (!falling)
            out.shadow(0, width_ - readable);
        std::uint8_t* turned;
        int written;
        int direct = 0;
        if constexpr (std::is_same_v<Out, Words>) {
            if (turnedCells) {
                const CellsLit lit =
                    cellByCell(cells, readable, out.at(words_.data()), out.data + width_);
                written = lit.cells;
                direct = lit.turned;
            } else {
                written = lightInto(out.at(words_.data()));
            }
            turned = reinterpret_cast<std::uint8_t*>(words_.data() + direct);
        } else {
            written = lightInto(out.at(counts_.data()));
            turned = reinterpret_cast<std::uint8_t*>(counts_.data());
        }
        reverse(plan_->kernel(), 4, turned, written - direct,
                reinterpret_cast<std::uint8_t*>(out.data + width_ - written));
        if (falling)
            out.shadowDown(0, width_ - written);
        else
            out.shadow(width_ - readable, width_ - written);
    }
    ++rowsDone_;
}

int AzimuthStream::cellsToRead() const {
    const std::int32_t rays = plan_->tables_.rays;
    if (!crossing_.alongRows())
        return crossing_.litCells(rowsDone_, rays);
    const int runs = rowsDone_ < darkFrom_ ? crossing_.runs() : darkRun_;
    const int end = crossing_.runBegin(runs);
    // Run 0's line enters at the row's first cell, so its cells from `rays` on are dark.
    return runs == 1 && !byCell_ ? std::min(end, rays) : end;
}

// Lights the row's cells from the first on and returns how many it wrote, at most `readable`;
// the caller gives the rest the shadow.
template <typename Out>
int AzimuthStream::alongRows(const std::uint8_t* cells, int readable, Out out) {
    if (byCell_)
        return cellByCell(cells, readable, out, nullptr).cells;
    const kernels::RowTables& tables = plan_->tables_;
    const int y = rowsDone_;
    const int runs = y < darkFrom_ ? crossing_.runs() : darkRun_;
#if defined(__SSE2__)
    if constexpr (std::is_same_v<Out, Words>)
        // Straight lines: each row is one line from its first cell, as the row engine lights it.
        if (crossing_.runs() == 1 && plan_->kernel() != RowKernel::Scalar)
            return (sampleBytes_ == 2 ? kernels::lightRow16Sse2 : kernels::lightRowSse2)(
                tables, cells, readable, out.data, 0, 0);
#endif
    int written = 0;
    for (int j = 0; j < runs; ++j) {
        const int begin = crossing_.runBegin(j);
        const int count = std::min(crossing_.runBegin(j + 1), readable) - begin;
        const std::size_t slot = crossing_.slot(y, j);
        if (RowCrossing::enters(y, j)) {
            lineEntry_[slot] = begin;
            lineReach_[slot] = 0;
        }
        std::int32_t& reach = lineReach_[slot];
        if (reach >= tables.rays)
            continue;
        out.shadow(written, begin);
        const std::uint8_t* run = cells + static_cast<std::ptrdiff_t>(begin) * sampleBytes_;
        const int step = begin - lineEntry_[slot];
        kernels::RunEnd end{};
        if constexpr (std::is_same_v<Out, Words>) {
            std::uint32_t* to = out.data + begin;
            if (sampleBytes_ == 2)
                end = kernels::lightRunScalar16(tables, run, 2, count, to, step, reach);
#if defined(__SSE2__)
            else if (plan_->kernel() != RowKernel::Scalar)
                end = kernels::lightRunSse2(tables, run, count, to, step, reach);
#endif
            else
                end = kernels::lightRunScalar(tables, run, 1, count, to, step, reach);
        } else {
            end = kernels::countRun(tables, run, sampleBytes_, sampleBytes_ * 8, count,
                                    out.data + begin, step, reach);
        }
        written = begin + end.passed;
        reach = end.reach;
    }
    return written;
}

// Cell i of a row continues its line from cell i - 1 of the same row inside a run, and from cell
// i - 1 of the previous row at a run's first cell, so two rows of carries serve every line. Reach
// and end count from the row's first cell: a line that entered at cell e holds reach e before
// its first ray and ends at e + rays. The cells that keep the shadow from the previous row on
// are never read again, as that range only shrinks from row to row.
//
// With turnedEnd, `cells` is the end of the row's samples in the map's order, cell i the sample
// at cells[-1 - i]; the vector kernel writes its cells turned, cell i at turnedEnd[-1 - i], and
// the cells it leaves go to `out` as before.
template <typename Out>
AzimuthStream::CellsLit AzimuthStream::cellByCell(const std::uint8_t* cells, int lit, Out out,
                                                  std::uint32_t* turnedEnd) {
    const kernels::RowTables& tables = plan_->tables_;
    const int t = rowsDone_;
    const auto previous = static_cast<std::size_t>(t % 2);
    // Lines of at most `width` cells cannot use up their rays: then every end is left beyond reach.
    const bool endless = width_ <= tables.safeColumns;
    if (t == 0)
        // Every line enters in the first row, each at the first cell of its run.
        for (std::size_t r = 0; r < 2; ++r)
            for (std::size_t i = 0; i <= static_cast<std::size_t>(width_); ++i) {
                cellReach_[r][i] = static_cast<std::int32_t>(i);
                cellEnd_[r][i] = endless ? std::numeric_limits<std::int32_t>::max()
                                         : static_cast<std::int32_t>(i) + tables.rays;
            }
    const kernels::CellCarries carries{runDistance_.data(),
                                       cellReach_[previous].data(),
                                       cellEnd_[previous].data(),
                                       cellReach_[1 - previous].data() + 1,
                                       cellEnd_[1 - previous].data() + 1,
                                       endless,
                                       longestRun_};
    int i = 0;
#if defined(__SSE2__)
    if constexpr (std::is_same_v<Out, Words>)
        if (plan_->kernel() != RowKernel::Scalar) {
            const bool wide = sampleBytes_ == 2;
            if (turnedEnd != nullptr) {
                const auto chunks =
                    wide ? kernels::lightCells16TurnedAvx2 : kernels::lightCellsTurnedAvx2;
                i = chunks(tables, cells, lit, carries, turnedEnd);
            } else {
                const auto chunks =
                    plan_->kernel() == RowKernel::Avx2
                        ? (wide ? kernels::lightCells16Avx2 : kernels::lightCellsAvx2)
                        : (wide ? kernels::lightCells16Sse2 : kernels::lightCellsSse2);
                i = chunks(tables, cells, lit, carries, out.data);
            }
        }
#endif
    const int turned = turnedEnd != nullptr ? i : 0;
    const auto cellAt = [&, bytes = std::ptrdiff_t{sampleBytes_}](std::ptrdiff_t at) {
        return turnedEnd != nullptr ? cells - (at + 1) * bytes : cells + at * bytes;
    };
    const auto rest = [&](const auto& raysUpTo) {
        for (; i < lit; ++i) {
            const std::uint8_t* cell = cellAt(i);
            const bool starts = carries.runDistance[i] == 0;
            const std::int32_t from = starts ? carries.reachBefore[i] : carries.reach[i - 1];
            const std::int32_t reach = std::max(from, i + raysUpTo(cell));
            carries.reach[i] = reach;
            if (endless) {
                out.put(i, reach - from);
                continue;
            }
            const std::int32_t end = starts ? carries.endBefore[i] : carries.end[i - 1];
            out.put(i, std::min(reach, end) - std::min(from, end));
            carries.end[i] = end;
        }
    };
    if (sampleBytes_ == 2)
        rest(RaysUpTo16{tables.wide});
    else
        rest(RaysUpTo8{tables});
    return {lit, turned};
}

// Cells from `lit` on keep the shadow; their lines' carries are not read again.
template <typename Out> int AzimuthStream::acrossRows(const std::uint8_t* cells, int lit, Out out) {
    const kernels::RowTables& tables = plan_->tables_;
    const std::int32_t t = rowsDone_;
    const auto first = static_cast<int>(crossing_.firstSlot(t));
    if (t == 0) {
        std::fill(lineReach_.begin(), lineReach_.end(), 0);
        std::fill(lineEnd_.begin(), lineEnd_.end(), tables.rays);
    } else if (crossing_.entersAcross(t)) {
        lineReach_[static_cast<std::size_t>(first)] = t;
        lineEnd_[static_cast<std::size_t>(first)] = tables.rays + t;
    }
    // Every cell is on its own line, so the order does not matter: rows taken bottom-up go from
    // their end down with AVX2, so that map and picture pass in one falling sweep.
    bool falling = false;
    if constexpr (std::is_same_v<Out, Words>)
        falling = plan_->rowOrder() == RowOrder::BottomUp && plan_->kernel() == RowKernel::Avx2;
    const auto update = [&](const auto& raysUpTo) {
        const auto segment = [&](int begin, int end, int slot) {
            std::int32_t* reach = lineReach_.data() + slot;
            const std::int32_t* rayEnd = lineEnd_.data() + slot;
            const std::uint8_t* cell = cells + static_cast<std::ptrdiff_t>(begin) * sampleBytes_;
            // The cells [from, to) are left to the loop below.
            int from = 0;
            int to = end - begin;
#if defined(__SSE2__)
            if constexpr (std::is_same_v<Out, Words>)
                if (plan_->kernel() != RowKernel::Scalar && to > 0) {
                    const bool wide = sampleBytes_ == 2;
                    std::uint32_t* lightOut = out.data + begin;
                    if (falling)
                        to -= (wide ? kernels::lightAcross16FallingAvx2
                                    : kernels::lightAcrossFallingAvx2)(tables, cell, to, t, reach,
                                                                       rayEnd, lightOut);
                    else
                        from =
                            (plan_->kernel() == RowKernel::Avx2
                                 ? (wide ? kernels::lightAcross16Avx2 : kernels::lightAcrossAvx2)
                                 : (wide ? kernels::lightAcross16Sse2 : kernels::lightAcrossSse2))(
                                tables, cell, to, t, reach, rayEnd, lightOut);
                }
#endif
            const auto one = [&](int i) {
                const std::int32_t before = reach[i];
                const std::int32_t after = std::max(
                    before, t + raysUpTo(cell + static_cast<std::ptrdiff_t>(i) * sampleBytes_));
                out.put(begin + i, std::min(after, rayEnd[i]) - std::min(before, rayEnd[i]));
                reach[i] = after;
            };
            if (falling)
                for (int i = to; i-- > from;)
                    one(i);
            else
                for (int i = from; i < to; ++i)
                    one(i);
        };
        const int head = width_ - first;
        if (falling) {
            segment(head, std::max(head, lit), 0);
            segment(0, std::min(head, lit), first);
        } else {
            segment(0, std::min(head, lit), first);
            segment(head, std::max(head, lit), 0);
        }
    };
    if (sampleBytes_ == 2)
        update(RaysUpTo16{tables.wide});
    else
        update(RaysUpTo8{tables});
    return lit;
}

} // namespace raylight
