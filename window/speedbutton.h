#pragma once

#include <QToolButton>

namespace raylight {

// A flat push button that shows one picture and nothing else, and never takes the focus.
class SpeedButton : public QToolButton {
    Q_OBJECT

public:
    explicit SpeedButton(QWidget* parent = nullptr);

    // The picture, centred, for every state of the button. The colour of its bottom-left pixel
    // is the background, left out: in a picture with a palette every pixel of that palette
    // entry, and only of that entry.
    void setGlyph(const QImage& picture);
};

} // namespace raylight
