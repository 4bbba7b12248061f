#include "window/lightraster.h"

#include "tests/oracle/literal_light.h"

#include <gtest/gtest.h>

#include <QProgressBar>

#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace raylight {
namespace {

// A reproducible relief: smooth slopes with some noise, so that rays stop at many columns.
QImage greyMap(int width, int height) {
    QImage map(width, height, QImage::Format_Grayscale8);
    std::uint32_t state = 12345;
    for (int y = 0; y < height; ++y) {
        uchar* row = map.scanLine(y);
        for (int x = 0; x < width; ++x) {
            state = state * 1664525u + 1013904223u;
            const int slope = (x * 5 + y * 3) % 192;
            row[x] = static_cast<uchar>(slope + (state >> 26));
        }
    }
    return map;
}

// The light bytes of the literal loop on `grey`, rows packed at width * 4.
std::vector<std::uint8_t> literalLight(const QImage& grey, const LightingParams& params) {
    std::vector<std::uint8_t> samples;
    for (int y = 0; y < grey.height(); ++y)
        samples.insert(samples.end(), grey.constScanLine(y), grey.constScanLine(y) + grey.width());
    const HeightMapView map{samples.data(), grey.width(), grey.height(), grey.width(), 1};
    std::vector<std::uint8_t> light(static_cast<std::size_t>(grey.width()) * grey.height() * 4);
    oracle::literalComputeLight(map, {light.data(), grey.width(), grey.height(), grey.width() * 4},
                                params);
    return light;
}

std::vector<std::uint8_t> packedPixels(const QImage& light) {
    std::vector<std::uint8_t> bytes;
    const std::size_t row = static_cast<std::size_t>(light.width()) * 4;
    for (int y = 0; y < light.height(); ++y)
        bytes.insert(bytes.end(), light.constScanLine(y), light.constScanLine(y) + row);
    return bytes;
}

QImage filledLight(int width, int height, QImage::Format format) {
    QImage light(width, height, format);
    light.fill(QColor(1, 2, 3));
    return light;
}

struct FormatCase {
    const char* what;
    QImage::Format map;
    QImage::Format light;

    friend void PrintTo(const FormatCase& c, std::ostream* out) { *out << c.what; }
};

class ComputeLightFormats : public testing::TestWithParam<FormatCase> {};

// Every map layout whose first byte is the grey level gives the literal loop's picture.
TEST_P(ComputeLightFormats, MatchTheLiteralLoop) {
    const LightingParams params{100, 60.0f, 30.0f, 20.0f};
    // 37 columns: rows of the grey and the three-byte maps end in padding.
    const QImage grey = greyMap(37, 29);
    const QImage map = grey.convertToFormat(GetParam().map);
    QImage light = filledLight(37, 29, GetParam().light);
    QProgressBar bar;

    computeLight(map, light, params.Ombre, params.RayAngle, params.RayHmax, params.Hmax, bar);

    EXPECT_EQ(packedPixels(light), literalLight(grey, params));
    EXPECT_EQ(light.format(), GetParam().light);
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, ComputeLightFormats,
    testing::Values(
        FormatCase{"Grey8MapRgb32Light", QImage::Format_Grayscale8, QImage::Format_RGB32},
        FormatCase{"Rgb888MapRgb32Light", QImage::Format_RGB888, QImage::Format_RGB32},
        FormatCase{"Rgb32MapRgb32Light", QImage::Format_RGB32, QImage::Format_RGB32},
        FormatCase{"Argb32MapArgb32Light", QImage::Format_ARGB32, QImage::Format_ARGB32},
        FormatCase{"Grey8MapArgb32Light", QImage::Format_Grayscale8, QImage::Format_ARGB32}),
    [](const testing::TestParamInfo<FormatCase>& info) { return std::string(info.param.what); });

// A picture that shares its pixels with the computed one keeps them.
TEST(ComputeLight, WritesOnlyTheGivenPicture) {
    const QImage map = greyMap(40, 20);
    QImage light = filledLight(40, 20, QImage::Format_RGB32);
    const QImage shared = light;
    const QImage before = light.copy();
    QProgressBar bar;

    computeLight(map, light, 127, 45.0f, 400.0f, 40.0f, bar);

    EXPECT_EQ(shared, before);
    EXPECT_NE(light, before);
}

struct RefusedCase {
    const char* what;
    QImage map;
    QImage light;

    friend void PrintTo(const RefusedCase& c, std::ostream* out) { *out << c.what; }
};

class ComputeLightRefuses : public testing::TestWithParam<RefusedCase> {};

// Refused before any pixel or the bar moves.
TEST_P(ComputeLightRefuses, LeavesPictureAndBarAlone) {
    QImage light = GetParam().light;
    const QImage before = light.copy();
    QProgressBar bar;
    bar.setRange(0, 100);
    bar.setValue(37);

    EXPECT_THROW(computeLight(GetParam().map, light, 127, 45.0f, 400.0f, 40.0f, bar),
                 LightingError);

    EXPECT_EQ(light, before);
    EXPECT_EQ(bar.maximum(), 100);
    EXPECT_EQ(bar.value(), 37);
}

INSTANTIATE_TEST_SUITE_P(
    Pictures, ComputeLightRefuses,
    testing::Values(
        RefusedCase{"OneBitMap", greyMap(16, 16).convertToFormat(QImage::Format_Mono),
                    filledLight(16, 16, QImage::Format_RGB32)},
        RefusedCase{"NoMap", QImage(), filledLight(16, 16, QImage::Format_RGB32)},
        RefusedCase{"Rgb888Light", greyMap(16, 16), filledLight(16, 16, QImage::Format_RGB888)},
        RefusedCase{"GreyLight", greyMap(16, 16), filledLight(16, 16, QImage::Format_Grayscale8)},
        RefusedCase{"LightWiderThanTheMap", greyMap(16, 16),
                    filledLight(17, 16, QImage::Format_RGB32)}),
    [](const testing::TestParamInfo<RefusedCase>& info) { return std::string(info.param.what); });

// The bar as the user sees it: every value it takes, with the maximum at that moment.
TEST(ComputeLight, MovesTheBarRowByRowAndBackToZero) {
    const QImage map = greyMap(513, 513);
    ASSERT_EQ(map.bytesPerLine(), 516);
    QImage light = filledLight(513, 513, QImage::Format_RGB32);
    // A new bar stands below its range (-1), so its first value 0 is reported too.
    QProgressBar bar;
    ASSERT_EQ(bar.value(), -1);
    std::vector<std::pair<int, int>> seen; // maximum, value
    QObject::connect(&bar, &QProgressBar::valueChanged,
                     [&](int value) { seen.emplace_back(bar.maximum(), value); });

    computeLight(map, light, 127, 45.0f, 400.0f, 40.0f, bar);

    std::vector<std::pair<int, int>> expected;
    for (int row = 0; row <= 512; ++row)
        expected.emplace_back(512, row);
    expected.emplace_back(512, 0);
    EXPECT_EQ(seen, expected);
    EXPECT_EQ(bar.minimum(), 0);
}

} // namespace
} // namespace raylight
