#include "window/picturebox.h"

#include <QMouseEvent>
#include <QPainter>

namespace raylight {

PictureBox::PictureBox(QWidget* parent) : QWidget(parent) {
    // Moves are reported with no button held too.
    setMouseTracking(true);
}

void PictureBox::setPicture(const QImage& picture) {
    picture_ = picture;
    pictureChanged();
}

void PictureBox::pictureChanged() {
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
    if (picture_.isNull())
        return;
    QPainter painter(this);
    const qreal ratio = devicePixelRatioF();
    if (!stretch_) {
        painter.drawImage(QRectF(QPointF(0, 0), QSizeF(picture_.size()) / ratio), picture_);
        return;
    }
    // Scaling per paint would be slow with smoothing; the copy lasts until the picture,
    // the size or the pixel density changes.
    const QSize target = (QSizeF(size()) * ratio).toSize();
    if (scaled_.size() != target) {
        scaled_ = picture_.scaled(target, Qt::IgnoreAspectRatio,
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
