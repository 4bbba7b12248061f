/*
 * Turns a drawing into palette indices by median cut. The visible pixels, laid over white, are
 * counted by color, and all the colors start in one box. The widest box is split again and again
 * until there is one box for each entry besides the background. Each box's mean becomes a palette
 * entry, and a second pass over the pixels looks up the entry of each color. Ordered maps and full
 * tie-breaking keep the result the same on every run.
 */
#include "tools/quantiser.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <stdexcept>
#include <string>
#include <utility>

namespace raylight::tools {

namespace {

struct ColorCount {
    Rgb color;
    std::int64_t pixels = 0;
};

// A box of median cut: the distinct colors it holds.
using Box = std::vector<ColorCount>;

int channel(const Rgb& color, int axis) {
    return axis == 0 ? color.r : axis == 1 ? color.g : color.b;
}

struct Extent {
    int axis = 0;
    int range = 0;
};

// Strict comparison lets the earlier axis win a tie; a box of one color gives range 0.
Extent longestAxis(const Box& box) {
    Extent longest;
    for (int axis = 0; axis < 3; ++axis) {
        const auto [low, high] =
            std::minmax_element(box.begin(), box.end(), [axis](const auto& a, const auto& b) {
                return channel(a.color, axis) < channel(b.color, axis);
            });
        const int range = channel(high->color, axis) - channel(low->color, axis);
        if (range > longest.range)
            longest = {axis, range};
    }
    return longest;
}

std::int64_t pixelCount(const Box& box) {
    std::int64_t pixels = 0;
    for (const ColorCount& c : box)
        pixels += c.pixels;
    return pixels;
}

// Splits at the pixel-weighted median along the longest axis; both halves keep a color.
std::pair<Box, Box> split(Box box) {
    const int axis = longestAxis(box).axis;
    std::sort(box.begin(), box.end(), [axis](const ColorCount& a, const ColorCount& b) {
        const int ca = channel(a.color, axis);
        const int cb = channel(b.color, axis);
        // Equal channel values fall back to the whole color, because std::sort does not keep the
        // order of ties.
        return ca < cb || (ca == cb && a.color < b.color);
    });
    const std::int64_t total = pixelCount(box);
    std::size_t cut = 1;
    std::int64_t lower = box.front().pixels;
    // Stops once the lower part holds half the pixels, or one color is left for the upper. Counts
    // 1, 1, 8 cut after the second color: 2 and 8 pixels.
    while (cut < box.size() - 1 && 2 * lower < total)
        lower += box[cut++].pixels;
    // The upper part is copied out before resize drops it.
    Box upper(box.begin() + static_cast<std::ptrdiff_t>(cut), box.end());
    box.resize(cut);
    return {std::move(box), std::move(upper)};
}

// The box to split next: the widest one, the fuller one among equals; -1 when none can be split.
int widestBox(const std::vector<Box>& boxes) {
    int best = -1;
    std::pair<int, std::int64_t> bestKey{0, 0};
    for (std::size_t i = 0; i < boxes.size(); ++i) {
        const std::pair<int, std::int64_t> key{longestAxis(boxes[i]).range, pixelCount(boxes[i])};
        // Pairs compare range first, then pixels; on a full tie the earlier box stays.
        if (key.first > 0 && key > bestKey) {
            best = static_cast<int>(i);
            bestKey = key;
        }
    }
    return best;
}

Rgb meanColor(const Box& box) {
    std::int64_t sum[3] = {0, 0, 0};
    for (const ColorCount& c : box)
        for (int axis = 0; axis < 3; ++axis)
            sum[axis] += channel(c.color, axis) * c.pixels;
    const std::int64_t total = pixelCount(box);
    const auto rounded = [total](std::int64_t s) {
        // Rounds to nearest in integers, halves up: one pixel each of 10 and 13 gives (46 + 2) / 4
        // = 12.
        return static_cast<std::uint8_t>((2 * s + total) / (2 * total));
    };
    return {rounded(sum[0]), rounded(sum[1]), rounded(sum[2])};
}

// A premultiplied pixel laid over white: exact, since the color is already scaled by alpha.
Rgb overWhite(QRgb pixel) {
    // White shows through by 255 - alpha: red 40 at alpha 100 gives 40 + 155 = 195. A
    // premultiplied channel is at most alpha, so the sum stays within 255.
    const int clear = 255 - qAlpha(pixel);
    return {static_cast<std::uint8_t>(qRed(pixel) + clear),
            static_cast<std::uint8_t>(qGreen(pixel) + clear),
            static_cast<std::uint8_t>(qBlue(pixel) + clear)};
}

} // namespace

IndexedImage quantise(const QImage& drawing, int usedEntries) {
    if (usedEntries < 2 || usedEntries > 256)
        throw std::invalid_argument("a palette holds 2 to 256 used entries, not " +
                                    std::to_string(usedEntries));
    // Both the QRgb access below and overWhite rely on this format.
    const QImage art = drawing.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    const auto premultiplied = [&art](int x, int y) {
        return reinterpret_cast<const QRgb*>(art.constScanLine(y))[x];
    };

    std::map<Rgb, std::int64_t> histogram;
    for (int y = 0; y < art.height(); ++y)
        for (int x = 0; x < art.width(); ++x)
            if (const QRgb pixel = premultiplied(x, y); qAlpha(pixel) != 0)
                ++histogram[overWhite(pixel)];

    std::vector<Box> boxes(1);
    for (const auto& [color, pixels] : histogram)
        boxes.front().push_back({color, pixels});
    // Entry 0 is the background, so 16 used entries need 15 boxes.
    while (static_cast<int>(boxes.size()) < usedEntries - 1) {
        const int widest = widestBox(boxes);
        if (widest < 0)
            throw std::runtime_error("the drawing has " + std::to_string(histogram.size()) +
                                     " colours besides the background, too few for " +
                                     std::to_string(usedEntries) + " palette entries");
        auto [lower, upper] = split(std::move(boxes[static_cast<std::size_t>(widest)]));
        boxes[static_cast<std::size_t>(widest)] = std::move(lower);
        boxes.push_back(std::move(upper));
    }

    // Entries in color order, for a tidy palette.
    std::vector<std::pair<Rgb, std::size_t>> entries;
    // The box index travels with its mean, so that the box can still be found after sorting.
    for (std::size_t i = 0; i < boxes.size(); ++i)
        entries.emplace_back(meanColor(boxes[i]), i);
    std::sort(entries.begin(), entries.end());

    IndexedImage result;
    result.width = art.width();
    result.height = art.height();
    result.palette[0] = white;
    std::map<Rgb, std::uint8_t> entryOf;
    for (std::size_t k = 0; k < entries.size(); ++k) {
        const auto entry = static_cast<std::uint8_t>(k + 1);
        const Rgb mean = entries[k].first;
        // A mean of pure white is moved to 254, to differ from the background entry.
        result.palette[entry] = mean == white ? Rgb{254, 254, 254} : mean;
        // The boxes share out all the histogram's colors, so the lookup below finds every visible
        // pixel's color.
        for (const ColorCount& c : boxes[entries[k].second])
            entryOf[c.color] = entry;
    }
    result.indices.reserve(static_cast<std::size_t>(result.width) * result.height);
    for (int y = 0; y < art.height(); ++y)
        for (int x = 0; x < art.width(); ++x) {
            const QRgb pixel = premultiplied(x, y);
            // Alpha decides, not color: a faint pixel that comes out white over white still gets
            // an entry above 0.
            result.indices.push_back(qAlpha(pixel) == 0 ? 0 : entryOf.at(overWhite(pixel)));
        }
    return result;
}

} // namespace raylight::tools
