#include "imageio/pngfilter.h"

#include "imageio/paeth.h"

#include <algorithm>
#include <array>
#include <vector>

namespace raylight::imageio {
namespace {

// The filtered byte at `i` for filter `type`; `left` and `upperLeft` are 0 in the first pixel.
inline std::uint8_t filtered(int type, unsigned value, unsigned left, unsigned up,
                             unsigned upperLeft) {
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

// Calls `visit(i, filteredByte)` for every byte of the row, in order; the filter type is a
// template argument so that each loop is compiled for its own type.
template <int type, typename Visit>
void forEachFiltered(std::span<const std::uint8_t> row, std::span<const std::uint8_t> above,
                     std::size_t pixelBytes, Visit visit) {
    const std::size_t first = std::min(pixelBytes, row.size());
    for (std::size_t i = 0; i < first; ++i)
        visit(i, filtered(type, row[i], 0, above[i], 0));
    for (std::size_t i = first; i < row.size(); ++i)
        visit(i, filtered(type, row[i], row[i - pixelBytes], above[i], above[i - pixelBytes]));
}

template <int type>
void writeFiltered(std::span<const std::uint8_t> row, std::span<const std::uint8_t> above,
                   std::size_t pixelBytes, std::uint8_t* out) {
    out[0] = static_cast<std::uint8_t>(type);
    forEachFiltered<type>(row, above, pixelBytes,
                          [out](std::size_t i, std::uint8_t byte) { out[i + 1] = byte; });
}

// The sum of the filtered bytes read as signed, which is small when the filter predicted well.
template <int type>
std::uint64_t signedMagnitude(std::span<const std::uint8_t> row,
                              std::span<const std::uint8_t> above, std::size_t pixelBytes) {
    std::uint64_t sum = 0;
    forEachFiltered<type>(row, above, pixelBytes, [&sum](std::size_t, std::uint8_t byte) {
        sum += byte < 128 ? byte : 256u - byte;
    });
    return sum;
}

void filterAdaptive(std::span<const std::uint8_t> row, std::span<const std::uint8_t> above,
                    std::size_t pixelBytes, std::uint8_t* out) {
    const std::array<std::uint64_t, 5> sums = {
        signedMagnitude<0>(row, above, pixelBytes), signedMagnitude<1>(row, above, pixelBytes),
        signedMagnitude<2>(row, above, pixelBytes), signedMagnitude<3>(row, above, pixelBytes),
        signedMagnitude<4>(row, above, pixelBytes)};
    // Ties go to the lower type.
    switch (std::min_element(sums.begin(), sums.end()) - sums.begin()) {
    case 0:
        return writeFiltered<0>(row, above, pixelBytes, out);
    case 1:
        return writeFiltered<1>(row, above, pixelBytes, out);
    case 2:
        return writeFiltered<2>(row, above, pixelBytes, out);
    case 3:
        return writeFiltered<3>(row, above, pixelBytes, out);
    default:
        return writeFiltered<4>(row, above, pixelBytes, out);
    }
}

} // namespace

void filterRow(FilterChoice choice, std::span<const std::uint8_t> row,
               std::span<const std::uint8_t> above, std::size_t pixelBytes, std::uint8_t* out) {
    switch (choice) {
    case FilterChoice::none:
        return writeFiltered<0>(row, above, pixelBytes, out);
    case FilterChoice::sub:
        return writeFiltered<1>(row, above, pixelBytes, out);
    case FilterChoice::up:
        return writeFiltered<2>(row, above, pixelBytes, out);
    case FilterChoice::paeth:
        return writeFiltered<4>(row, above, pixelBytes, out);
    case FilterChoice::adaptive:
        return filterAdaptive(row, above, pixelBytes, out);
    }
}

void filterRows(FilterChoice choice, std::span<const std::uint8_t> rows, std::size_t rowBytes,
                std::span<const std::uint8_t> above, std::size_t pixelBytes,
                std::span<std::uint8_t> out) {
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
    trial_.resize(rows.size());
    filterRows(FilterChoice::none, rows, rowBytes, above, pixelBytes, trial_);
    unfilteredSize_ = quick_.of(trial_);
    filterRows(FilterChoice::adaptive, rows, rowBytes, above, pixelBytes, trial_);
    adaptiveSize_ = quick_.of(trial_);
    return adaptiveSize_ < unfilteredSize_ ? FilterChoice::adaptive : FilterChoice::none;
}

} // namespace raylight::imageio
