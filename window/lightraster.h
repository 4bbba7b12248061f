#pragma once

#include "common/raster.h"
#include "lighting/lighting.h"
#include "window/windowmap.h"

#include <QImage>
#include <QString>

#include <chrono>
#include <cstdint>
#include <functional>
#include <span>
#include <string>

class QProgressBar;

namespace raylight {

// The map picture of a greyscale PNG: Format_Grayscale8, or Format_Grayscale16 with the
// samples as stored for a 16-bit map (1-, 2- and 4-bit maps come widened to 8 bits).
// Raises imageio::ImageError "<name>: <fault>", also when the picture does not fit in memory.
QImage readHeightMapPicture(const std::string& path);
QImage decodeHeightMapPicture(std::span<const std::uint8_t> bytes, const std::string& name);

// The map as the engine reads it. A Format_Grayscale16 picture has 16-bit heights; in any
// other format of at least 8 bits per pixel the first byte of each pixel is its height.
// Raises LightingError for a null picture or one of fewer than 8 bits per pixel.
HeightMapView heightMapView(const QImage& map);

// The light picture's pixels, B, G, R, A in memory: Format_RGB32 or Format_ARGB32.
// Writing through the view changes `light` only: a shared copy is detached first.
// Raises LightingError for any other format.
LightRasterView lightRasterView(QImage& light);
ConstLightRasterView constLightRasterView(const QImage& light);

// Reports the engine's progress on a progress bar. The bar takes every value, but repainting
// it at each one would cost more than the computation: while the sink lives the bar paints at
// most once per repaintPeriod, and it shows its last value once the event loop runs again.
// It never processes events. The bar keeps at least one step, so that it never turns into
// Qt's busy indicator.
class BarProgress final : public ProgressSink {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    static constexpr std::chrono::milliseconds repaintPeriod{50};

    explicit BarProgress(QProgressBar& bar, Clock clock = std::chrono::steady_clock::now);
    ~BarProgress() override;
    BarProgress(const BarProgress&) = delete;
    BarProgress& operator=(const BarProgress&) = delete;

    void setMaximum(int maximum) override;
    void setPosition(int position) override;

private:
    void repaintWhenDue();

    QProgressBar& bar_;
    Clock clock_;
    std::chrono::steady_clock::time_point lastPaint_;
    bool updatesWereEnabled_;
};

// Rewrites the whole light picture from the map, moving `bar` row by row and back to 0.
void lightPicture(const QImage& map, QImage& light, std::int32_t Ombre, float RayAngle,
                  float RayHmax, float Hmax, QProgressBar& bar);

// The same for a map as the window holds it. A grey map is lit as above, then its cells
// without a height are made opaque black. A map in metres is lit as raylight-render lights
// it with --ombre Ombre --angle RayAngle --ray-hmax RayHmax: altitude 90 - RayAngle, rays from
// the lowest valid height up to RayHmax cell widths above it; Hmax does not act on it, and its
// cells without a height are opaque black. Raises LightingError, before the picture or the bar
// is touched, for values or heights the engine cannot take.
void lightPicture(const WindowMap& map, QImage& light, std::int32_t Ombre, float RayAngle,
                  float RayHmax, float Hmax, QProgressBar& bar);

// Writes the light picture as a PNG (R, G, B, no alpha) to `fileName`, atomically.
// Raises imageio::ImageError "Unable to create file \"<fileName>\"" or "Stream write error".
void saveLightPicture(const QImage& light, const QString& fileName);

} // namespace raylight
