#include "window/picturebox.h"

#include <QMouseEvent>
#include <QPainter>

namespace raylight {
namespace {

// Exactly s >> 8: Qt's own conversion rounds, which would show some levels one step up.
QImage highBytes(const QImage& grey16) {
    QImage grey8(grey16.size(), QImage::Format_Grayscale8);
    for (int y = 0; y < grey16.height(); ++y) {
        const auto* from = reinterpret_cast<const quint16*>(grey16.constScanLine(y));
        uchar* to = grey8.scanLine(y);
        for (int x = 0; x < grey16.width(); ++x)
            to[x] = static_cast<uchar>(from[x] >> 8);
    }
    return grey8;
}

} // namespace

PictureBox::PictureBox(QWidget* parent) : QWidget(parent) {
    // Moves are reported with no button held too.
    setMouseTracking(true);
}

void PictureBox::setPicture(const QImage& picture) {
    picture_ = picture;
    pictureChanged();
}

void PictureBox::pictureChanged() {
    highBytes_ = picture_.format() == QImage::Format_Grayscale16 ? highBytes(picture_) : QImage();
    scaled_ = QImage();
    update();
}

void PictureBox::setStretch(bool stretch) {
    stretch_ = stretch;
    update();
}

void PictureBox::setSmooth(bool smooth) {
    smooth_ = smooth;
    pictureChanged();
}

void PictureBox::paintEvent(QPaintEvent*) {
    const QImage& shown = shownPicture();
    if (shown.isNull())
        return;
    QPainter painter(this);
    const qreal ratio = devicePixelRatioF();
    const QSize target = (QSizeF(size()) * ratio).toSize();
    if (!stretch_) {
        // Only the part that the control shows: a large picture costs no more than a small one.
        const QRect part = QRect(QPoint(0, 0), target).intersected(shown.rect());
        painter.drawImage(QRectF(QPointF(0, 0), QSizeF(part.size()) / ratio), shown, part);
        return;
    }
    if (target == shown.size()) {
        // A copy of the same size would share the pixels, and the next computation into
        // the picture would have to copy them all first.
        painter.drawImage(QRectF(rect()), shown);
        return;
    }
    // Scaling per paint would be slow with smoothing; the copy lasts until the picture,
    // the size or the pixel density changes.
    if (scaled_.size() != target) {
        scaled_ = shown.scaled(target, Qt::IgnoreAspectRatio,
                               smooth_ ? Qt::SmoothTransformation : Qt::FastTransformation);
        scaled_.setDevicePixelRatio(ratio);
    }
    painter.drawImage(QPointF(0, 0), scaled_);
}

void PictureBox::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton)
        pressed_ = true;
}

void PictureBox::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || !pressed_)
        return;
    pressed_ = false;
    // Like a button: a press released outside the control is no click.
    if (rect().contains(event->position().toPoint()))
        emit clicked();
}

void PictureBox::mouseMoveEvent(QMouseEvent* event) {
    emit mouseMoved(event->modifiers(), event->buttons(), event->position().toPoint());
}

} // namespace raylight
