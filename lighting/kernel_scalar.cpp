#include "lighting/kernels.h"

#include <algorithm>
#include <cstring>

namespace raylight::kernels {
namespace {

struct RaysUpTo8 {
    const RowTables& tables;
    std::int32_t operator()(const std::uint8_t* pixel) const { return tables.raysUpTo[*pixel]; }
};

struct RaysUpTo16 {
    WideDivision division;
    std::int32_t operator()(const std::uint8_t* pixel) const {
        std::uint16_t sample;
        std::memcpy(&sample, pixel, sizeof sample);
        return static_cast<std::int32_t>((sample * division.multiplier) >> division.shift) + 1;
    }
};

// Goes on from step `first` of a line with `lit` = reach(first - 1) rays accounted for, over
// `count` cells from `cells`, passing each up to the one that uses up the last ray to
// emit(i, hits), i counted from the run's first cell. A row is a line seen from its step 0.
template <typename RaysUpTo, typename Emit>
RunEnd castRun(const RowTables& tables, RaysUpTo raysUpTo, const std::uint8_t* cells,
               int bytesPerPixel, int count, int first, std::int32_t lit, Emit&& emit) {
    // With ahead(x) = reach(x) - x the maximum reads ahead(x) = max(ahead(x - 1) - 1, u(x)),
    // which compiles to a conditional move. x stays below the number of rays (at most
    // 640,000 along a row, 16,321 more along a slanted line), so nothing here overflows.
    const std::int32_t rays = tables.rays;
    std::int32_t ahead = lit - first + 1;
    for (int i = 0; i < count; ++i, cells += bytesPerPixel) {
        ahead = std::max(ahead - 1, raysUpTo(cells));
        const std::int32_t reach = first + i + ahead;
        if (reach >= rays) {
            emit(i, rays - lit);
            return {i + 1, rays};
        }
        emit(i, reach - lit);
        lit = reach;
    }
    return {count, lit};
}

template <typename RaysUpTo, typename Emit>
int castFrom(const RowTables& tables, RaysUpTo raysUpTo, const std::uint8_t* samples,
             int bytesPerPixel, int width, int x, std::int32_t lit, Emit&& emit) {
    const auto shifted = [&emit, x](int i, std::int32_t hits) { emit(x + i, hits); };
    return x + castRun(tables, raysUpTo, samples + static_cast<std::ptrdiff_t>(x) * bytesPerPixel,
                       bytesPerPixel, width - x, x, lit, shifted)
                   .passed;
}

struct WritePixel {
    const RowTables& tables;
    std::uint32_t* out;
    void operator()(int column, std::int32_t hits) const {
        out[column] = tables.byHits[std::min(hits, saturatingHits)];
    }
};

} // namespace

int lightRowScalar(const RowTables& tables, const std::uint8_t* samples, int bytesPerPixel,
                   int width, std::uint32_t* out, int x, std::int32_t lit) {
    return castFrom(tables, RaysUpTo8{tables}, samples, bytesPerPixel, width, x, lit,
                    WritePixel{tables, out});
}

int lightRowScalar16(const RowTables& tables, const std::uint8_t* samples, int bytesPerPixel,
                     int width, std::uint32_t* out, int x, std::int32_t lit) {
    return castFrom(tables, RaysUpTo16{tables.wide}, samples, bytesPerPixel, width, x, lit,
                    WritePixel{tables, out});
}

RunEnd lightRunScalar(const RowTables& tables, const std::uint8_t* cells, int bytesPerPixel,
                      int count, std::uint32_t* out, int first, std::int32_t lit) {
    return castRun(tables, RaysUpTo8{tables}, cells, bytesPerPixel, count, first, lit,
                   WritePixel{tables, out});
}

RunEnd lightRunScalar16(const RowTables& tables, const std::uint8_t* cells, int bytesPerPixel,
                        int count, std::uint32_t* out, int first, std::int32_t lit) {
    return castRun(tables, RaysUpTo16{tables.wide}, cells, bytesPerPixel, count, first, lit,
                   WritePixel{tables, out});
}

RunEnd countRun(const RowTables& tables, const std::uint8_t* cells, int bytesPerPixel,
                int bitsPerSample, int count, std::int32_t* hits, int first, std::int32_t lit) {
    const auto put = [hits](int i, std::int32_t n) { hits[i] = n; };
    return bitsPerSample == 16
               ? castRun(tables, RaysUpTo16{tables.wide}, cells, bytesPerPixel, count, first, lit,
                         put)
               : castRun(tables, RaysUpTo8{tables}, cells, bytesPerPixel, count, first, lit, put);
}

void countRowHits(const RowTables& tables, const std::uint8_t* samples, int bytesPerPixel,
                  int bitsPerSample, int width, std::int32_t* hits) {
    const auto count = [hits](int x, std::int32_t n) { hits[x] = n; };
    const int lit =
        bitsPerSample == 16
            ? castFrom(tables, RaysUpTo16{tables.wide}, samples, bytesPerPixel, width, 0, 0, count)
            : castFrom(tables, RaysUpTo8{tables}, samples, bytesPerPixel, width, 0, 0, count);
    std::fill(hits + lit, hits + width, 0);
}

} // namespace raylight::kernels
