#pragma once

#include <QImage>
#include <QWidget>

namespace raylight {

// Shows a picture, either stretched over the whole control (proportions not kept) or at one
// picture pixel per device pixel from the top-left corner, cut at the edges. A smooth control
// scales with area averaging, the others drop or repeat pixels. A 16-bit grey picture shows
// the high byte of each sample.
class PictureBox : public QWidget {
    Q_OBJECT

public:
    explicit PictureBox(QWidget* parent = nullptr);

    const QImage& picture() const { return picture_; }
    // For drawing into the picture in place; call pictureChanged() when done.
    QImage& picture() { return picture_; }
    void setPicture(const QImage& picture);
    // Forgets the scaled copy and repaints once control returns to the event loop.
    void pictureChanged();

    bool stretch() const { return stretch_; }
    void setStretch(bool stretch);
    bool smooth() const { return smooth_; }
    void setSmooth(bool smooth);

signals:
    void clicked();
    void mouseMoved(Qt::KeyboardModifiers modifiers, Qt::MouseButtons buttons, QPoint pos);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;

private:
    const QImage& shownPicture() const { return highBytes_.isNull() ? picture_ : highBytes_; }

    QImage picture_;
    QImage highBytes_; // of a 16-bit grey picture; null for any other
    QImage scaled_;    // the shown picture at the control's size in device pixels, when needed
    bool stretch_ = true;
    bool smooth_ = false;
    bool pressed_ = false;
};

} // namespace raylight
