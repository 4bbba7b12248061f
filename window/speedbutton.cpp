/*
 * Sets up a flat, icon-only button and turns a given picture into its icon, cutting the background
 * out first.
 */
#include "window/speedbutton.h"

#include <QBitmap>
#include <QImage>
#include <QPixmap>

namespace raylight {
namespace {

QPixmap withoutBackground(QImage picture) {
    const QPoint corner(0, picture.height() - 1);
    if (picture.format() == QImage::Format_Indexed8) {
        const int background = picture.pixelIndex(corner);
        picture.setColor(background, qRgba(0, 0, 0, 0));
        return QPixmap::fromImage(picture);
    }
    QPixmap pixmap = QPixmap::fromImage(picture);
    // The match is by colour here, so pixels of that colour inside the drawing turn transparent
    // too.
    pixmap.setMask(QBitmap::fromImage(picture.createMaskFromColor(picture.pixel(corner))));
    return pixmap;
}

} // namespace

SpeedButton::SpeedButton(QWidget* parent) : QToolButton(parent) {
    setAutoRaise(true);
    setToolButtonStyle(Qt::ToolButtonIconOnly);
    setFocusPolicy(Qt::NoFocus);
}

void SpeedButton::setGlyph(const QImage& picture) {
    if (picture.isNull()) {
        setIcon(QIcon());
        return;
    }
    setIcon(QIcon(withoutBackground(picture)));
    // Without this, the style's default icon size would shrink a larger picture.
    setIconSize(picture.size());
}

} // namespace raylight
