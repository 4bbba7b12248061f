#pragma once

#include <QImage>

namespace raylight::tools {

inline constexpr int playGlyphWidth = 42;
inline constexpr int playGlyphHeight = 43;

// The play button's picture on a transparent background: a glossy green disc with a light
// grey play sign and a soft shadow beneath. Needs a QGuiApplication.
QImage drawPlayGlyph();

} // namespace raylight::tools
