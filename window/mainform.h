#pragma once

#include "ui_mainform.h"

#include <QTimer>
#include <QWidget>

#include <cstdint>

namespace raylight {

// The program's one window: the height map and its light picture side by side, the lighting
// parameters, the button that computes and saves, and the automatic refresh.
// Its controls come from mainform.ui under their names (ImgMap, ImgLight, pnlBottom, the
// labels, SpinOmbre, spinRayAngle, spinHmax, spinRayHmax, btnRun, bvlVertRight, chkAuto, Bar).
class TMainForm : public QWidget, private Ui::MainForm {
    Q_OBJECT

public:
    explicit TMainForm(QWidget* parent = nullptr);

private:
    void FormCreate();
    void ImgClick();
    void ImgMouseMove(Qt::KeyboardModifiers modifiers, Qt::MouseButtons buttons, QPoint pos);
    void SpinChange();
    void Timer1Timer();
    void btnRunClick();

    QTimer Timer1;
    std::int32_t bChanged = 0; // a refresh is pending
};

} // namespace raylight
