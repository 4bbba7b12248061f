/*
 * Casts each ray of each row separately and serves as the slow reference for the row lighting.
 * literalValues turns the parameters into a descent per column, a ceiling and a shadow colour; the
 * loops then lower a ray column by column until a sample reaches it. One loop adds light to
 * pixels, the other counts hits, and both take the height test as a template argument so that
 * 8-bit and 16-bit maps share them. The adding loop relies on the shadow having been filled in
 * first.
 */
#include "tests/oracle/literal_light.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace raylight::oracle {
namespace {

using Literal = LiteralValues;

// Each hit adds these to a pixel's bytes, which stop at 255.
constexpr std::uint8_t lightInc[4] = {31, 79, 111, 255};

// Whether the sample at p reaches height h: g * 256 >= h for an 8-bit sample g, and
// s * 65280 >= h * 65535 in 64 bits for a 16-bit sample s, which stands for s / 65535 of Hmax.
struct Reaches8 {
    // The sample is widened before the shift; the highest, 255, reaches 65280.
    bool operator()(const std::uint8_t* p, std::int32_t h) const {
        return static_cast<std::int32_t>(*p) << 8 >= h;
    }
};
// For s = 257 * g the test is the same as the 8-bit one, since 257 * 65280 / 65535 is exactly 256.
struct Reaches16 {
    bool operator()(const std::uint8_t* p, std::int32_t h) const {
        std::uint16_t s;
        // Copied bytewise because a pixel may start at an odd address, for instance with 3 bytes
        // per pixel.
        std::memcpy(&s, p, sizeof s);
        // 65535 * 65280 is about 4.28 billion, too much for 32 signed bits.
        return std::int64_t{s} * 65280 >= std::int64_t{h} * 65535;
    }
};

template <typename Reaches>
void castRows(const HeightMapView& map, const LightRasterView& light, const Literal& d,
              int firstRow, int rows, ProgressSink* progress, Reaches reaches) {
    const std::uint8_t* mapRow = map.data + firstRow * map.stride;
    std::uint8_t* lightRow = light.data + firstRow * light.stride;
    for (int y = firstRow; y < firstRow + rows; ++y) {
        if (progress)
            progress->setPosition(y);
        for (std::int32_t r = 0; r < d.rayCeiling; r += d.rayStep) {
            std::int32_t h = r;
            const std::uint8_t* m = mapRow;
            std::uint8_t* l = lightRow;
            // A ray that passes the last column without being reached lights nothing.
            for (int x = 0; x < light.width; ++x) {
                if (reaches(m, h)) {
                    // Saturation is applied at every hit; as the increments are never negative,
                    // the result doesn't depend on the order of the hits.
                    for (int c = 0; c < 4; ++c)
                        l[c] = static_cast<std::uint8_t>(std::min(255, l[c] + lightInc[c]));
                    break;
                }
                h -= d.rayStep;
                m += map.bytesPerPixel;
                l += 4;
            }
        }
        mapRow += map.stride;
        lightRow += light.stride;
    }
}

// Picks the height test once per call; any depth other than 16 is read as 8-bit.
void castRows(const HeightMapView& map, const LightRasterView& light, const Literal& d,
              int firstRow, int rows, ProgressSink* progress) {
    if (map.bitsPerSample == 16)
        castRows(map, light, d, firstRow, rows, progress, Reaches16{});
    else
        castRows(map, light, d, firstRow, rows, progress, Reaches8{});
}

// Writes whole strides, padding included, four bytes at a time.
void fillShadow(const LightRasterView& light, const Literal& d) {
    std::uint8_t* p = light.data;
    for (std::ptrdiff_t i = 0; i < light.stride * light.height; i += 4)
        std::copy(d.shadow, d.shadow + 4, p + i);
}

// The same walk as castRows, but counts keep growing where colour bytes would have stopped at 255.
template <typename Reaches>
std::vector<std::int32_t> hitsOf(const HeightMapView& map, int width, int height, const Literal& d,
                                 Reaches reaches) {
    std::vector<std::int32_t> hits(static_cast<std::size_t>(width) * height, 0);
    for (int y = 0; y < height; ++y) {
        for (std::int32_t r = 0; r < d.rayCeiling; r += d.rayStep) {
            std::int32_t h = r;
            for (int x = 0; x < width; ++x) {
                const std::uint8_t* pixel =
                    map.data + y * map.stride + static_cast<std::ptrdiff_t>(x) * map.bytesPerPixel;
                if (reaches(pixel, h)) {
                    ++hits[static_cast<std::size_t>(y) * width + x];
                    break;
                }
                h -= d.rayStep;
            }
        }
    }
    return hits;
}

} // namespace

// The derived values by the reference procedure, step by step.
LiteralValues literalValues(const LightingParams& p, double stepLength) {
    // With an angle of 45, Hmax 40 and RayHmax 400, the descent is 65280 / 40 = 1632 and the
    // ceiling 65280 * 400 / 40 = 652800, which makes 400 rays.
    const double radians = static_cast<double>(p.RayAngle) * 0.017453292519943295;
    const double step =
        std::cos(radians) / std::sin(radians) * 65280.0 / static_cast<double>(p.Hmax);
    // Multiplied first and divided afterwards, both in float, whereas the descent is worked out in
    // double. Another order or type could round to a different ceiling.
    const float product = 65280.0f * p.RayHmax;
    const float quotient = product / p.Hmax;
    // Integer halves and quarters are cut off before subtracting: 127 gives 127 - 63 = 64 and 127
    // - 31 = 96.
    const std::int32_t o = p.Ombre;
    return {static_cast<std::int32_t>(std::nearbyint(step * stepLength)),
            static_cast<std::int32_t>(std::nearbyint(quotient)),
            {static_cast<std::uint8_t>(o - o / 2), static_cast<std::uint8_t>(o - o / 4),
             static_cast<std::uint8_t>(o), 255}};
}

// Chooses the depth for each sample, for walks that don't follow a row.
bool literalReaches(const HeightMapView& map, int x, int y, std::int32_t h) {
    const std::uint8_t* pixel =
        map.data + y * map.stride + static_cast<std::ptrdiff_t>(x) * map.bytesPerPixel;
    return map.bitsPerSample == 16 ? Reaches16{}(pixel, h) : Reaches8{}(pixel, h);
}

void literalLight(const HeightMapView& map, const LightRasterView& light,
                  const LightingParams& params, ProgressSink* progress) {
    const Literal d = literalValues(params);
    fillShadow(light, d);
    // Positions are row indices, so the last one is height - 1.
    if (progress)
        progress->setMaximum(light.height - 1);
    castRows(map, light, d, 0, light.height, progress);
    if (progress)
        progress->setPosition(0);
}

// Doesn't fill the shadow: the light is added to what the raster already holds, so repeated calls
// pile up.
void literalRows(const HeightMapView& map, const LightRasterView& light,
                 const LightingParams& params, int firstRow, int rows) {
    castRows(map, light, literalValues(params), firstRow, rows, nullptr);
}

std::vector<std::int32_t> literalHits(const HeightMapView& map, int width, int height,
                                      const LightingParams& params) {
    const Literal d = literalValues(params);
    if (map.bitsPerSample == 16)
        return hitsOf(map, width, height, d, Reaches16{});
    return hitsOf(map, width, height, d, Reaches8{});
}

} // namespace raylight::oracle
