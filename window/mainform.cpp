#include "window/mainform.h"

#include "apperror/handlererror.h"
#include "common/memory.h"
#include "window/lightraster.h"
#include "window/screenplace.h"
#include "window/windowfont.h"

#include "ui_mainform.h"

#include <QApplication>
#include <QFile>
#include <QPalette>

#include <cstdint>
#include <stdexcept>
#include <string>

// The pictures are compiled into this static library; registering them pulls them in.
static void registerPictures() {
    Q_INIT_RESOURCE(resources);
}

namespace raylight {
namespace {

// Qt's own PNG reader may correct gamma; the heights must stay exactly as stored.
QImage embeddedHeightMap() {
    registerPictures();
    QFile file(QStringLiteral(":/heightmap.png"));
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error("The height map is missing from the program");
    const QByteArray bytes = file.readAll();
    return decodeHeightMapPicture(
        {reinterpret_cast<const std::uint8_t*>(bytes.constData()), std::size_t(bytes.size())},
        "heightmap.png");
}

// The map, its light picture and what shows it must fit in the machine's memory: the system
// would end a program that filled more.
void checkRoomForMap(const WindowMap& map) {
    const QImage& picture = map.picture();
    const int bits = picture.format() == QImage::Format_Grayscale16 ? 16 : picture.depth();
    checkRoomFor(picture.width(), picture.height(),
                 WindowMap::bytesWithLight(picture.width(), picture.height(), bits,
                                           map.metric() != nullptr, !map.noData().empty()));
}

} // namespace

TMainForm::TMainForm(QWidget* parent) : TMainForm(embeddedHeightMap(), parent) {}

TMainForm::~TMainForm() = default;

TMainForm::TMainForm(const QImage& map, QWidget* parent) : TMainForm(WindowMap(map), parent) {}

TMainForm::TMainForm(WindowMap map, QWidget* parent)
    : QWidget(parent), map_(std::move(map)), ui_(std::make_unique<Ui::MainForm>()), Timer1(this) {
    // A picture the engine cannot read is refused before anything shows.
    if (!map_.metric())
        heightMapView(map_.picture());
    checkRoomForMap(map_);
    registerPictures();
    registerWindowFont(); // before the form asks for it
    ui_->setupUi(this);
    // The place is in screen pixels at every density; only the sizes scale.
    placeInScreenPixels(*this, QPoint(315, 250));
    ui_->ImgMap->setPicture(map_.picture());
    ui_->btnRun->setGlyph(QImage(QStringLiteral(":/play.bmp")));

    const QColor menuColor = QApplication::palette("QMenu").color(QPalette::Window);
    for (SpinEdit* spin : std::initializer_list<SpinEdit*>{ui_->SpinOmbre, ui_->spinRayAngle,
                                                           ui_->spinHmax, ui_->spinRayHmax}) {
        QPalette colors = spin->palette();
        colors.setColor(QPalette::Base, menuColor);
        spin->setPalette(colors);
        connect(spin, &SpinEdit::changed, this, reportingErrors([this] { SpinChange(); }));
    }
    for (PictureBox* picture : {ui_->ImgMap, ui_->ImgLight}) {
        connect(picture, &PictureBox::clicked, this, reportingErrors([this] { ImgClick(); }));
        connect(picture, &PictureBox::mouseMoved, this, &TMainForm::ImgMouseMove);
    }
    connect(ui_->btnRun, &QToolButton::clicked, this, reportingErrors([this] { btnRunClick(); }));
    Timer1.setObjectName(QStringLiteral("Timer1"));
    Timer1.setInterval(1000);
    connect(&Timer1, &QTimer::timeout, this, reportingErrors([this] { Timer1Timer(); }));

    FormCreate();
    Timer1.start();
}

void TMainForm::FormCreate() {
    bChanged = 0;
    const QSize size = ui_->ImgMap->picture().size();
    QImage light(size, QImage::Format_RGB32);
    if (light.isNull())
        throw std::runtime_error("the light picture of " + std::to_string(size.width()) + " x " +
                                 std::to_string(size.height()) + " pixels does not fit in memory");
    // The nearest whole number (ties to even, the default rounding), its low 8 bits.
    const int v = nearestInt32(ui_->SpinOmbre->value()) & 0xFF;
    light.fill(qRgb(v, v, v));
    ui_->ImgLight->setPicture(light);
}

void TMainForm::ImgClick() {
    ui_->ImgMap->setStretch(!ui_->ImgMap->stretch());
    ui_->ImgLight->setStretch(ui_->ImgMap->stretch());
}

void TMainForm::ImgMouseMove(Qt::KeyboardModifiers, Qt::MouseButtons, QPoint) {}

void TMainForm::SpinChange() {
    bChanged = ui_->chkAuto->isChecked() ? 1 : 0;
}

void TMainForm::Timer1Timer() {
    if (bChanged == 0)
        return;
    bChanged = 0;
    Timer1.stop();
    computeFromControls();
    // Starting again restarts the count: the next tick is a full interval after the computation.
    Timer1.start();
    if (!Timer1.isActive())
        throw std::runtime_error("No timers available");
}

void TMainForm::btnRunClick() {
    computeFromControls();
    // The time is taken once the computation has ended.
    saveLightPicture(ui_->ImgLight->picture(), lightFileName(clock_()));
}

void TMainForm::ComputeLight(const WindowMap& map, QImage& light, std::int32_t Ombre,
                             float RayAngle, float RayHmax, float Hmax) {
    lightPicture(map, light, Ombre, RayAngle, RayHmax, Hmax, *ui_->Bar);
    // One repaint, once the handler has returned to the event loop.
    ui_->ImgLight->pictureChanged();
}

void TMainForm::computeFromControls() {
    ComputeLight(map_, ui_->ImgLight->picture(), nearestInt32(ui_->SpinOmbre->value()),
                 nearestFloat(ui_->spinRayAngle->value()), nearestFloat(ui_->spinRayHmax->value()),
                 nearestFloat(ui_->spinHmax->value()));
}

} // namespace raylight
