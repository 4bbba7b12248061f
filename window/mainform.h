#pragma once

#include "window/lightfilename.h"
#include "window/windowmap.h"

#include <QTimer>
#include <QWidget>

#include <cstdint>
#include <memory>
#include <utility>

// The form that AUTOUIC makes from mainform.ui, private to the window library.
namespace Ui {
class MainForm;
}

namespace raylight {

// The program's one window: the height map and its light picture side by side, the lighting
// parameters, the button that computes and saves, and the automatic refresh.
// Its controls come from mainform.ui under their object names (ImgMap, ImgLight, pnlBottom, the
// labels, SpinOmbre, spinRayAngle, spinHmax, spinRayHmax, btnRun, bvlVertRight, chkAuto, Bar),
// which findChild reaches.
class TMainForm : public QWidget {
    Q_OBJECT

public:
    // With the embedded height map.
    explicit TMainForm(QWidget* parent = nullptr);
    // With another map picture, of any size: one that heightMapView() takes, such as
    // readHeightMapPicture() makes. Raises LightingError for a picture it does not take and
    // std::runtime_error when the map and its light picture do not fit in memory.
    explicit TMainForm(const QImage& map, QWidget* parent = nullptr);
    // With a map as readWindowMap() gives it, grey or in metres; the same refusals.
    explicit TMainForm(WindowMap map, QWidget* parent = nullptr);
    ~TMainForm() override;

    // Where btnRunClick takes the local time; tests fix it.
    void setClock(LocalClock clock) { clock_ = std::move(clock); }

private:
    void FormCreate();
    void ImgClick();
    void ImgMouseMove(Qt::KeyboardModifiers modifiers, Qt::MouseButtons buttons, QPoint pos);
    void SpinChange();
    void Timer1Timer();
    void btnRunClick();

    void ComputeLight(const WindowMap& map, QImage& light, std::int32_t Ombre, float RayAngle,
                      float RayHmax, float Hmax);
    // The call that Timer1Timer and btnRunClick share, with the boxes' values as they are now.
    void computeFromControls();

    // What the engine lights; ImgMap shows its picture.
    WindowMap map_;
    std::unique_ptr<Ui::MainForm> ui_; // the controls, owned by this widget once set up
    QTimer Timer1;
    std::int32_t bChanged = 0; // a refresh is pending
    LocalClock clock_ = currentLocalTime;
};

} // namespace raylight
