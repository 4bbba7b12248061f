#include "window/lightraster.h"

#include "imageio/png.h"
#include "imageio/readerror.h"
#include "lighting/metric.h"

#include <QFile>
#include <QProgressBar>

#include <algorithm>
#include <bit>
#include <cmath>
#include <span>
#include <string>
#include <utility>

namespace raylight {
namespace {

// Format_RGB32 and Format_ARGB32 hold 0xAARRGGBB words: B, G, R, A in memory only here.
static_assert(std::endian::native == std::endian::little,
              "the light picture's byte order assumes a little-endian machine");

void checkLightFormat(const QImage& light) {
    if (light.format() != QImage::Format_RGB32 && light.format() != QImage::Format_ARGB32)
        throw LightingError("the light picture must be a 32-bit RGB or ARGB picture");
}

// Rows go straight into the picture, so a large map is held only once.
QImage mapPicture(imageio::GreyPngReader& reader, const std::string& name) {
    const bool sixteen = reader.bitsPerSample() == 16;
    QImage map(reader.width(), reader.height(),
               sixteen ? QImage::Format_Grayscale16 : QImage::Format_Grayscale8);
    if (map.isNull())
        throw imageio::tooLargeToHold(name, reader.width(), reader.height());
    for (int y = 0; y < map.height(); ++y)
        reader.readRow({map.scanLine(y), reader.rowBytes()});
    reader.finish();
    return map;
}

} // namespace

QImage readHeightMapPicture(const std::string& path) {
    imageio::GreyPngReader reader(path);
    return mapPicture(reader, path);
}

QImage decodeHeightMapPicture(std::span<const std::uint8_t> bytes, const std::string& name) {
    imageio::GreyPngReader reader(bytes, name);
    return mapPicture(reader, name);
}

HeightMapView heightMapView(const QImage& map) {
    if (map.isNull())
        throw LightingError("the height map picture is empty");
    if (map.depth() < 8)
        throw LightingError("the height map picture needs at least 8 bits per pixel");
    const int bits = map.format() == QImage::Format_Grayscale16 ? 16 : 8;
    return {map.constBits(), map.width(), map.height(), map.bytesPerLine(), map.depth() / 8, bits};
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

BarProgress::BarProgress(QProgressBar& bar, Clock clock)
    : bar_(bar), clock_(std::move(clock)), lastPaint_(clock_()),
      updatesWereEnabled_(bar.updatesEnabled()) {
    // Without updates a new value only marks the bar; nothing is painted until they return.
    bar_.setUpdatesEnabled(false);
}

BarProgress::~BarProgress() {
    // Turning updates back on schedules one repaint with the final value.
    bar_.setUpdatesEnabled(updatesWereEnabled_);
}

void BarProgress::setMaximum(int maximum) {
    // A bar whose maximum equals its minimum is a busy indicator that animates for ever: a
    // one-row map (maximum 0) gets a range of one step, empty at its only row.
    bar_.setMaximum(std::max(maximum, bar_.minimum() + 1));
    repaintWhenDue();
}

void BarProgress::setPosition(int position) {
    bar_.setValue(position);
    repaintWhenDue();
}

void BarProgress::repaintWhenDue() {
    if (!updatesWereEnabled_ || clock_() - lastPaint_ < repaintPeriod)
        return;
    // A long computation still shows its progress, a few times a second.
    bar_.setUpdatesEnabled(true);
    bar_.repaint();
    bar_.setUpdatesEnabled(false);
    lastPaint_ = clock_();
}

void lightPicture(const QImage& map, QImage& light, std::int32_t Ombre, float RayAngle,
                  float RayHmax, float Hmax, QProgressBar& bar) {
    const HeightMapView mapView = heightMapView(map);
    const LightRasterView lightView = lightRasterView(light);
    BarProgress progress(bar);
    ComputeLight(mapView, lightView, Ombre, RayAngle, RayHmax, Hmax, progress);
}

namespace {

// Opaque black: how a cell without a height shows, and is saved in the RGB file.
constexpr std::uint32_t noDataWord = 0xFF000000;

void lightMetric(const MetricHeights& heights, QImage& light, std::int32_t Ombre, float RayAngle,
                 float RayHmax, QProgressBar& bar) {
    MetricParams params;
    params.cellSize = heights.cellSize;
    params.altitude = altitudeFromRayAngle(RayAngle);
    params.base = heights.base;
    params.rayHmax = RayHmax;
    params.Ombre = Ombre;
    const MetricPlan plan(params);
    plan.heightUnits(heights.top); // throws for heights too far apart, before any pixel changes
    const LightRasterView view = lightRasterView(light);
    const std::size_t width = std::size_t(view.width);
    BarProgress progress(bar);
    progress.setMaximum(view.height - 1);
    for (int y = 0; y < view.height; ++y) {
        const std::span<const double> row(heights.values.data() + std::size_t(y) * width, width);
        auto* words = reinterpret_cast<std::uint32_t*>(view.data + y * view.stride);
        plan.lightRow(row, {std::span(words, width), {}, {}});
        // The engine leaves NoData transparent; a picture without alpha shows it opaque black.
        for (std::size_t x = 0; x < width; ++x)
            if (std::isnan(row[x]))
                words[x] = noDataWord;
        progress.setPosition(y);
    }
    progress.setPosition(0);
}

} // namespace

void lightPicture(const WindowMap& map, QImage& light, std::int32_t Ombre, float RayAngle,
                  float RayHmax, float Hmax, QProgressBar& bar) {
    if (const MetricHeights* metric = map.metric()) {
        if (light.size() != map.picture().size())
            throw LightingError("the light picture must have the map's size");
        lightMetric(*metric, light, Ombre, RayAngle, RayHmax, bar);
        return;
    }
    lightPicture(map.picture(), light, Ombre, RayAngle, RayHmax, Hmax, bar);
    const std::vector<std::uint8_t>& noData = map.noData();
    if (noData.empty())
        return;
    const LightRasterView view = lightRasterView(light);
    for (int y = 0; y < view.height; ++y) {
        auto* words = reinterpret_cast<std::uint32_t*>(view.data + y * view.stride);
        for (int x = 0; x < view.width; ++x)
            if (noData[std::size_t(y) * std::size_t(map.picture().width()) + std::size_t(x)])
                words[x] = noDataWord;
    }
}

void saveLightPicture(const QImage& light, const QString& fileName) {
    const ConstLightRasterView view = constLightRasterView(light);
    imageio::writeLightPng(QFile::encodeName(fileName).toStdString(), view);
}

} // namespace raylight
