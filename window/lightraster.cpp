#include "window/lightraster.h"

#include "imageio/png.h"

#include <QFile>
#include <QProgressBar>

#include <bit>

namespace raylight {
namespace {

// Format_RGB32 and Format_ARGB32 hold 0xAARRGGBB words: B, G, R, A in memory only here.
static_assert(std::endian::native == std::endian::little,
              "the light picture's byte order assumes a little-endian machine");

void checkLightFormat(const QImage& light) {
    if (light.format() != QImage::Format_RGB32 && light.format() != QImage::Format_ARGB32)
        throw LightingError("the light picture must be a 32-bit RGB or ARGB picture");
}

} // namespace

HeightMapView heightMapView(const QImage& map) {
    if (map.isNull())
        throw LightingError("the height map picture is empty");
    if (map.depth() < 8)
        throw LightingError("the height map picture needs at least 8 bits per pixel");
    return {map.constBits(), map.width(), map.height(), map.bytesPerLine(), map.depth() / 8};
}

LightRasterView lightRasterView(QImage& light) {
    checkLightFormat(light);
    // bits() detaches, so pictures sharing this one's pixels keep theirs.
    return {light.bits(), light.width(), light.height(), light.bytesPerLine()};
}

ConstLightRasterView constLightRasterView(const QImage& light) {
    checkLightFormat(light);
    return {light.constBits(), light.width(), light.height(), light.bytesPerLine()};
}

void BarProgress::setMaximum(int maximum) {
    bar_.setMaximum(maximum);
}

void BarProgress::setPosition(int position) {
    bar_.setValue(position);
}

void computeLight(const QImage& map, QImage& light, std::int32_t Ombre, float RayAngle,
                  float RayHmax, float Hmax, QProgressBar& bar) {
    const HeightMapView mapView = heightMapView(map);
    const LightRasterView lightView = lightRasterView(light);
    BarProgress progress(bar);
    ComputeLight(mapView, lightView, Ombre, RayAngle, RayHmax, Hmax, progress);
}

void saveLightPicture(const QImage& light, const QString& fileName) {
    const ConstLightRasterView view = constLightRasterView(light);
    imageio::writeLightPng(QFile::encodeName(fileName).toStdString(), view);
}

} // namespace raylight
