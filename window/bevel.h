#pragma once

#include <QWidget>

namespace raylight {

// A lowered line down the left edge of the control.
class Bevel : public QWidget {
    Q_OBJECT

public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent* event) override;
};

} // namespace raylight
