#pragma once

#include <QPoint>
#include <QWidget>

namespace raylight {

// Puts a top-level window that is not shown yet at `place` in screen pixels, exactly, at any
// scale: Qt's own move() takes whole logical pixels, and at scale 1.5 no whole logical y
// lands on 250. On X11 the native window is moved itself; elsewhere the nearest logical point
// is the best there is.
void placeInScreenPixels(QWidget& window, QPoint place);

} // namespace raylight
