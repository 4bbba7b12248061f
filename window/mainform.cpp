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

std::string mebibytes(std::uint64_t bytes) {
    return std::to_string((bytes + (1 << 20) - 1) >> 20) + " MiB";
}

// The map, its light picture (4 bytes a pixel) and the high bytes shown for a 16-bit map must
// fit in the machine's memory: the system would end a program that filled more.
void checkRoomFor(const QImage& map) {
    // Unknown, it is the largest value, which nothing needs more than: the allocations will tell.
    const std::uint64_t memory = physicalMemory();
    const std::uint64_t pixels = std::uint64_t(map.width()) * std::uint64_t(map.height());
    const std::uint64_t perPixel = map.format() == QImage::Format_Grayscale16 ? 5 : 4;
    const std::uint64_t needed = std::uint64_t(map.sizeInBytes()) + pixels * perPixel;
    if (needed > memory)
        throw std::runtime_error("a map of " + std::to_string(map.width()) + " x " +
                                 std::to_string(map.height()) + " pixels needs " +
                                 mebibytes(needed) + " with its light picture, more than the " +
                                 mebibytes(memory) + " of this machine");
}

} // namespace

TMainForm::TMainForm(QWidget* parent) : TMainForm(embeddedHeightMap(), parent) {}

TMainForm::~TMainForm() = default;

TMainForm::TMainForm(const QImage& map, QWidget* parent)
    : QWidget(parent), ui_(std::make_unique<Ui::MainForm>()), Timer1(this) {
    heightMapView(map); // a picture the engine cannot read is refused before anything shows
    checkRoomFor(map);
    registerPictures();
    registerWindowFont(); // before the form asks for it
    ui_->setupUi(this);
    // The place is in screen pixels at every density; only the sizes scale.
    placeInScreenPixels(*this, QPoint(315, 250));
    ui_->ImgMap->setPicture(map);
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

void TMainForm::ComputeLight(const QImage& map, QImage& light, std::int32_t Ombre, float RayAngle,
                             float RayHmax, float Hmax) {
    lightPicture(map, light, Ombre, RayAngle, RayHmax, Hmax, *ui_->Bar);
    // One repaint, once the handler has returned to the event loop.
    ui_->ImgLight->pictureChanged();
}

void TMainForm::computeFromControls() {
    ComputeLight(ui_->ImgMap->picture(), ui_->ImgLight->picture(),
                 nearestInt32(ui_->SpinOmbre->value()), nearestFloat(ui_->spinRayAngle->value()),
                 nearestFloat(ui_->spinRayHmax->value()), nearestFloat(ui_->spinHmax->value()));
}

} // namespace raylight
