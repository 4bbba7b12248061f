#pragma once

#include "tools/indexed_image.h"

#include <QImage>

namespace raylight::tools {

// Reduces a drawing to a palette of exactly `usedEntries` entries, all of them used.
// Fully transparent pixels become entry 0, pure white: the background. Every other pixel is
// laid over white and takes one of entries 1 .. usedEntries - 1, which are never pure white,
// so that the faintest rim stays apart from the background. Median cut, fully deterministic.
// Throws std::runtime_error when the drawing has too few colors to fill the palette.
IndexedImage quantise(const QImage& drawing, int usedEntries);

} // namespace raylight::tools
