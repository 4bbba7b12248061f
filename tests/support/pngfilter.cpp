/*
 * Filters rows of 8-bit RGB the way PNG stores them: apart from type 0, each byte becomes its
 * difference, modulo 256, from a prediction made of its neighbours. filterRow writes the type byte
 * and lets one filter fill the bytes behind it, or leaves both to filterAdaptive, which tries all
 * five types. Nothing is kept between calls, so the caller must hand in the previous row as it was
 * before filtering.
 */
#include "tests/support/pngfilter.h"

#include "imageio/paeth.h"

#include <array>
#include <cstdlib>
#include <vector>

namespace raylight::test {
namespace {

// One byte each of R, G and B, so stepping back by this many reaches the same channel of the pixel
// to the left.
constexpr std::size_t pixelBytes = 3;

void filterNone(std::span<const std::uint8_t> row, std::uint8_t* out) {
    for (std::size_t i = 0; i < row.size(); ++i)
        out[i] = row[i];
}

// The first pixel has nothing to its left and is copied. The row 10 20 30 15 18 35 becomes 10 20
// 30 5 254 5, where 18 - 20 = -2 is stored as 254.
void filterSub(std::span<const std::uint8_t> row, std::uint8_t* out) {
    // Keeps the copy inside a row shorter than one pixel.
    const std::size_t first = std::min(pixelBytes, row.size());
    for (std::size_t i = 0; i < first; ++i)
        out[i] = row[i];
    for (std::size_t i = pixelBytes; i < row.size(); ++i)
        out[i] = static_cast<std::uint8_t>(row[i] - row[i - pixelBytes]);
}

// `above` must be at least as long as `row`, here and in the filters below.
void filterUp(std::span<const std::uint8_t> row, std::span<const std::uint8_t> above,
              std::uint8_t* out) {
    for (std::size_t i = 0; i < row.size(); ++i)
        out[i] = static_cast<std::uint8_t>(row[i] - above[i]);
}

void filterAverage(std::span<const std::uint8_t> row, std::span<const std::uint8_t> above,
                   std::uint8_t* out) {
    for (std::size_t i = 0; i < row.size(); ++i) {
        // The sum is taken in unsigned, as a byte could not hold 255 + 255. Left 5 and above 8
        // predict 13 >> 1 = 6, so a byte of 4 is stored as 254.
        const unsigned left = i >= pixelBytes ? row[i - pixelBytes] : 0u;
        out[i] = static_cast<std::uint8_t>(row[i] - ((left + above[i]) >> 1));
    }
}

void filterPaeth(std::span<const std::uint8_t> row, std::span<const std::uint8_t> above,
                 std::uint8_t* out) {
    const std::size_t first = std::min(pixelBytes, row.size());
    // With left and upper left both 0 the Paeth predictor comes out as the byte above, so it is
    // subtracted directly.
    for (std::size_t i = 0; i < first; ++i)
        out[i] = static_cast<std::uint8_t>(row[i] - above[i]);
    for (std::size_t i = pixelBytes; i < row.size(); ++i)
        out[i] = static_cast<std::uint8_t>(
            row[i] - imageio::paethPredictor(row[i - pixelBytes], above[i], above[i - pixelBytes]));
}

// The sum of the bytes read as signed, which is small when the filter predicted well.
std::uint64_t signedMagnitude(const std::uint8_t* bytes, std::size_t size) {
    std::uint64_t sum = 0;
    // 254 stands for -2 and adds 2; 128 adds 128.
    for (std::size_t i = 0; i < size; ++i)
        sum += bytes[i] < 128 ? bytes[i] : 256u - bytes[i];
    return sum;
}

void filterAdaptive(std::span<const std::uint8_t> row, std::span<const std::uint8_t> above,
                    std::uint8_t* out) {
    std::vector<std::uint8_t> trial(row.size());
    std::uint8_t best = 0;
    // Starts at the largest value so that type 0 is sure to be taken first and `out` is filled.
    std::uint64_t bestSum = ~std::uint64_t{0};
    for (std::uint8_t type = 0; type <= 4; ++type) {
        std::uint8_t* target = trial.data();
        switch (type) {
        case 0:
            filterNone(row, target);
            break;
        case 1:
            filterSub(row, target);
            break;
        case 2:
            filterUp(row, above, target);
            break;
        case 3:
            filterAverage(row, above, target);
            break;
        default:
            filterPaeth(row, above, target);
            break;
        }
        const std::uint64_t sum = signedMagnitude(target, row.size());
        // On a tie the lower type stays: an all-zero row under another gives 0 five times and
        // keeps type 0.
        if (sum < bestSum) {
            bestSum = sum;
            best = type;
            std::copy(trial.begin(), trial.end(), out + 1);
        }
    }
    out[0] = best;
}

} // namespace

// `out` must not overlap the rows, because filters read bytes to the left after writing there.
// Type 3 has no choice of its own and comes only from adaptive.
void filterRow(FilterChoice choice, std::span<const std::uint8_t> rgb,
               std::span<const std::uint8_t> above, std::uint8_t* out) {
    switch (choice) {
    case FilterChoice::none:
        out[0] = 0;
        filterNone(rgb, out + 1);
        break;
    case FilterChoice::sub:
        out[0] = 1;
        filterSub(rgb, out + 1);
        break;
    case FilterChoice::up:
        out[0] = 2;
        filterUp(rgb, above, out + 1);
        break;
    case FilterChoice::paeth:
        out[0] = 4;
        filterPaeth(rgb, above, out + 1);
        break;
    case FilterChoice::adaptive:
        filterAdaptive(rgb, above, out);
        break;
    }
}

} // namespace raylight::test
