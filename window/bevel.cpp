/*
 * Paints a two-pixel groove down the widget's left edge: a dark line, then a light one beside it.
 */
#include "window/bevel.h"

#include <QPainter>

namespace raylight {

void Bevel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const int bottom = height() - 1;
    painter.setPen(palette().color(QPalette::Dark));
    painter.drawLine(0, 0, 0, bottom);
    painter.setPen(palette().color(QPalette::Light));
    painter.drawLine(1, 0, 1, bottom);
}

} // namespace raylight
