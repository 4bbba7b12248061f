#include "window/lightraster.h"

#include "imageio/greyimage.h"
#include "tests/oracle/literal_light.h"
#include "tests/support/eventcounter.h"
#include "tests/support/files.h"
#include "tests/support/pngcraft.h"

#include <gtest/gtest.h>

#include <QEvent>
#include <QProgressBar>
#include <QTest>

#include <chrono>
#include <cstring>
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

// Samples over the whole 16-bit range, low bytes included.
QImage grey16Map(int width, int height) {
    QImage map(width, height, QImage::Format_Grayscale16);
    std::uint32_t state = 54321;
    for (int y = 0; y < height; ++y) {
        auto* row = reinterpret_cast<quint16*>(map.scanLine(y));
        for (int x = 0; x < width; ++x) {
            state = state * 1664525u + 1013904223u;
            row[x] = static_cast<quint16>((x * 2311 + y * 1409) % 61440 + (state >> 20));
        }
    }
    return map;
}

// The light bytes of the literal loop on a Grayscale8 or Grayscale16 map, rows packed at
// width * 4.
std::vector<std::uint8_t> literalLight(const QImage& grey, const LightingParams& params) {
    const int bytes = grey.depth() / 8;
    const std::size_t rowBytes = static_cast<std::size_t>(grey.width()) * bytes;
    std::vector<std::uint8_t> samples;
    for (int y = 0; y < grey.height(); ++y)
        samples.insert(samples.end(), grey.constScanLine(y), grey.constScanLine(y) + rowBytes);
    const HeightMapView map{samples.data(), grey.width(),
                            grey.height(),  static_cast<std::ptrdiff_t>(rowBytes),
                            bytes,          bytes * 8};
    std::vector<std::uint8_t> light(static_cast<std::size_t>(grey.width()) * grey.height() * 4);
    oracle::literalLight(map, {light.data(), grey.width(), grey.height(), grey.width() * 4},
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

class LightPictureFormats : public testing::TestWithParam<FormatCase> {};

// Every map layout whose first byte is the grey level gives the literal loop's picture.
TEST_P(LightPictureFormats, MatchTheLiteralLoop) {
    const LightingParams params{100, 60.0f, 30.0f, 20.0f};
    // 37 columns: rows of the grey and the three-byte maps end in padding.
    const QImage grey = greyMap(37, 29);
    const QImage map = grey.convertToFormat(GetParam().map);
    QImage light = filledLight(37, 29, GetParam().light);
    QProgressBar bar;

    lightPicture(map, light, params.Ombre, params.RayAngle, params.RayHmax, params.Hmax, bar);

    EXPECT_EQ(packedPixels(light), literalLight(grey, params));
    EXPECT_EQ(light.format(), GetParam().light);
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, LightPictureFormats,
    testing::Values(
        FormatCase{"Grey8MapRgb32Light", QImage::Format_Grayscale8, QImage::Format_RGB32},
        FormatCase{"Rgb888MapRgb32Light", QImage::Format_RGB888, QImage::Format_RGB32},
        FormatCase{"Rgb32MapRgb32Light", QImage::Format_RGB32, QImage::Format_RGB32},
        FormatCase{"Argb32MapArgb32Light", QImage::Format_ARGB32, QImage::Format_ARGB32},
        FormatCase{"Grey8MapArgb32Light", QImage::Format_Grayscale8, QImage::Format_ARGB32}),
    [](const testing::TestParamInfo<FormatCase>& info) { return std::string(info.param.what); });

// Heights are the whole 16-bit samples, not their first bytes.
TEST(LightPicture, SixteenBitMapMatchesTheLiteralLoop) {
    const LightingParams params{100, 60.0f, 300.0f, 20.0f};
    // 37 columns: rows end in padding.
    const QImage map = grey16Map(37, 29);
    ASSERT_GT(map.bytesPerLine(), 37 * 2);
    QImage light = filledLight(37, 29, QImage::Format_RGB32);
    QProgressBar bar;

    lightPicture(map, light, params.Ombre, params.RayAngle, params.RayHmax, params.Hmax, bar);

    EXPECT_EQ(packedPixels(light), literalLight(map, params));
}

// A picture that shares its pixels with the computed one keeps them.
TEST(LightPicture, WritesOnlyTheGivenPicture) {
    const QImage map = greyMap(40, 20);
    QImage light = filledLight(40, 20, QImage::Format_RGB32);
    const QImage shared = light;
    const QImage before = light.copy();
    QProgressBar bar;

    lightPicture(map, light, 127, 45.0f, 400.0f, 40.0f, bar);

    EXPECT_EQ(shared, before);
    EXPECT_NE(light, before);
}

struct RefusedCase {
    const char* what;
    QImage map;
    QImage light;

    friend void PrintTo(const RefusedCase& c, std::ostream* out) { *out << c.what; }
};

class LightPictureRefuses : public testing::TestWithParam<RefusedCase> {};

// Refused before any pixel or the bar moves.
TEST_P(LightPictureRefuses, LeavesPictureAndBarAlone) {
    QImage light = GetParam().light;
    const QImage before = light.copy();
    QProgressBar bar;
    bar.setRange(0, 100);
    bar.setValue(37);

    EXPECT_THROW(lightPicture(GetParam().map, light, 127, 45.0f, 400.0f, 40.0f, bar),
                 LightingError);

    EXPECT_EQ(light, before);
    EXPECT_EQ(bar.maximum(), 100);
    EXPECT_EQ(bar.value(), 37);
}

INSTANTIATE_TEST_SUITE_P(
    Pictures, LightPictureRefuses,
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
TEST(LightPicture, MovesTheBarRowByRowAndBackToZero) {
    const QImage map = greyMap(513, 513);
    ASSERT_EQ(map.bytesPerLine(), 516);
    QImage light = filledLight(513, 513, QImage::Format_RGB32);
    // A new bar stands below its range (-1), so its first value 0 is reported too.
    QProgressBar bar;
    ASSERT_EQ(bar.value(), -1);
    std::vector<std::pair<int, int>> seen; // maximum, value
    QObject::connect(&bar, &QProgressBar::valueChanged,
                     [&](int value) { seen.emplace_back(bar.maximum(), value); });

    lightPicture(map, light, 127, 45.0f, 400.0f, 40.0f, bar);

    std::vector<std::pair<int, int>> expected;
    for (int row = 0; row <= 512; ++row)
        expected.emplace_back(512, row);
    expected.emplace_back(512, 0);
    EXPECT_EQ(seen, expected);
    EXPECT_EQ(bar.minimum(), 0);
}

// Maps of very few rows: every value the bar takes, with its maximum at that moment.
struct FewRowsCase {
    const char* what;
    int rows;
    std::vector<std::pair<int, int>> seen; // maximum, value

    friend void PrintTo(const FewRowsCase& c, std::ostream* out) { *out << c.what; }
};

class BarForFewRows : public testing::TestWithParam<FewRowsCase> {};

// A bar whose minimum equals its maximum is Qt's busy indicator, which animates for ever; after
// any computation the bar stands empty and still.
TEST_P(BarForFewRows, EndsEmptyAndStill) {
    const QImage map = greyMap(7, GetParam().rows);
    QImage light = filledLight(7, GetParam().rows, QImage::Format_RGB32);
    QProgressBar bar;
    bar.resize(468, 8);
    bar.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&bar));
    std::vector<std::pair<int, int>> seen;
    QObject::connect(&bar, &QProgressBar::valueChanged,
                     [&](int value) { seen.emplace_back(bar.maximum(), value); });

    lightPicture(map, light, 127, 45.0f, 400.0f, 40.0f, bar);

    EXPECT_EQ(seen, GetParam().seen);
    EXPECT_LT(bar.minimum(), bar.maximum());
    EXPECT_EQ(bar.value(), bar.minimum());
    QTest::qWait(100); // the paint of the last value
    const test::EventCounter paints(bar, QEvent::Paint);
    QTest::qWait(500);
    EXPECT_EQ(paints.count(), 0) << "the bar is animated";
}

INSTANTIATE_TEST_SUITE_P(Heights, BarForFewRows,
                         testing::Values(FewRowsCase{"OneRow", 1, {{1, 0}}},
                                         FewRowsCase{"TwoRows", 2, {{1, 0}, {1, 1}, {1, 0}}}),
                         [](const testing::TestParamInfo<FewRowsCase>& info) {
                             return std::string(info.param.what);
                         });

// Map files as the window opens them: 5 x 2, so that rows of the picture end in padding.
struct MapFileCase {
    const char* what;
    int depth;
    std::vector<std::uint8_t> stored; // the rows as the file stores them
    QImage::Format format;
    std::vector<int> samples; // what the picture holds, row by row

    friend void PrintTo(const MapFileCase& c, std::ostream* out) { *out << c.what; }
};

int sampleAt(const QImage& picture, int x, int y) {
    if (picture.format() == QImage::Format_Grayscale16) {
        quint16 sample;
        std::memcpy(&sample, picture.constScanLine(y) + 2 * x, sizeof sample);
        return sample;
    }
    return picture.constScanLine(y)[x];
}

class MapFiles : public testing::TestWithParam<MapFileCase> {};

TEST_P(MapFiles, GiveAGreyPictureWithTheSamplesAsStored) {
    const MapFileCase& c = GetParam();
    const test::TemporaryFolder folder;
    const std::string path = (folder.path() / "map.png").string();
    test::writeFile(path, test::greyPng(5, 2, c.depth, c.stored));

    const QImage picture = readHeightMapPicture(path);

    EXPECT_EQ(picture.format(), c.format);
    ASSERT_EQ(picture.size(), QSize(5, 2));
    std::vector<int> samples;
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 5; ++x)
            samples.push_back(sampleAt(picture, x, y));
    EXPECT_EQ(samples, c.samples);
}

INSTANTIATE_TEST_SUITE_P(
    Depths, MapFiles,
    testing::Values(MapFileCase{"EightBits",
                                8,
                                {0, 1, 127, 128, 255, 9, 8, 7, 6, 5},
                                QImage::Format_Grayscale8,
                                {0, 1, 127, 128, 255, 9, 8, 7, 6, 5}},
                    MapFileCase{"SixteenBits",
                                16,
                                {0x00, 0x00, 0x00, 0xFF, 0x01, 0x00, 0x7F, 0x80, 0xFF, 0xFF,
                                 0x12, 0x34, 0xAB, 0xCD, 0x80, 0x7F, 0xFF, 0x00, 0x00, 0x01},
                                QImage::Format_Grayscale16,
                                {0, 255, 256, 0x7F80, 0xFFFF, 0x1234, 0xABCD, 0x807F, 0xFF00, 1}},
                    // Widened as PNG defines it: sample * 255 / 15, and 0 or 255.
                    MapFileCase{"FourBits",
                                4,
                                {0x01, 0x7F, 0x80, 0xED, 0xCB, 0xA0},
                                QImage::Format_Grayscale8,
                                {0, 17, 119, 255, 136, 238, 221, 204, 187, 170}},
                    MapFileCase{"OneBit",
                                1,
                                {0b10110000, 0b01001000},
                                QImage::Format_Grayscale8,
                                {255, 0, 255, 255, 0, 0, 255, 0, 0, 255}}),
    [](const testing::TestParamInfo<MapFileCase>& info) { return std::string(info.param.what); });

// What cannot be opened is named with its fault, and no picture comes back.
TEST(MapFiles, ThatCannotBeReadRaiseAnErrorNamingTheFile) {
    const test::TemporaryFolder folder;
    const std::string missing = (folder.path() / "missing.png").string();
    const std::string cut = (folder.path() / "cut.png").string();
    const std::string color = (folder.path() / "colour.png").string();
    const test::Bytes whole = test::greyPng(5, 2, 8, std::vector<std::uint8_t>(10, 50));
    test::writeFile(cut, std::span(whole).first(whole.size() - 20));
    test::writeFile(color, test::PngBuilder().header(1, 1, 8, 2).end().bytes());

    for (const std::string& path : {missing, cut, color}) {
        try {
            readHeightMapPicture(path);
            ADD_FAILURE() << path << " was read";
        } catch (const imageio::ImageError& error) {
            const std::string message = error.what();
            EXPECT_EQ(message.rfind(path + ": ", 0), 0u) << message;
            EXPECT_GT(message.size(), path.size() + 2) << "no fault given";
        }
    }
}

// The value the bar shows at each of its paints.
class PaintedValues : public QObject {
public:
    explicit PaintedValues(QProgressBar& bar) : bar_(bar) { bar.installEventFilter(this); }
    const std::vector<int>& values() const { return values_; }

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint)
            values_.push_back(bar_.value());
        return false;
    }

private:
    QProgressBar& bar_;
    std::vector<int> values_;
};

struct BarPaceCase {
    const char* what;
    std::chrono::milliseconds perRow; // how long each row takes, on the sink's clock
    std::size_t leastPaintsWhileRunning;
    std::size_t mostPaintsWhileRunning;

    friend void PrintTo(const BarPaceCase& c, std::ostream* out) { *out << c.what; }
};

class BarPace : public testing::TestWithParam<BarPaceCase> {};

// A quick computation paints the bar not once while it runs, a slow one a few times a second;
// the last value shows once the event loop runs again.
TEST_P(BarPace, PaintsAtMostOncePerPeriodAndTheLastValueAfter) {
    QProgressBar bar;
    bar.resize(468, 8);
    bar.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&bar));
    QCoreApplication::processEvents();
    const PaintedValues painted(bar);
    std::chrono::steady_clock::time_point now{};
    const int rows = 100;
    {
        BarProgress progress(bar, [&now] { return now; });
        progress.setMaximum(rows - 1);
        for (int row = 0; row < rows; ++row) {
            now += GetParam().perRow;
            progress.setPosition(row);
        }
        progress.setPosition(0);
    }
    const std::vector<int> whileRunning = painted.values();

    EXPECT_GE(whileRunning.size(), GetParam().leastPaintsWhileRunning);
    EXPECT_LE(whileRunning.size(), GetParam().mostPaintsWhileRunning);
    // Each paint shows a later row than the one before.
    for (std::size_t i = 1; i < whileRunning.size(); ++i)
        EXPECT_GT(whileRunning[i], whileRunning[i - 1]) << "paint " << i;
    ASSERT_TRUE(QTest::qWaitFor([&] { return painted.values().size() > whileRunning.size(); }));
    EXPECT_EQ(painted.values().back(), 0);
    EXPECT_EQ(bar.value(), 0);
    EXPECT_TRUE(bar.updatesEnabled());
}

INSTANTIATE_TEST_SUITE_P(
    Paces, BarPace,
    testing::Values(BarPaceCase{"Quick", std::chrono::milliseconds(0), 0, 0},
                    // 1 s in all: 20 paints at one per 50 ms.
                    BarPaceCase{"TenMillisecondsARow", std::chrono::milliseconds(10), 15, 20}),
    [](const testing::TestParamInfo<BarPaceCase>& info) { return std::string(info.param.what); });

} // namespace
} // namespace raylight
