// GIS maps through the whole of raylight-render: products read back through GDAL against the
// engine on the same heights, the wall's shadow, NoData, georeferencing and every refusal.
#include "lighting/metric.h"
#include "tests/cli/giscommand.h"
#include "tests/cli/maps.h"
#include "tests/geo/gdalmaps.h"
#include "tests/support/files.h"
#include "tests/support/process.h"

#include <gdal_priv.h>
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <string>
#include <vector>

namespace raylight::cli {
namespace {

namespace fs = std::filesystem;
using geo::test::Layout;
using geo::test::MapRecipe;

// Serves both as the height withHoles writes and as the NoData value it declares. Whole and small,
// it is exact in a float as well as a double, so heightsFor can look for it with a plain ==.
constexpr double noDataValue = -9999;

// Every entry below `dir` with its bytes, so that a failed run can be shown to change nothing.
std::map<fs::path, std::string> snapshot(const fs::path& dir) {
    std::map<fs::path, std::string> entries;
    // The order of a directory walk is unspecified. The map sorts by path, so two snapshots
    // compare equal whenever the contents do. A folder enters with an empty string, so even a new
    // empty folder would show.
    for (const auto& entry : fs::recursive_directory_iterator(dir))
        entries[entry.path()] = entry.is_regular_file() ? test::readText(entry.path()) : "";
    return entries;
}

// The recipe's heights as the engine takes them, NaN where NoData.
std::vector<double> heightsFor(const MapRecipe& recipe) {
    std::vector<double> heights = geo::test::heightsOf(recipe);
    // The comparison is exact, so a height that merely comes near the NoData value stays a height.
    // From here on NaN is the only mark of a missing cell, and engineOn takes both the base and
    // the valid flags from it.
    for (double& h : heights)
        if (recipe.noData && h == *recipe.noData)
            h = std::numeric_limits<double>::quiet_NaN();
    return heights;
}

// What the engine makes of the recipe's heights, with the base at their lowest valid one.
struct Engine {
    // One word per cell, red in bits 16 to 23, green in bits 8 to 15 and blue in bits 0 to 7. Like
    // the other vectors it runs row by row, with column x of row y at y * width + x, the order in
    // which ReadBack holds a band.
    std::vector<std::uint32_t> light;
    std::vector<std::int32_t> hits;
    std::vector<std::uint8_t> lit;
    // False where the height is NaN. The other three vectors have entries for such cells too, but
    // the tests do not compare those with the raster.
    std::vector<bool> valid;
};

// `params` comes by value because its base is replaced here. Callers set the cell size and, where
// the command line gives one, the altitude, and leave the base alone.
Engine engineOn(const MapRecipe& recipe, MetricParams params) {
    const std::vector<double> heights = heightsFor(recipe);
    // The search for the minimum starts at infinity and would stay there if the map had no valid
    // cell, so a recipe needs at least one.
    params.base = std::numeric_limits<double>::infinity();
    for (double h : heights)
        if (!std::isnan(h))
            params.base = std::min(params.base, h);
    // The plan takes the parameters as they are now, so the base has to be found first.
    const MetricPlan plan(params);
    const auto width = static_cast<std::size_t>(recipe.width);
    Engine e;
    e.light.resize(heights.size());
    e.hits.resize(heights.size());
    e.lit.resize(heights.size());
    // Each row is lit by a call of its own, in this one thread, which gives a reference that does
    // not depend on how the command shares out its work. A map of 45 by 23 cells starts its rows
    // at 0, 45 and so on up to 990. The heights must fill whole rows, or the last subspan would
    // reach past the end.
    for (std::size_t start = 0; start < heights.size(); start += width)
        plan.lightRow(std::span(heights).subspan(start, width),
                      {std::span(e.light).subspan(start, width),
                       std::span(e.hits).subspan(start, width),
                       std::span(e.lit).subspan(start, width)});
    for (double h : heights)
        e.valid.push_back(!std::isnan(h));
    return e;
}

// A raster written by the command, as GDAL reads it.
struct ReadBack {
    // The defaults are also what a raster that cannot be opened looks like: no bands, no values
    // and no transform.
    int bands = 0;
    std::vector<std::vector<double>> values; // per band
    std::vector<std::uint8_t> mask;          // of band 1
    // Empty when the band declares none, which is different from declaring zero.
    std::optional<double> noData;            // of band 1
    GDALDataType type = GDT_Unknown;
    std::optional<geo::GeoTransform> transform;
    std::string wkt;
    GDALColorInterp lastBand = GCI_Undefined;
};

ReadBack readBack(const fs::path& path) {
    const geo::test::Dataset dataset = geo::test::openForTest(path.string());
    ReadBack r;
    if (!dataset)
        return r;
    r.bands = dataset->GetRasterCount();
    const int width = dataset->GetRasterXSize();
    const int height = dataset->GetRasterYSize();
    const auto cells = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    // GDAL counts bands from 1 and `values` counts from 0, so the alpha band of a four-band
    // picture ends up in values[3].
    for (int b = 1; b <= r.bands; ++b) {
        std::vector<double> values(cells);
        // GDAL converts the samples to the type of the buffer. Bytes and 16-bit counts are exact
        // in a double, so the tests can compare with == whatever the band's own type. The buffer
        // has the size of the window, so nothing is resampled.
        EXPECT_EQ(dataset->GetRasterBand(b)->RasterIO(GF_Read, 0, 0, width, height, values.data(),
                                                      width, height, GDT_Float64, 0, 0, nullptr),
                  CE_None);
        r.values.push_back(std::move(values));
    }
    // GDAL builds this mask from whatever the file has, be it an alpha band, a NoData value or a
    // stored mask, and gives 255 everywhere when there is none. One check on the mask therefore
    // covers PNG and GeoTIFF alike.
    GDALRasterBand* first = dataset->GetRasterBand(1);
    r.mask.resize(cells);
    EXPECT_EQ(first->GetMaskBand()->RasterIO(GF_Read, 0, 0, width, height, r.mask.data(), width,
                                             height, GDT_Byte, 0, 0, nullptr),
              CE_None);
    int has = 0;
    // The call returns a number even when the band declares no NoData, so only the flag tells
    // whether it means something.
    const double noData = first->GetNoDataValue(&has);
    if (has)
        r.noData = noData;
    r.type = first->GetRasterDataType();
    geo::GeoTransform t{};
    // On failure GDAL may still fill in a default transform, so the array is kept only when the
    // call succeeds.
    if (dataset->GetGeoTransform(t.data()) == CE_None)
        r.transform = t;
    if (const OGRSpatialReference* system = dataset->GetSpatialRef()) {
        char* wkt = nullptr;
        // GDAL allocates the text and leaves it to the caller, so it is copied into the string
        // before CPLFree releases it.
        system->exportToWkt(&wkt);
        r.wkt = wkt ? wkt : "";
        CPLFree(wkt);
    }
    // With bands counted from 1, the number of bands is also the number of the last one, where a
    // light picture with NoData has its alpha.
    r.lastBand = dataset->GetRasterBand(r.bands)->GetColorInterpretation();
    return r;
}

class GisCommand : public GisCommandTest {
protected:
    GisCommand() : GisCommandTest("raylight-gis") {}
};

// A recipe that is georeferenced. The tests give the engine a cellSize of 30 for it, which has to
// agree with the cell size in utmTransform.
MapRecipe utmMap() {
    return MapRecipe().placed("EPSG:32633", geo::test::utmTransform);
}

// Some cells NoData, among them a whole first column and cells inside the relief.
MapRecipe withHoles(MapRecipe recipe) {
    // The heights are written out in full so that single cells can be overwritten. The recipe must
    // have its final size by now, because the loops index width * height entries.
    recipe.heights = geo::test::heightsOf(recipe);
    for (int y = 0; y < recipe.height; ++y)
        for (int x = 0; x < recipe.width; ++x)
            if (x == 0 || (x * 5 + y * 3) % 17 == 0)
                recipe.heights[static_cast<std::size_t>(y * recipe.width + x)] = noDataValue;
    return recipe.withNoData(noDataValue);
}

// One run of the command. The extension of `out` picks the format, and the spellings .tiff and
// .PNG are among the cases.
struct ProductCase {
    const char* name;
    const char* product;
    const char* out;
    bool holes;
};

// GoogleTest finds this overload through the argument's namespace. Without it, a failure would
// show the bytes of the struct.
void PrintTo(const ProductCase& c, std::ostream* os) {
    *os << c.name;
}

// WithParamInterface adds only the parameter. TestWithParam would bring a second testing::Test
// base beside the one that GisCommandTest already has.
class EveryProduct : public GisCommand, public testing::WithParamInterface<ProductCase> {};

// Each product in each format, with and without NoData, equals the engine cell for cell, and
// lies where the map lies.
TEST_P(EveryProduct, EqualsTheEngineAndLiesWhereTheMapLies) {
    const ProductCase& c = GetParam();
    // 23 rows cannot be split evenly among the 3 threads asked for below, since 23 = 3 * 7 + 2.
    // The size is set before withHoles fills in the heights.
    MapRecipe recipe = utmMap().sized(45, 23).typed(GDT_Float32).laidOut(Layout::Striped);
    if (c.holes)
        recipe = withHoles(recipe);
    const std::string dem = map("dem.tif", recipe);
    const test::ProcessResult run = render(
        {"--altitude", "35", "--product", c.product, "--threads", "3", dem, at(c.out).string()});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");

    // Cell size and altitude repeat what the map and the command line say. The other parameters
    // keep their MetricParams defaults, so the test also fails if the command's defaults differ
    // from those.
    MetricParams params;
    params.cellSize = 30;
    params.altitude = 35;
    const Engine e = engineOn(recipe, params);
    const ReadBack back = readBack(at(c.out));
    // An assertion and not an expectation, because the next line dereferences the transform.
    ASSERT_TRUE(back.transform);
    EXPECT_EQ(*back.transform, geo::test::utmTransform);
    EXPECT_TRUE(geo::test::sameSystem(back.wkt, geo::test::wktOf("EPSG:32633"))) << back.wkt;

    const std::string product = c.product;
    const std::size_t cells = e.valid.size();
    if (product == "light") {
        // The fourth band is there only when the map has NoData; a map without it stays plain RGB.
        ASSERT_EQ(back.bands, c.holes ? 4 : 3);
        if (c.holes) {
            EXPECT_EQ(back.lastBand, GCI_AlphaBand);
        }
        for (std::size_t i = 0; i < cells; ++i) {
            const std::uint32_t word = e.light[i];
            if (!e.valid[i]) {
                // Only the alpha is checked here. The colour beneath a transparent cell is left
                // open.
                EXPECT_EQ(back.values[3][i], 0) << "NoData is transparent, cell " << i;
                continue;
            }
            if (c.holes) {
                ASSERT_EQ(back.values[3][i], 255) << i;
            }
            // A word of 0x102030 must come back as 16 in band 1, 32 in band 2 and 48 in band 3.
            ASSERT_EQ(back.values[0][i], (word >> 16) & 0xFF) << i;
            ASSERT_EQ(back.values[1][i], (word >> 8) & 0xFF) << i;
            ASSERT_EQ(back.values[2][i], word & 0xFF) << i;
        }
    } else if (product == "hits") {
        ASSERT_EQ(back.bands, 1);
        EXPECT_EQ(back.type, GDT_UInt16);
        if (c.holes) {
            // The declared value is the one the loop below expects in the invalid cells, so a GIS
            // program skips exactly those.
            EXPECT_EQ(back.noData, 65535.0);
        }
        // The same 65535 is expected in a PNG as in a GeoTIFF. In the cases without holes every
        // cell is valid and the marker is not expected anywhere.
        for (std::size_t i = 0; i < cells; ++i)
            ASSERT_EQ(back.values[0][i], e.valid[i] ? e.hits[i] : 65535) << i;
    } else {
        // A PNG marks NoData with an alpha sample, a GeoTIFF with a mask band.
        const bool png = fs::path(c.out).extension() == ".png";
        ASSERT_EQ(back.bands, png && c.holes ? 2 : 1);
        EXPECT_EQ(back.type, GDT_Byte);
        for (std::size_t i = 0; i < cells; ++i) {
            // An invalid cell holds 0, just like a cell in shadow. The mask on the next line is
            // what tells the two apart.
            ASSERT_EQ(back.values[0][i], e.valid[i] ? e.lit[i] : 0) << i;
            ASSERT_EQ(back.mask[i], e.valid[i] ? 255 : 0) << i;
        }
    }
    if (fs::path(c.out).extension() == ".png") {
        // The world file replaces the extension, giving out.pgw, while the other side file appends
        // to the full name, giving out.png.aux.xml. A world file holds only the placement, so the
        // coordinate system needs the second file.
        EXPECT_TRUE(fs::exists(at(fs::path(c.out).stem().string() + ".pgw")));
        EXPECT_TRUE(fs::exists(at(std::string(c.out) + ".aux.xml")));
    }
}

// Three products, two formats, with and without NoData: twelve cases.
INSTANTIATE_TEST_SUITE_P(Gis, EveryProduct,
                         testing::Values(ProductCase{"LightTif", "light", "out.tif", false},
                                         ProductCase{"LightTifNoData", "light", "out.tiff", true},
                                         ProductCase{"LightPng", "light", "out.png", false},
                                         ProductCase{"LightPngNoData", "light", "out.PNG", true},
                                         ProductCase{"HitsTif", "hits", "out.tif", false},
                                         ProductCase{"HitsTifNoData", "hits", "out.tif", true},
                                         ProductCase{"HitsPng", "hits", "out.png", false},
                                         ProductCase{"HitsPngNoData", "hits", "out.png", true},
                                         ProductCase{"LitTif", "lit", "out.tif", false},
                                         ProductCase{"LitTifNoData", "lit", "out.tif", true},
                                         ProductCase{"LitPng", "lit", "out.png", false},
                                         ProductCase{"LitPngNoData", "lit", "out.png", true}),
                         [](const testing::TestParamInfo<ProductCase>& info) {
                             // The names become part of the test names, where GoogleTest wants
                             // letters, digits and underscores only and no name twice.
                             return std::string(info.param.name);
                         });

struct WallCase {
    double altitude;
    double cell;     // metres
    double wallRise; // metres above the plain
};

// A plain with a wall across every row at column 10: the shadow behind it is H / (cell tan a)
// cells long, to within one cell, whatever the cell size.
TEST_F(GisCommand, TheWallCastsTheShadowTheSunPutsThere) {
    // The expected shadows are about 17.3, 10, 28.9, 17.3, 9.5 and 17.6 cells. All end well before
    // column 200, so the edge of the map does not cut them short. The first and fourth cases
    // differ in scale but not in result.
    const WallCase cases[] = {{30, 30, 300}, {45, 30, 300}, {60, 10, 500},
                              {30, 2, 20},   {10, 30, 50},  {80, 1, 100}};
    for (const WallCase& c : cases) {
        SCOPED_TRACE("altitude " + std::to_string(c.altitude) + ", cell " + std::to_string(c.cell));
        // The six numbers are GDAL's order: left edge, cell width, a zero, top edge, a zero and
        // the cell height. The height is negative because rows run southwards.
        MapRecipe recipe = MapRecipe().sized(200, 3).placed(
            "EPSG:32633", {500000, c.cell, 0, 5000000, 0, -c.cell});
        // The plain lies at 250 metres, yet the expected length depends only on how far the wall
        // rises above it.
        recipe.heights.assign(200 * 3, 250.0);
        for (int y = 0; y < 3; ++y)
            recipe.heights[static_cast<std::size_t>(y * 200 + 10)] = 250.0 + c.wallRise;
        const std::string dem = map("wall.tif", recipe);
        // Passed as whole degrees. The cast drops any fraction while `expected` would keep it, so
        // the altitudes in the table have to be whole.
        const std::string altitude = std::to_string(static_cast<int>(c.altitude));
        const test::ProcessResult run =
            render({"--altitude", altitude, "--product", "lit", dem, at("lit.tif").string()});
        ASSERT_EQ(run.status, 0) << run.err;
        const ReadBack back = readBack(at("lit.tif"));
        // For altitude 30, cell 30 and a rise of 300 this is 300 / (30 * 0.577), about 17.3 cells.
        const double expected = c.wallRise / (c.cell * std::tan(c.altitude * M_PI / 180));
        for (int y = 0; y < 3; ++y) {
            // Counts the unbroken run of zeros that starts right behind the wall at column 11 and
            // stops at the first lit cell or at the edge. A dark cell farther on does not add to
            // it.
            int shadow = 0;
            for (int x = 11; x < 200 && back.values[0][static_cast<std::size_t>(y * 200 + x)] == 0;
                 ++x)
                ++shadow;
            // The count is whole and the true length is not, so 17.3 accepts both 17 and 18.
            EXPECT_NEAR(shadow, expected, 1.0) << "row " << y;
        }
    }
}

// Scaling the cells and the heights alike changes nothing.
TEST_F(GisCommand, ScalingCellsAndHeightsTogetherChangesNothing) {
    MapRecipe recipe = utmMap().sized(30, 8);
    const std::string small = map("small.tif", recipe);
    // The small map is already on disk. Its heights are now written out so that they can be
    // multiplied.
    recipe.heights = geo::test::heightsOf(recipe);
    for (double& h : recipe.heights)
        h *= 4;
    // The cells grow from 30 to 120 metres, the same factor of 4 as the heights, so every slope
    // stays as it was.
    recipe.transform = geo::GeoTransform{500000, 120, 0, 5000000, 0, -120};
    const std::string large = map("large.tif", recipe);
    ASSERT_EQ(render({"--product", "hits", small, at("a.tif").string()}).status, 0);
    ASSERT_EQ(render({"--product", "hits", large, at("b.tif").string()}).status, 0);
    // Only the cell values are compared, since the two rasters lie on different transforms and
    // would differ there.
    EXPECT_EQ(readBack(at("a.tif")).values, readBack(at("b.tif")).values);
}

TEST_F(GisCommand, StatsCountNoDataApart) {
    const MapRecipe recipe = withHoles(utmMap().sized(20, 7));
    const test::ProcessResult run =
        render({"--stats", map("dem.tif", recipe), at("out.tif").string()});
    ASSERT_EQ(run.status, 0) << run.err;
    // The run names no altitude, so both sides use their defaults, and these have to agree.
    MetricParams params;
    params.cellSize = 30;
    const Engine e = engineOn(recipe, params);
    std::map<std::int32_t, int> perCount;
    int noData = 0;
    // Each cell adds to exactly one of the two tallies, so an invalid cell does not count as a
    // cell with no hits.
    for (std::size_t i = 0; i < e.valid.size(); ++i)
        e.valid[i] ? ++perCount[e.hits[i]] : ++noData;
    std::string expected;
    // A count that no cell has still gets its line: perCount[n] inserts a zero for it. The
    // inserted keys lie below the highest, so the end of the loop does not move. rbegin() needs at
    // least one valid cell, and withHoles leaves plenty.
    for (std::int32_t n = 0; n <= perCount.rbegin()->first; ++n)
        expected += "hits " + std::to_string(n) + ": " + std::to_string(perCount[n]) + "\n";
    expected += "nodata: " + std::to_string(noData) + "\n";
    // Only the start of the output is compared, so the command may print more after these lines.
    ASSERT_EQ(run.out.substr(0, expected.size()), expected) << run.out;
    EXPECT_GE(noData, 7); // the first column at least
}

// Byte maps without a geotransform are grey levels, lit exactly as the same PNG map.
TEST_F(GisCommand, AByteMapWithoutGeotransformIsLitAsThePngMap) {
    const imageio::GreyImage grey = clitest::ridgedMap(33, 9, 8, 4);
    MapRecipe recipe = MapRecipe().sized(33, 9).typed(GDT_Byte);
    // With 8 bits there is one byte per cell, so each sample becomes one height of the same value.
    recipe.heights.assign(grey.samples.begin(), grey.samples.end());
    test::writeFile(at("map.png"), clitest::greyPngFile(grey, clitest::Damage::None));
    const std::string tif = map("map.tif", recipe);
    // Both inputs go through the same options and both results are GeoTIFFs, so a difference can
    // only come from how the map was read.
    for (const char* product : {"light", "hits"}) {
        SCOPED_TRACE(product);
        ASSERT_EQ(render({"--product", product, "--hmax", "30", at("map.png").string(),
                          at("a.tif").string()})
                      .status,
                  0);
        ASSERT_EQ(render({"--product", product, "--hmax", "30", tif, at("b.tif").string()}).status,
                  0);
        EXPECT_EQ(readBack(at("a.tif")).values, readBack(at("b.tif")).values);
    }
}

// A run for a map that is not georeferenced removes the side files an earlier run left, which
// would place the new picture where the old map lay; a georeferenced one replaces them.
TEST_F(GisCommand, SideFilesFollowTheMap) {
    const std::string dem = map("dem.tif", utmMap().sized(12, 5));
    const std::string plain = map("plain.tif", MapRecipe().sized(12, 5));
    const std::string out = at("out.png").string();
    // Both runs write to the same path, so the second one meets the side files of the first.
    ASSERT_EQ(render({dem, out}).status, 0);
    // The whole listing is compared, which also catches a temporary file left behind.
    EXPECT_EQ(test::folderEntries(folder()),
              (std::vector<std::string>{"dem.tif", "out.pgw", "out.png", "out.png.aux.xml",
                                        "plain.tif"}));
    ASSERT_EQ(render({plain, out}).status, 0);
    EXPECT_EQ(test::folderEntries(folder()),
              (std::vector<std::string>{"dem.tif", "out.png", "plain.tif"}));
    // GDAL looks for side files when it opens a picture, so a leftover placement would turn up
    // here as a transform.
    EXPECT_FALSE(readBack(at("out.png")).transform);
}

struct Refusal {
    const char* name;
    std::vector<std::string> args; // "@NAME" is a file of the folder
    // 2 when the options or the output name do not suit, 1 when the map cannot be used or the
    // result does not fit the output format.
    int status;
    // Each piece must occur somewhere in the message, in any order.
    std::vector<std::string> mentions;
};

void PrintTo(const Refusal& c, std::ostream* os) {
    *os << c.name;
}

class GisRefusal : public GisCommand, public testing::WithParamInterface<Refusal> {};

// One line naming the fault, the right status, and the folder as it was.
TEST_P(GisRefusal, SaysWhyAndWritesNothing) {
    // Every case gets the same set of files and picks from them by name, so the folder to compare
    // is alike for all.
    const Refusal& c = GetParam();
    map("dem.tif", utmMap().sized(16, 6));
    map("plain.tif", MapRecipe().sized(16, 6).typed(GDT_Float32));
    MapRecipe nan = utmMap().sized(16, 6);
    nan.heights = geo::test::heightsOf(nan);
    // Cell 40 is column 8 of row 2, since the rows are 16 wide. The recipe declares no NoData, so
    // this NaN is a fault in the map and not a hole.
    nan.heights[40] = std::numeric_limits<double>::quiet_NaN();
    map("nan.tif", nan);
    // 3e6 metres over 30-metre cells gives the 100000 or so, above the 65535 that a 16-bit sample
    // can hold.
    MapRecipe tall = utmMap().sized(3, 1).typed(GDT_Float32);
    tall.heights = {0, 0, 3e6}; // a cell hit by about 100000 rays
    map("tall.tif", tall);
    const std::string whole = test::readText(at("dem.tif"));
    // Only the first two thirds of a valid file are kept. The stream is a temporary and closes at
    // the end of the statement, so the bytes are on disk before the snapshot.
    std::ofstream(at("damaged.tif"), std::ios::binary) << whole.substr(0, whole.size() * 2 / 3);
    test::writeFile(at("map.png"),
                    clitest::greyPngFile(clitest::ridgedMap(8, 4, 8, 1), clitest::Damage::None));
    // This text has two uses: it is the earlier output that a refused run must leave alone, and
    // the file that is no raster in the NotARaster case.
    std::ofstream(at("out.tif")) << "earlier";
    // Taken after the last input is written and before the command starts, so any difference is
    // the command's doing.
    const auto before = snapshot(folder());

    std::vector<std::string> args;
    // "@dem.tif" becomes the path of dem.tif in the scratch folder, while "40" passes through
    // unchanged.
    for (const std::string& a : c.args)
        args.push_back(a.starts_with('@') ? at(a.substr(1)).string() : a);
    const test::ProcessResult run = render(args);
    EXPECT_EQ(run.status, c.status) << run.err;
    // An assertion, because the next line subtracts 1 from the size, which would wrap around for
    // an empty message.
    ASSERT_FALSE(run.err.empty());
    // The first line break must be the last character, so the message is exactly one finished
    // line.
    EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << run.err;
    for (const std::string& m : c.mentions)
        EXPECT_NE(run.err.find(m), std::string::npos) << run.err << " lacks " << m;
    // Covers the bytes of out.tif as well as new names such as out.png or x.tif.
    EXPECT_EQ(snapshot(folder()), before);
}

// The cases with status 2 come first, then those with status 1. NotARaster takes out.tif as its
// map and therefore names another output, x.tif.
INSTANTIATE_TEST_SUITE_P(
    Gis, GisRefusal,
    testing::Values(
        Refusal{"AngleAndAltitude",
                {"--angle", "40", "--altitude", "50", "@dem.tif", "@out.tif"},
                2,
                {"--altitude", "--angle"}},
        Refusal{"AltitudeOutOfRange",
                {"--altitude", "89.5", "@dem.tif", "@out.tif"},
                2,
                {"--altitude 89.5", "1-89"}},
        Refusal{"AltitudeNotANumber",
                {"--altitude", "high", "@dem.tif", "@out.tif"},
                2,
                {"--altitude", "not a decimal number"}},
        Refusal{"UnknownProduct",
                {"--product", "shade", "@dem.tif", "@out.tif"},
                2,
                {"--product", "shade", "light, hits, lit"}},
        Refusal{"BandZero", {"--band", "0", "@dem.tif", "@out.tif"}, 2, {"--band 0"}},
        Refusal{"ZeroScale", {"--scale", "0", "@dem.tif", "@out.tif"}, 2, {"--scale 0"}},
        Refusal{
            "NegativeZFactor", {"--z-factor", "-2", "@dem.tif", "@out.tif"}, 2, {"--z-factor -2"}},
        Refusal{"OutputOfNoFormat", {"@dem.tif", "@out.jpg"}, 2, {"out.jpg", ".png", ".tif"}},
        Refusal{"HmaxOnFloatHeights",
                {"--hmax", "100", "@plain.tif", "@out.tif"},
                2,
                {"plain.tif", "--hmax", "Float32"}},
        Refusal{"ScaleOnGreyLevels",
                {"--scale", "2", "@map.png", "@out.tif"},
                2,
                {"--scale", "grey levels"}},
        Refusal{"ZFactorOnGreyLevels",
                {"--z-factor", "2", "@map.png", "@out.tif"},
                2,
                {"--z-factor", "grey levels"}},
        Refusal{"MissingMap", {"@none.tif", "@out.tif"}, 1, {"none.tif"}},
        Refusal{"NotARaster", {"@out.tif", "@x.tif"}, 1, {"out.tif", "not recognized"}},
        Refusal{"DamagedMap", {"@damaged.tif", "@out.tif"}, 1, {"damaged.tif"}},
        Refusal{"NoSuchBand",
                {"--band", "2", "@dem.tif", "@out.tif"},
                1,
                {"dem.tif", "no band 2", "it has 1"}},
        Refusal{"NoSecondBandInAPng",
                {"--band", "2", "@map.png", "@out.tif"},
                1,
                {"map.png", "no band 2"}},
        Refusal{"NaNThatIsNotNoData",
                {"@nan.tif", "@out.tif"},
                1,
                {"nan.tif", "not a number", "not NoData"}},
        Refusal{"CountsBeyondASixteenBitPng",
                {"--product", "hits", "@tall.tif", "@out.png"},
                1,
                {"out.png", "does not fit a 16-bit PNG", ".tif"}}),
    [](const testing::TestParamInfo<Refusal>& info) { return std::string(info.param.name); });

} // namespace
} // namespace raylight::cli
