#pragma once

#include "lighting/lighting.h"
#include "lighting/raster.h"

#include <QImage>
#include <QString>

#include <cstdint>

class QProgressBar;

namespace raylight {

// The map as the engine reads it: the first byte of each pixel is its height, so any
// format of at least 8 bits per pixel whose first byte is the grey level will do.
// Raises LightingError for a null picture or one of fewer than 8 bits per pixel.
HeightMapView heightMapView(const QImage& map);

// The light picture's pixels, B, G, R, A in memory: Format_RGB32 or Format_ARGB32.
// Writing through the view changes `light` only: a shared copy is detached first.
// Raises LightingError for any other format.
LightRasterView lightRasterView(QImage& light);
ConstLightRasterView constLightRasterView(const QImage& light);

// Reports the engine's progress on a progress bar; it only sets values, it neither
// repaints nor processes events.
class BarProgress final : public ProgressSink {
public:
    explicit BarProgress(QProgressBar& bar) : bar_(bar) {}
    void setMaximum(int maximum) override;
    void setPosition(int position) override;

private:
    QProgressBar& bar_;
};

// Rewrites the whole light picture from the map, moving `bar` row by row and back to 0.
void computeLight(const QImage& map, QImage& light, std::int32_t Ombre, float RayAngle,
                  float RayHmax, float Hmax, QProgressBar& bar);

// Writes the light picture as a PNG (R, G, B, no alpha) to `fileName`, atomically.
// Raises imageio::ImageError "Unable to create file \"<fileName>\"" or "Stream write error".
void saveLightPicture(const QImage& light, const QString& fileName);

} // namespace raylight
