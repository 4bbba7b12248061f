/*
 * Paints a small button picture in three layers on one transparent image: shadow, disc, then play
 * sign. The order matters, because each layer covers part of what lies below; the opaque disc
 * hides the shadow's upper part. The layers share one painter, and the disc leaves its pen and
 * brush changed, so each layer sets its own before drawing. Coordinates are fixed pixels for the
 * 42 x 43 canvas and do not follow a change of its size.
 */
#include "tools/playglyph.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>

namespace raylight::tools {

namespace {

constexpr QPointF discCentre(21.0, 19.5);
constexpr double discRadius = 18.5;

void drawShadow(QPainter& painter) {
    // A round gradient squeezed into a flat ellipse under the disc.
    painter.save();
    painter.translate(discCentre.x(), 38.5);
    // The radius of 17 shrinks to 4.25 vertically, so the shadow spans y 34.25 to 42.75 and just
    // fits the height of 43.
    painter.scale(1.0, 0.25);
    QRadialGradient shade(QPointF(0.0, 0.0), 17.0);
    shade.setColorAt(0.0, QColor(60, 60, 60, 150));
    shade.setColorAt(0.55, QColor(90, 90, 90, 70));
    shade.setColorAt(1.0, QColor(128, 128, 128, 0));
    painter.setPen(Qt::NoPen);
    painter.setBrush(shade);
    painter.drawEllipse(QPointF(0.0, 0.0), 17.0, 17.0);
    painter.restore();
}

void drawDisc(QPainter& painter) {
    QRadialGradient body(discCentre, discRadius, QPointF(15.0, 12.0));
    body.setColorAt(0.0, QColor(150, 232, 110));
    body.setColorAt(0.45, QColor(60, 178, 48));
    body.setColorAt(0.85, QColor(22, 120, 22));
    body.setColorAt(1.0, QColor(12, 86, 14));
    painter.setPen(QPen(QColor(10, 72, 12), 1.0));
    painter.setBrush(body);
    // Half of the one-pixel pen falls outside the ellipse, so a radius of 18 puts the outer edge
    // at 18.5, discRadius.
    painter.drawEllipse(discCentre, discRadius - 0.5, discRadius - 0.5);

    // Light thrown back from below, inside the lower rim.
    QRadialGradient glow(QPointF(21.0, 33.0), 14.0);
    glow.setColorAt(0.0, QColor(140, 230, 110, 120));
    glow.setColorAt(1.0, QColor(140, 230, 110, 0));
    painter.setPen(Qt::NoPen);
    painter.setBrush(glow);
    painter.drawEllipse(discCentre, discRadius - 1.5, discRadius - 1.5);

    // The gloss: a bright reflection across the upper half.
    QLinearGradient gloss(QPointF(0.0, 2.5), QPointF(0.0, 18.0));
    gloss.setColorAt(0.0, QColor(255, 255, 255, 235));
    gloss.setColorAt(0.8, QColor(255, 255, 255, 50));
    gloss.setColorAt(1.0, QColor(255, 255, 255, 20));
    // The pen is still Qt::NoPen from the glow, so the gloss gets no outline.
    painter.setBrush(gloss);
    painter.drawEllipse(QRectF(8.5, 2.5, 25.0, 15.0));
}

// Set a little left of the disc's centre, so that its weight looks centred.
void drawPlaySign(QPainter& painter) {
    QPainterPath triangle;
    triangle.moveTo(13.0, 10.5);
    triangle.lineTo(27.0, 19.5);
    triangle.lineTo(13.0, 28.5);
    triangle.closeSubpath();
    QLinearGradient face(QPointF(0.0, 10.5), QPointF(0.0, 28.5));
    face.setColorAt(0.0, QColor(246, 246, 246));
    face.setColorAt(1.0, QColor(200, 204, 200));
    painter.setPen(QPen(QColor(40, 90, 40, 110), 0.8));
    painter.setBrush(face);
    painter.drawPath(triangle);
}

} // namespace

QImage drawPlayGlyph() {
    QImage image(playGlyphWidth, playGlyphHeight, QImage::Format_ARGB32_Premultiplied);
    // A new QImage has uninitialised pixels, and painting would blend with them.
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    drawShadow(painter);
    drawDisc(painter);
    drawPlaySign(painter);
    // Painting must end before the image is handed to the caller.
    painter.end();
    return image;
}

} // namespace raylight::tools
