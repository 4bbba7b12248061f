// The filters of pngfilter.cpp over the middle of a row, written once for any vector width and
// built by pngfilter_sse2.cpp and pngfilter_avx2.cpp. Only intrinsics and this file's own code:
// a copy of another header's inline code built for AVX2 could be the one the linker keeps for
// everybody. Everything is in an unnamed namespace, each including file getting its own.
#pragma once

#include <cstddef>
#include <cstdint>

namespace raylight::imageio {
namespace {

// The five filtered vectors of one stretch of bytes, from the bytes themselves (x), on the left
// (a), above (b) and above-left (c).
template <typename V> struct FilteredLanes { typename V::Vec none, sub, up, average, paeth; };

template <typename V>
inline typename V::Vec paethOf(typename V::Vec x, typename V::Vec a, typename V::Vec b,
                               typename V::Vec c) {
    // Distances in 16-bit lanes, where a + b - 2c fits; ties go to a, then to b.
    const auto half = [](typename V::Vec x16, typename V::Vec a16, typename V::Vec b16,
                         typename V::Vec c16) {
        const typename V::Vec toAsigned = V::sub16(b16, c16);
        const typename V::Vec toBsigned = V::sub16(a16, c16);
        const typename V::Vec toA = V::abs16(toAsigned);
        const typename V::Vec toB = V::abs16(toBsigned);
        const typename V::Vec toC = V::abs16(V::add16(toAsigned, toBsigned));
        const typename V::Vec notA = V::orBits(V::greater16(toA, toB), V::greater16(toA, toC));
        const typename V::Vec notB = V::greater16(toB, toC);
        const typename V::Vec bOrC = V::select(notB, c16, b16);
        return V::sub16(x16, V::select(notA, bOrC, a16));
    };
    const typename V::Vec low = half(V::low16(x), V::low16(a), V::low16(b), V::low16(c));
    const typename V::Vec high = half(V::high16(x), V::high16(a), V::high16(b), V::high16(c));
    // The differences wrap as bytes do: keep the low byte of each lane before packing.
    return V::packLowBytes(low, high);
}

template <typename V>
inline FilteredLanes<V> filteredAt(const std::uint8_t* row, const std::uint8_t* above,
                                   std::size_t i, std::size_t pixelBytes) {
    const typename V::Vec x = V::load(row + i);
    const typename V::Vec a = V::load(row + i - pixelBytes);
    const typename V::Vec b = V::load(above + i);
    const typename V::Vec c = V::load(above + i - pixelBytes);
    return {x, V::sub8(x, a), V::sub8(x, b), V::sub8(x, V::floorAverage(a, b)),
            paethOf<V>(x, a, b, c)};
}

// Adds to sums[type] the bytes from pixelBytes on, filtered with each type and read as signed,
// in absolute value, as far as whole vectors reach; returns where they end.
template <typename V>
inline std::size_t addMagnitudes(const std::uint8_t* row, const std::uint8_t* above, std::size_t n,
                                 std::size_t pixelBytes, std::uint64_t* sums) {
    typename V::Vec total[5] = {V::zero(), V::zero(), V::zero(), V::zero(), V::zero()};
    std::size_t i = pixelBytes;
    for (; i + V::width <= n; i += V::width) {
        const FilteredLanes<V> f = filteredAt<V>(row, above, i, pixelBytes);
        total[0] = V::addMagnitude(total[0], f.none);
        total[1] = V::addMagnitude(total[1], f.sub);
        total[2] = V::addMagnitude(total[2], f.up);
        total[3] = V::addMagnitude(total[3], f.average);
        total[4] = V::addMagnitude(total[4], f.paeth);
    }
    for (int type = 0; type < 5; ++type)
        sums[type] += V::sum64(total[type]);
    return i;
}

// Writes out[i] for the bytes from pixelBytes on, filtered with `type`, as far as whole vectors
// reach; returns where they end.
template <typename V>
inline std::size_t writeFilteredLanes(int type, const std::uint8_t* row, const std::uint8_t* above,
                                      std::size_t n, std::size_t pixelBytes, std::uint8_t* out) {
    std::size_t i = pixelBytes;
    for (; i + V::width <= n; i += V::width) {
        const typename V::Vec x = V::load(row + i);
        const typename V::Vec a = V::load(row + i - pixelBytes);
        const typename V::Vec b = V::load(above + i);
        switch (type) {
        case 1:
            V::store(out + i, V::sub8(x, a));
            break;
        case 2:
            V::store(out + i, V::sub8(x, b));
            break;
        case 3:
            V::store(out + i, V::sub8(x, V::floorAverage(a, b)));
            break;
        case 4:
            V::store(out + i, paethOf<V>(x, a, b, V::load(above + i - pixelBytes)));
            break;
        default:
            V::store(out + i, x);
            break;
        }
    }
    return i;
}

} // namespace
} // namespace raylight::imageio
