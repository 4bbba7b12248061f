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

// Goes on from column x with `lit` = reach(x - 1) rays accounted for, passing every column up
// to the one that uses up the last ray to emit(x, hits). Returns how many columns it passed,
// those before x included.
template <typename RaysUpTo, typename Emit>
int castFrom(const RowTables& tables, RaysUpTo raysUpTo, const std::uint8_t* samples,
             int bytesPerPixel, int width, int x, std::int32_t lit, Emit&& emit) {
    // With ahead(x) = reach(x) - x the maximum reads ahead(x) = max(ahead(x - 1) - 1, u(x)),
    // which compiles to a conditional move. x stays below the number of rays (at most
    // 640,000), so nothing here overflows.
    const std::int32_t rays = tables.rays;
    std::int32_t ahead = lit - x + 1;
    samples += static_cast<std::ptrdiff_t>(x) * bytesPerPixel;
    for (; x < width; ++x, samples += bytesPerPixel) {
        ahead = std::max(ahead - 1, raysUpTo(samples));
        const std::int32_t reach = x + ahead;
        if (reach >= rays) {
            emit(x, rays - lit);
            return x + 1;
        }
        emit(x, reach - lit);
        lit = reach;
    }
    return width;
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
