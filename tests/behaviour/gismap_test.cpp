// Maps that GDAL reads, made by the tests with GDAL: how the window reads them, what the map
// picture shows, the light picture against the metres engine on the same heights, what the
// play button saves, and the maps it refuses.
#include "lighting/metric.h"
#include "testapp.h"
#include "testfiles.h"
#include "tests/geo/gdalmaps.h"
#include "tests/support/files.h"
#include "tests/support/windowtest.h"
#include "window/lightraster.h"
#include "window/mapfile.h"
#include "window/picturebox.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QProgressBar>
#include <QTemporaryDir>

#include <cmath>
#include <fstream>
#include <limits>
#include <numbers>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace raylight {
namespace {

using geo::test::MapRecipe;

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr std::uint32_t black = 0xFF000000;

// The boxes' start values, as the window's arguments take them.
constexpr LightingParams startValues{127, 45, 400, 40};

// What the metres engine makes of `heights` (NaN without a height) with the boxes' values,
// a cell of `cell`, NoData opaque black as the window shows it.
QImage metresLight(int width, int height, const std::vector<double>& heights, double cell,
                   const LightingParams& values) {
    double base = std::numeric_limits<double>::infinity();
    for (const double h : heights)
        if (!std::isnan(h))
            base = std::min(base, h);
    MetricParams params;
    params.cellSize = cell;
    params.altitude = 90.0 - double(values.RayAngle);
    params.base = base;
    params.rayHmax = double(values.RayHmax);
    params.Ombre = values.Ombre;
    const MetricPlan plan(params, RowKernel::Scalar);
    QImage light(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y) {
        auto* words = reinterpret_cast<std::uint32_t*>(light.scanLine(y));
        const std::span<const double> row(heights.data() + std::size_t(y) * std::size_t(width),
                                          std::size_t(width));
        plan.lightRow(row, {std::span(words, std::size_t(width)), {}, {}});
        for (int x = 0; x < width; ++x)
            if (std::isnan(row[std::size_t(x)]))
                words[x] = black;
    }
    return light;
}

// The recipe's heights with NoData as NaN.
std::vector<double> validHeights(const MapRecipe& recipe) {
    std::vector<double> heights = geo::test::heightsOf(recipe);
    if (recipe.noData)
        for (double& h : heights)
            if (h == *recipe.noData)
                h = nan;
    return heights;
}

// The recipe's heights on every tenth cell of rows 2 and 3 replaced by its NoData value.
MapRecipe withHoles(MapRecipe recipe) {
    std::vector<double> heights = geo::test::heightsOf(recipe);
    for (int y = 2; y < 4; ++y)
        for (int x = 0; x < recipe.width; x += 10)
            heights[std::size_t(y * recipe.width + x)] = *recipe.noData;
    recipe.heights = heights;
    return recipe;
}

// The window on a map file, in a working directory of its own.
class GisWindow : public testing::Test {
protected:
    void open(const std::string& path) {
        form = std::make_unique<TMainForm>(readWindowMap(path));
        form->setClock([] { return QDateTime(QDate(2020, 2, 1), QTime(9, 5, 3)); });
        form->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
    }
    std::string mapPath(const char* name) const { return maps.filePath(name).toStdString(); }
    PictureBox& box(const char* name) const { return control<PictureBox>(*form, name); }
    void clickRun() { QTest::mouseClick(&control(*form, "btnRun"), Qt::LeftButton); }

    QTemporaryDir maps;
    QTemporaryDir folder;
    test::WorkingDirectory workingDirectory{folder.path()};
    std::unique_ptr<TMainForm> form;
};

struct MetresCase {
    const char* name;
    MapRecipe recipe;
    double cell; // the cell size the map is lit with
    friend void PrintTo(const MetresCase& c, std::ostream* out) { *out << c.name; }
};

class MetresMaps : public GisWindow, public testing::WithParamInterface<MetresCase> {};

// Every georeferenced map is lit in metres, whatever its type, and so is a floating-point map
// without a geotransform, with cells one height unit wide. Saved, the picture is the same RGB.
TEST_P(MetresMaps, AreLitAsTheMetresEngineLightsTheirHeights) {
    const MetresCase& c = GetParam();
    geo::test::writeGeoTiff(mapPath("map.tif"), c.recipe);
    open(mapPath("map.tif"));
    const std::vector<double> heights = validHeights(c.recipe);

    clickRun();

    const QImage expected =
        metresLight(c.recipe.width, c.recipe.height, heights, c.cell, startValues);
    EXPECT_EQ(pixelsOff(box("ImgLight").picture(), expected), 0);
    EXPECT_EQ(test::folderEntries(folder.path().toStdString()),
              std::vector<std::string>{"light-2020-02-01-09h05mn03.png"});
    test::expectLightFile(folder.filePath("light-2020-02-01-09h05mn03.png"), expected);
}

MapRecipe utmFloat() {
    return MapRecipe{}.placed("EPSG:32633", geo::test::utmTransform).withNoData(-9999);
}

INSTANTIATE_TEST_SUITE_P(
    Bands, MetresMaps,
    testing::Values(
        MetresCase{"Float32WithNoData", withHoles(utmFloat()), 30},
        MetresCase{"Int16Striped",
                   MapRecipe{}
                       .typed(GDT_Int16)
                       .placed("EPSG:32633", geo::test::utmTransform)
                       .laidOut(geo::test::Layout::Striped),
                   30},
        // A georeferenced UInt16 map is in metres too, not grey levels.
        MetresCase{"UInt16Placed",
                   MapRecipe{}.typed(GDT_UInt16).placed("EPSG:32633", geo::test::utmTransform), 30},
        MetresCase{"Float32WithoutGeotransform", MapRecipe{}, 1}),
    [](const testing::TestParamInfo<MetresCase>& info) { return std::string(info.param.name); });

// A wall 300 m high across a plain of 30 m cells: at altitude 45 (angle 45) its shadow is
// 300 / (30 tan 45) = 10 cells long, at altitude 30 (angle 60) 17.3 cells. The window must
// take the cell size from the geotransform and the altitude from the angle box.
TEST_F(GisWindow, WallCastsTheShadowThatTheSunPuts) {
    MapRecipe recipe;
    recipe.sized(80, 3).placed("EPSG:32633", geo::test::utmTransform);
    recipe.heights.assign(80 * 3, 100.0);
    for (int y = 0; y < 3; ++y)
        recipe.heights[std::size_t(y * 80 + 10)] = 400.0;
    geo::test::writeGeoTiff(mapPath("wall.tif"), recipe);
    open(mapPath("wall.tif"));

    for (const auto& [angle, cells] :
         {std::pair{"45", 10.0}, std::pair{"60", 300 / (30 * std::tan(std::numbers::pi / 6))}}) {
        auto& spin = control(*form, "spinRayAngle");
        QTest::keyClick(&spin, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClicks(&spin, angle);
        clickRun();
        const QImage& light = box("ImgLight").picture();
        // What the engine gives a cell that no ray reaches, with the shadow value 127.
        const QRgb shadow = MetricPlan(MetricParams{}).colorWord(0);
        int shaded = 0;
        for (int x = 11; x < 80 && light.pixel(x, 1) == shadow; ++x)
            ++shaded;
        EXPECT_NEAR(shaded, cells, 1.0) << "angle " << angle;
        EXPECT_NE(light.pixel(79, 1), shadow) << "the plain beyond the shadow is lit";
    }
}

// The map picture: the lowest valid height black, the highest white, linear between; NoData
// black. The Hmax box does not act on a map in metres.
TEST_F(GisWindow, ShowsMetresAsGreyFromLowestToHighestAndIgnoresHmax) {
    MapRecipe recipe;
    recipe.sized(4, 2).placed("EPSG:32633", geo::test::utmTransform).withNoData(-1);
    recipe.heights = {10, 20, 30, 40, -1, 10, 25, 40};
    geo::test::writeGeoTiff(mapPath("small.tif"), recipe);
    open(mapPath("small.tif"));

    const QImage& picture = box("ImgMap").picture();
    const std::vector<int> expected = {0, 85, 170, 255, 0, 0, 128, 255};
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(qGray(picture.pixel(i % 4, i / 4)), expected[std::size_t(i)]) << "cell " << i;

    clickRun();
    const QImage first = box("ImgLight").picture().copy();
    EXPECT_EQ(first.pixel(0, 1), black) << "NoData";
    auto& hmax = control(*form, "spinHmax");
    QTest::keyClick(&hmax, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(&hmax, "200");
    clickRun();
    EXPECT_EQ(pixelsOff(box("ImgLight").picture(), first), 0);
}

// Byte and UInt16 bands without a geotransform are grey levels, lit exactly as a PNG of the
// same samples; NoData cells are lit as height 0 and shown black.
TEST_F(GisWindow, GreyBandsWithoutGeotransformLightAsTheirPng) {
    for (const bool sixteen : {false, true}) {
        MapRecipe recipe =
            withHoles(MapRecipe{}.typed(sixteen ? GDT_UInt16 : GDT_Byte).withNoData(0));
        const std::vector<double> heights = geo::test::heightsOf(recipe);
        QImage png(recipe.width, recipe.height,
                   sixteen ? QImage::Format_Grayscale16 : QImage::Format_Grayscale8);
        for (int y = 0; y < recipe.height; ++y)
            for (int x = 0; x < recipe.width; ++x) {
                const double h = heights[std::size_t(y * recipe.width + x)];
                if (sixteen)
                    reinterpret_cast<quint16*>(png.scanLine(y))[x] = quint16(h * 300);
                else
                    png.scanLine(y)[x] = uchar(h);
            }
        if (sixteen) // every height 300 times larger, so that the low bytes count
            for (double& h : recipe.heights)
                h *= 300;
        const std::string path = mapPath(sixteen ? "grey16.tif" : "grey8.tif");
        geo::test::writeGeoTiff(path, recipe);
        form.reset();
        open(path);
        EXPECT_EQ(box("ImgMap").picture(), png) << "sixteen " << sixteen;

        clickRun();

        QImage expected(png.size(), QImage::Format_RGB32);
        QProgressBar bar;
        lightPicture(png, expected, 127, 45, 400, 40, bar);
        for (int y = 2; y < 4; ++y)
            for (int x = 0; x < recipe.width; x += 10)
                expected.setPixel(x, y, black);
        EXPECT_EQ(pixelsOff(box("ImgLight").picture(), expected), 0) << "sixteen " << sixteen;
    }
}

struct RefusalCase {
    const char* name;
    void (*make)(const std::string& path);
    const char* fault; // in the message, after the path
    friend void PrintTo(const RefusalCase& c, std::ostream* out) { *out << c.name; }
};

class Refusals : public GisWindow, public testing::WithParamInterface<RefusalCase> {};

TEST_P(Refusals, NameTheFileAndTheFaultOnOneLine) {
    const std::string path = mapPath("map.tif");
    GetParam().make(path);
    try {
        readWindowMap(path);
        FAIL() << "the map was read";
    } catch (const MapReadError& error) {
        const std::string message = error.what();
        EXPECT_EQ(message.rfind(path + ": ", 0), 0u) << message;
        EXPECT_NE(message.find(GetParam().fault), std::string::npos) << message;
        EXPECT_EQ(message.find('\n'), std::string::npos) << message;
    }
}

void writeText(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

INSTANTIATE_TEST_SUITE_P(
    Maps, Refusals,
    testing::Values(
        RefusalCase{"NoRaster", [](const std::string& p) { writeText(p, "not a map\n"); },
                    "not recognized as a supported file format"},
        RefusalCase{"Damaged",
                    [](const std::string& p) {
                        geo::test::writeGeoTiff(p, MapRecipe{}.sized(200, 200));
                        std::string bytes = test::readText(p);
                        writeText(p, bytes.substr(0, bytes.size() / 2));
                    },
                    ""},
        RefusalCase{"NaNThatIsNotNoData",
                    [](const std::string& p) {
                        MapRecipe recipe;
                        recipe.heights = geo::test::heightsOf(recipe);
                        recipe.heights[100] = nan;
                        geo::test::writeGeoTiff(p, recipe);
                    },
                    "not a number"},
        // A VRT claims any size without holding it: far more than any machine's memory.
        RefusalCase{"TooLargeForMemory",
                    [](const std::string& p) {
                        writeText(p, "<VRTDataset rasterXSize=\"1000000\" rasterYSize=\"1000000\">"
                                     "<VRTRasterBand dataType=\"Float32\" band=\"1\"/>"
                                     "</VRTDataset>");
                    },
                    "with its light picture, more than the"}),
    [](const testing::TestParamInfo<RefusalCase>& info) { return std::string(info.param.name); });

} // namespace
} // namespace raylight
