/*
 * Writes PNG rows as a filter type byte followed by each byte less its prediction. A row is done
 * in up to three stretches: the first pixel by the scalar loops, the middle by the vector
 * functions of the chosen path, and the remainder by the scalar loops again. The adaptive choice
 * goes over a row twice, first to score all five types, then to write the winner. The block
 * chooser builds on this: choose() filters a sample of rows into their final places, and
 * filterEveryRow() then fills in the others from the same block.
 */
#include "imageio/pngfilter.h"

#include "imageio/paeth.h"
#include "imageio/pngfilter_simd.h"

#include <algorithm>
#include <array>
#include <optional>
#include <vector>

namespace raylight::imageio {
namespace {

// The filtered byte at `i` for filter `type`; `left` and `upperLeft` are 0 in the first pixel.
inline std::uint8_t filtered(int type, unsigned value, unsigned left, unsigned up,
                             unsigned upperLeft) {
    // The subtraction is done in unsigned and cut to its low byte, so it wraps modulo 256: 5 less
    // 10 gives 251, and 251 + 10 wraps back to 5 when the row is decoded. In type 3 the sum of two
    // bytes keeps its ninth bit until after the shift.
    switch (type) {
    case 1:
        return static_cast<std::uint8_t>(value - left);
    case 2:
        return static_cast<std::uint8_t>(value - up);
    case 3:
        return static_cast<std::uint8_t>(value - ((left + up) >> 1));
    case 4:
        return static_cast<std::uint8_t>(value - paethPredictor(static_cast<int>(left),
                                                                static_cast<int>(up),
                                                                static_cast<int>(upperLeft)));
    default:
        return static_cast<std::uint8_t>(value);
    }
}

// Calls `visit(i, filteredByte)` for every byte of the row from `from` up to `to`, in order; the
// filter type is a template argument so that each loop is compiled for its own type.
template <int type, typename Visit>
void forEachFiltered(std::span<const std::uint8_t> row, std::span<const std::uint8_t> above,
                     std::size_t pixelBytes, std::size_t from, std::size_t to, Visit visit) {
    // Splits the range where a left neighbour begins to exist, so that row[i - pixelBytes] is
    // never read before the row. With pixelBytes 3 and the range 0 to 10, the first loop takes 0
    // to 2 and the second 3 to 9; from 35 on, the first loop is empty.
    const std::size_t first = std::min(pixelBytes, to);
    for (std::size_t i = from; i < first; ++i)
        visit(i, filtered(type, row[i], 0, above[i], 0));
    for (std::size_t i = std::max(from, first); i < to; ++i)
        visit(i, filtered(type, row[i], row[i - pixelBytes], above[i], above[i - pixelBytes]));
}

// The vector code of a path, which covers the middle of a row and leaves the first pixel and
// the last few bytes to the scalar loops.
struct VectorFilters {
    // Adds to the five sums it is given rather than setting them, and returns the index of the
    // first byte not counted.
    std::size_t (*addMagnitudes)(const std::uint8_t*, const std::uint8_t*, std::size_t, std::size_t,
                                 std::uint64_t*);
    // Takes the filter type first; its output pointer is indexed like the row, so it must point
    // past the type byte.
    std::size_t (*filter)(int, const std::uint8_t*, const std::uint8_t*, std::size_t, std::size_t,
                          std::uint8_t*);
};

// An empty result means that the scalar loops do the whole row, as for Scalar.
std::optional<VectorFilters> vectorFilters(FilterPath path) {
    switch (path) {
#if defined(__x86_64__)
    case FilterPath::Sse2:
        return VectorFilters{filtersimd::addMagnitudesSse2, filtersimd::filterSse2};
    case FilterPath::Avx2:
        return VectorFilters{filtersimd::addMagnitudesAvx2, filtersimd::filterAvx2};
#endif
    default:
        return std::nullopt;
    }
}

// Where the scalar loops take over again after the vector code: right after the first pixel
// when there is none, or the row is too short for it.
template <typename Vector>
std::size_t vectorPart(const std::optional<VectorFilters>& vector, std::size_t n,
                       std::size_t pixelBytes, Vector run) {
    // The vector code starts at pixelBytes and returns at least that, so it is run only when the
    // row is longer. For 40 bytes, pixelBytes 3 and 16-byte vectors it covers 3 to 34 and returns
    // 35, leaving 35 to 39 to the scalar loop.
    const std::size_t first = std::min(pixelBytes, n);
    return vector && n > first ? run(*vector) : first;
}

// Needs row.size() + 1 bytes at `out`, which must not overlap `row`: bytes further right still
// read their left neighbours unfiltered.
template <int type>
void writeFiltered(std::span<const std::uint8_t> row, std::span<const std::uint8_t> above,
                   std::size_t pixelBytes, const std::optional<VectorFilters>& vector,
                   std::uint8_t* out) {
    out[0] = static_cast<std::uint8_t>(type);
    const auto put = [out](std::size_t i, std::uint8_t byte) { out[i + 1] = byte; };
    const std::size_t first = std::min(pixelBytes, row.size());
    forEachFiltered<type>(row, above, pixelBytes, 0, first, put);
    const std::size_t end = vectorPart(vector, row.size(), pixelBytes, [&](VectorFilters v) {
        return v.filter(type, row.data(), above.data(), row.size(), pixelBytes, out + 1);
    });
    forEachFiltered<type>(row, above, pixelBytes, end, row.size(), put);
}

// The sums of the filtered bytes read as signed, one per type, which are small when the filter
// predicted well.
template <int type>
void addSignedMagnitude(std::span<const std::uint8_t> row, std::span<const std::uint8_t> above,
                        std::size_t pixelBytes, std::size_t from, std::size_t to,
                        std::array<std::uint64_t, 5>& sums) {
    std::uint64_t sum = 0;
    forEachFiltered<type>(row, above, pixelBytes, from, to, [&sum](std::size_t, std::uint8_t byte) {
        // 251 stands for -5 and adds 5; 128 adds 128, the most a byte can.
        sum += byte < 128 ? byte : 256u - byte;
    });
    // Added, not assigned, because the first pixel, the vector part and the tail of a row all go
    // into the same sum.
    sums[type] += sum;
}

void addSignedMagnitudes(std::span<const std::uint8_t> row, std::span<const std::uint8_t> above,
                         std::size_t pixelBytes, std::size_t from, std::size_t to,
                         std::array<std::uint64_t, 5>& sums) {
    addSignedMagnitude<0>(row, above, pixelBytes, from, to, sums);
    addSignedMagnitude<1>(row, above, pixelBytes, from, to, sums);
    addSignedMagnitude<2>(row, above, pixelBytes, from, to, sums);
    addSignedMagnitude<3>(row, above, pixelBytes, from, to, sums);
    addSignedMagnitude<4>(row, above, pixelBytes, from, to, sums);
}

void filterAdaptive(std::span<const std::uint8_t> row, std::span<const std::uint8_t> above,
                    std::size_t pixelBytes, const std::optional<VectorFilters>& vector,
                    std::uint8_t* out) {
    // The type byte is not scored. Sums of 900, 420, 420, 500 and 610 pick type 1.
    std::array<std::uint64_t, 5> sums{};
    const std::size_t first = std::min(pixelBytes, row.size());
    addSignedMagnitudes(row, above, pixelBytes, 0, first, sums);
    const std::size_t end = vectorPart(vector, row.size(), pixelBytes, [&](VectorFilters v) {
        return v.addMagnitudes(row.data(), above.data(), row.size(), pixelBytes, sums.data());
    });
    addSignedMagnitudes(row, above, pixelBytes, end, row.size(), sums);
    // Ties go to the lower type.
    switch (std::min_element(sums.begin(), sums.end()) - sums.begin()) {
    case 0:
        return writeFiltered<0>(row, above, pixelBytes, vector, out);
    case 1:
        return writeFiltered<1>(row, above, pixelBytes, vector, out);
    case 2:
        return writeFiltered<2>(row, above, pixelBytes, vector, out);
    case 3:
        return writeFiltered<3>(row, above, pixelBytes, vector, out);
    // The index is between 0 and 4, so only type 4 gets here.
    default:
        return writeFiltered<4>(row, above, pixelBytes, vector, out);
    }
}

FilterPath fastestFilterPath() {
    // The processor is asked once, on the first call. back() is valid because the list holds at
    // least Scalar.
    static const FilterPath fastest = supportedFilterPaths().back();
    return fastest;
}

} // namespace

std::vector<FilterPath> supportedFilterPaths() {
    // Keep the order from slowest to fastest: fastestFilterPath() takes the last entry.
    std::vector<FilterPath> paths{FilterPath::Scalar};
#if defined(__x86_64__)
    paths.push_back(FilterPath::Sse2);
    // Checked at run time, since the build may carry AVX2 code that this processor can't execute.
    if (__builtin_cpu_supports("avx2"))
        paths.push_back(FilterPath::Avx2);
#endif
    return paths;
}

void filterRow(FilterChoice choice, std::span<const std::uint8_t> row,
               std::span<const std::uint8_t> above, std::size_t pixelBytes, std::uint8_t* out) {
    filterRow(fastestFilterPath(), choice, row, above, pixelBytes, out);
}

void filterRow(FilterPath path, FilterChoice choice, std::span<const std::uint8_t> row,
               std::span<const std::uint8_t> above, std::size_t pixelBytes, std::uint8_t* out) {
    const std::optional<VectorFilters> vector = vectorFilters(path);
    // Type 3 has no fixed choice of its own and is reached only through `adaptive`.
    switch (choice) {
    case FilterChoice::none:
        return writeFiltered<0>(row, above, pixelBytes, vector, out);
    case FilterChoice::sub:
        return writeFiltered<1>(row, above, pixelBytes, vector, out);
    case FilterChoice::up:
        return writeFiltered<2>(row, above, pixelBytes, vector, out);
    case FilterChoice::paeth:
        return writeFiltered<4>(row, above, pixelBytes, vector, out);
    case FilterChoice::adaptive:
        return filterAdaptive(row, above, pixelBytes, vector, out);
    }
}

void filterRows(FilterChoice choice, std::span<const std::uint8_t> rows, std::size_t rowBytes,
                std::span<const std::uint8_t> above, std::size_t pixelBytes,
                std::span<std::uint8_t> out) {
    // rowBytes must not be 0, and a partial row at the end is ignored. With rowBytes 5, row 2
    // reads bytes 11 to 14, has 6 to 9 above it and is written from out[10]. `out` must be
    // separate from `rows`, as each row is predicted from the unfiltered one before it.
    const std::size_t count = rows.size() / rowBytes;
    for (std::size_t row = 0; row < count; ++row)
        filterRow(choice, rows.subspan(row * rowBytes + 1, rowBytes - 1),
                  row == 0 ? above : rows.subspan((row - 1) * rowBytes + 1, rowBytes - 1),
                  pixelBytes, out.data() + row * rowBytes);
}

BlockFilterChooser::BlockFilterChooser() : quick_(1) {}

FilterChoice BlockFilterChooser::choose(std::span<const std::uint8_t> rows, std::size_t rowBytes,
                                        std::span<const std::uint8_t> above,
                                        std::size_t pixelBytes) {
    const std::size_t count = rows.size() / rowBytes;
    const auto row = [&](std::size_t r) { return rows.subspan(r * rowBytes + 1, rowBytes - 1); };
    // clear() keeps the capacity, so later blocks can reuse the memory.
    plain_.clear();
    sample_.clear();
    // The sample is filtered in its place among the block's rows, so that choosing `adaptive`
    // leaves only the other rows to filter.
    filtered_.resize(rows.size());
    // Without this reset, filterEveryRow() would take the previous block's rows for this one's.
    everyRowFiltered_ = false;
    for (std::size_t r = 0; r < count; ++r) {
        // Takes rows 0 to 3, 16 to 19, 32 to 35 and so on: 17 / 4 is 4, a multiple of 4, while 5 /
        // 4 is 1. A block of 40 rows gives 12.
        if (!sampled(r))
            continue;
        std::uint8_t* const out = filtered_.data() + r * rowBytes;
        filterRow(FilterChoice::adaptive, row(r), r == 0 ? above : row(r - 1), pixelBytes, out);
        sample_.insert(sample_.end(), out, out + rowBytes);
        // A type byte of 0 makes this a valid unfiltered row and keeps both samples the same
        // length, so that their compressed sizes compare fairly.
        plain_.push_back(0);
        plain_.insert(plain_.end(), row(r).begin(), row(r).end());
    }
    sampledBytes_ = sample_.size();
    sampledRows_ = sampledBytes_ / rowBytes;
    nonzero_ =
        sampledBytes_ - static_cast<std::size_t>(std::count(sample_.begin(), sample_.end(), 0));
    unfilteredSize_ = 0;
    adaptiveSize_ = 0;
    // Multiplying avoids the rounding of a division. Of 30,000 sampled bytes, 99 nonzero ones skip
    // the trial (29,700 is less), while 100 do not.
    bool adaptive = nonzero_ * smoothShare < sampledBytes_;
    if (!adaptive) {
        unfilteredSize_ = quick_.of(plain_);
        adaptiveSize_ = quick_.of(sample_);
        // A tie goes to `none`, which spares filtering the other rows.
        adaptive = adaptiveSize_ < unfilteredSize_;
    }
    // On `none`, filtered_ holds only the sampled rows of this block; the rest is not filled in
    // until filterEveryRow() is called.
    if (!adaptive)
        return FilterChoice::none;
    filterEveryRow(rows, rowBytes, above, pixelBytes);
    return FilterChoice::adaptive;
}

std::span<const std::uint8_t>
BlockFilterChooser::filterEveryRow(std::span<const std::uint8_t> rows, std::size_t rowBytes,
                                   std::span<const std::uint8_t> above, std::size_t pixelBytes) {
    // Repeated calls cost nothing. `rows` and `above` must be those given to choose(), which sized
    // filtered_ and filtered the sampled rows from them.
    if (!everyRowFiltered_) {
        const std::size_t count = rows.size() / rowBytes;
        const auto row = [&](std::size_t r) {
            return rows.subspan(r * rowBytes + 1, rowBytes - 1);
        };
        for (std::size_t r = 0; r < count; ++r)
            if (!sampled(r))
                filterRow(FilterChoice::adaptive, row(r), r == 0 ? above : row(r - 1), pixelBytes,
                          filtered_.data() + r * rowBytes);
        everyRowFiltered_ = true;
    }
    // The span points into filtered_, which the next choose() resizes and overwrites.
    return filtered_;
}

} // namespace raylight::imageio
