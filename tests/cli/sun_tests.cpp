// Light from any azimuth and from the sun through the whole of raylight-render: the cardinal
// azimuths against the map turned and lit from the west, the sun's line against sun/'s
// position, a sun below the horizon, and every refusal.
#include "common/numbertext.h"
#include "lighting/plan.h"
#include "sun/sunday.h"
#include "sun/sunposition.h"
#include "sun/suntexts.h"
#include "tests/cli/giscommand.h"
#include "tests/cli/maps.h"
#include "tests/geo/gdalmaps.h"
#include "tests/support/files.h"
#include "tests/support/process.h"

#include <gdal_priv.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <numbers>
#include <string>
#include <vector>

namespace raylight::cli {
namespace {

namespace fs = std::filesystem;
using geo::test::MapRecipe;

// The values of every band, band after band, with the raster's size.
struct Raster {
    int width = 0;
    int height = 0;
    std::vector<std::vector<double>> bands;
    double at(int band, int x, int y) const {
        return bands[static_cast<std::size_t>(band)][static_cast<std::size_t>(y * width + x)];
    }
};

Raster readRaster(const fs::path& path) {
    const geo::test::Dataset dataset = geo::test::openForTest(path.string());
    Raster r;
    if (!dataset) {
        ADD_FAILURE() << path << " cannot be read";
        return r;
    }
    r.width = dataset->GetRasterXSize();
    r.height = dataset->GetRasterYSize();
    for (int b = 1; b <= dataset->GetRasterCount(); ++b) {
        std::vector<double> values(static_cast<std::size_t>(r.width) * r.height);
        EXPECT_EQ(dataset->GetRasterBand(b)->RasterIO(GF_Read, 0, 0, r.width, r.height,
                                                      values.data(), r.width, r.height, GDT_Float64,
                                                      0, 0, nullptr),
                  CE_None);
        r.bands.push_back(std::move(values));
    }
    return r;
}

std::map<fs::path, std::string> snapshot(const fs::path& dir) {
    std::map<fs::path, std::string> entries;
    for (const auto& entry : fs::recursive_directory_iterator(dir))
        entries[entry.path()] = entry.is_regular_file() ? test::readText(entry.path()) : "";
    return entries;
}

// A map turned or mirrored: cell (x, y) of the result comes from `from(x, y)` of the source.
struct Turn {
    bool swapsSides;
    std::function<std::pair<int, int>(int x, int y, int w, int h)> from;
};

// Grey levels in a Byte GeoTIFF without a geotransform, so that the map is read by GDAL in
// blocks; taller than a block of rows, so that light up the map crosses blocks.
MapRecipe greyMap(const imageio::GreyImage& image) {
    MapRecipe recipe = MapRecipe().sized(image.width, image.height).typed(GDT_Byte);
    recipe.heights.assign(image.samples.begin(), image.samples.end());
    return recipe;
}

// The same relief in metres: Float32 heights up to 1912.5 m on 30 m UTM cells, so that the
// shadows run for tens of cells.
MapRecipe metresMap(const imageio::GreyImage& image) {
    MapRecipe recipe = MapRecipe()
                           .sized(image.width, image.height)
                           .typed(GDT_Float32)
                           .placed("EPSG:32633", geo::test::utmTransform);
    for (const std::uint8_t sample : image.samples)
        recipe.heights.push_back(sample * 7.5);
    return recipe;
}

MapRecipe turned(const MapRecipe& recipe, const Turn& turn) {
    MapRecipe out = recipe;
    if (turn.swapsSides)
        out.sized(recipe.height, recipe.width);
    for (int y = 0; y < out.height; ++y)
        for (int x = 0; x < out.width; ++x) {
            const auto [sx, sy] = turn.from(x, y, out.width, out.height);
            out.heights[static_cast<std::size_t>(y * out.width + x)] =
                recipe.heights[static_cast<std::size_t>(sy * recipe.width + sx)];
        }
    return out;
}

class SunCommand : public GisCommandTest {
protected:
    SunCommand() : GisCommandTest("raylight-sun") {}
    std::string png(const std::string& name, const imageio::GreyImage& image) const {
        test::writeFile(at(name), clitest::greyPngFile(image));
        return at(name).string();
    }
};

struct CardinalCase {
    const char* name;
    const char* azimuth;
    const char* product;
    const char* out;
    Turn toWest;   // the map turned so that the light comes from its left
    Turn backFrom; // the picture lit from the west turned back
    MapRecipe (*mapOf)(const imageio::GreyImage&);
};

void PrintTo(const CardinalCase& c, std::ostream* os) {
    *os << c.name;
}

class Cardinal : public SunCommand, public testing::WithParamInterface<CardinalCase> {};

// From 90, 180 and 0 the picture is the one the map turned toward the west, lit from 270 and
// turned back gives, bit for bit.
TEST_P(Cardinal, IsTheWestLightOfTheTurnedMap) {
    const CardinalCase& c = GetParam();
    const MapRecipe recipe = c.mapOf(clitest::ridgedMap(23, 530, 8, 7));
    const std::string dem = map("dem.tif", recipe);
    const std::string turnedDem = map("turned.tif", turned(recipe, c.toWest));
    const std::string out = at(std::string("a.") + c.out).string();
    const std::string west = at(std::string("w.") + c.out).string();
    const test::ProcessResult run =
        render({"--azimuth", c.azimuth, "--product", c.product, dem, out});
    ASSERT_EQ(run.status, 0) << run.err;
    ASSERT_EQ(render({"--product", c.product, turnedDem, west}).status, 0);
    const Raster got = readRaster(out);
    const Raster lit = readRaster(west);
    ASSERT_EQ(got.width, recipe.width);
    ASSERT_EQ(got.height, recipe.height);
    ASSERT_EQ(got.bands.size(), lit.bands.size());
    int differ = 0;
    bool someLit = false;
    for (std::size_t b = 0; b < got.bands.size(); ++b)
        for (int y = 0; y < got.height; ++y)
            for (int x = 0; x < got.width; ++x) {
                const auto [wx, wy] = c.backFrom.from(x, y, got.width, got.height);
                differ += got.at(static_cast<int>(b), x, y) != lit.at(static_cast<int>(b), wx, wy);
                someLit = someLit || got.at(static_cast<int>(b), x, y) != got.at(0, 0, 0);
            }
    EXPECT_EQ(differ, 0);
    EXPECT_TRUE(someLit) << "a picture of one value shows nothing";
}

// Mirror left-right; a quarter turn each way (the north, then the south, brought to the left).
const Turn mirror{false, [](int x, int y, int w, int) { return std::pair(w - 1 - x, y); }};
const Turn northToLeft{true, [](int x, int y, int, int h) { return std::pair(h - 1 - y, x); }};
const Turn leftToNorth{true, [](int x, int y, int w, int) { return std::pair(y, w - 1 - x); }};
const Turn southToLeft{true, [](int x, int y, int w, int) { return std::pair(y, w - 1 - x); }};
const Turn leftToSouth{true, [](int x, int y, int, int h) { return std::pair(h - 1 - y, x); }};

INSTANTIATE_TEST_SUITE_P(
    Sun, Cardinal,
    testing::Values(
        CardinalCase{"East", "90", "light", "png", mirror, mirror, greyMap},
        CardinalCase{"South", "180", "hits", "tif", southToLeft, leftToSouth, greyMap},
        CardinalCase{"North", "0", "lit", "tif", northToLeft, leftToNorth, greyMap},
        CardinalCase{"MetresEast", "90", "hits", "tif", mirror, mirror, metresMap},
        CardinalCase{"MetresSouth", "180", "light", "tif", southToLeft, leftToSouth, metresMap},
        CardinalCase{"MetresNorth", "0", "lit", "png", northToLeft, leftToNorth, metresMap}),
    [](const testing::TestParamInfo<CardinalCase>& info) { return std::string(info.param.name); });

// Light up the map from a PNG map, held whole, is the light of the same heights read by GDAL
// from their last block; from another azimuth the two readers agree as well.
TEST_F(SunCommand, APngMapFromTheSouthIsLitAsTheSameGeoTiff) {
    const imageio::GreyImage image = clitest::ridgedMap(41, 300, 16, 3);
    MapRecipe recipe = MapRecipe().sized(image.width, image.height).typed(GDT_UInt16);
    recipe.heights.resize(image.samples.size() / 2);
    for (std::size_t i = 0; i < recipe.heights.size(); ++i) {
        std::uint16_t sample;
        std::memcpy(&sample, image.samples.data() + 2 * i, 2);
        recipe.heights[i] = sample;
    }
    const std::string fromPng = png("dem.png", image);
    const std::string fromTiff = map("dem.tif", recipe);
    for (const char* azimuth : {"160.5", "33"}) {
        SCOPED_TRACE(azimuth);
        ASSERT_EQ(render({"--azimuth", azimuth, "--product", "hits", fromPng, at("p.tif").string()})
                      .status,
                  0);
        ASSERT_EQ(
            render({"--azimuth", azimuth, "--product", "hits", fromTiff, at("t.tif").string()})
                .status,
            0);
        EXPECT_EQ(readRaster(at("p.tif")).bands, readRaster(at("t.tif")).bands);
    }
}

// --sun prints the position sun/ computes for the place, and lights as --azimuth and --angle
// with those values do; the map's centre places it when --lat and --lon are not given.
TEST_F(SunCommand, TheSunLightsFromWhereItStands) {
    const MapRecipe plain = greyMap(clitest::ridgedMap(60, 40, 8, 5));
    const std::string dem = map("dem.tif", plain);
    MapRecipe placed = plain;
    placed.placed("EPSG:4326", {14, 0.01, 0, 46.2, 0, -0.01});
    const std::string geographic = map("geographic.tif", placed);
    struct Case {
        const char* time;
        std::vector<std::string> place;
        std::string map;
        sun::Place where;
    };
    // The geographic map's centre lies on 14.3 E, 46 N.
    const Case cases[] = {
        {"2026-06-21T10:00:00+02:00", {"--lat", "46", "--lon", "14"}, dem, {46, 14}},
        {"2026-12-21T15:30:00Z", {"--lat", "-33.9", "--lon", "18.4"}, dem, {-33.9, 18.4}},
        {"2026-03-20T12:00:00+01:00", {"--hmax", "40"}, geographic, {46, 14.3}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.time);
        std::vector<std::string> args{"--sun", c.time, "--stats", "--product", "hits"};
        args.insert(args.end(), c.place.begin(), c.place.end());
        args.insert(args.end(), {c.map, at("sun.tif").string()});
        const test::ProcessResult run = render(args);
        ASSERT_EQ(run.status, 0) << run.err;
        const sun::SunPosition position = sun::sunPosition(sun::parseTime(c.time), c.where);
        const std::string line = run.out.substr(0, run.out.find('\n'));
        const std::string expected = "sun: " + sun::positionText(position);
        EXPECT_EQ(line, expected);
        if (c.map != dem)
            continue;
        // The same light from the same numbers given by hand.
        const std::string angle = numberText(nearestFloat(90.0 - position.altitude));
        ASSERT_EQ(render({"--azimuth", numberText(position.azimuth), "--angle", angle, "--product",
                          "hits", c.map, at("same.tif").string()})
                      .status,
                  0);
        EXPECT_EQ(readRaster(at("sun.tif")).bands, readRaster(at("same.tif")).bands);
    }
}

// A sun below the horizon lights nothing: every product holds what a cell in shadow holds.
TEST_F(SunCommand, ASunBelowTheHorizonLightsNothing) {
    const std::string dem = map("dem.tif", greyMap(clitest::ridgedMap(30, 20, 8, 2)));
    const std::vector<std::string> night{
        "--sun", "2026-06-21T23:30:00+02:00", "--lat", "46", "--lon", "14", "--ombre", "90"};
    const Bgra shadow = derive([] {
                            LightingParams p;
                            p.Ombre = 90;
                            return p;
                        }())
                            .ShadowColor;
    struct Case {
        const char* product;
        const char* out;
        std::vector<double> everywhere; // per band
    };
    const Case cases[] = {
        {"light", "n.png", {double(shadow.r), double(shadow.g), double(shadow.b)}},
        {"hits", "n.tif", {0}},
        {"lit", "n.tif", {0}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.product);
        std::vector<std::string> args = night;
        args.insert(args.end(), {"--stats", "--product", c.product, dem, at(c.out).string()});
        const test::ProcessResult run = render(args);
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.out.substr(0, run.out.find('\n')).find("sun: azimuth "), 0u);
        EXPECT_NE(run.out.find("altitude -"), std::string::npos) << run.out;
        EXPECT_NE(run.out.find("\nhits 0: 600\nnodata: 0\nrightmost lit column: none"),
                  std::string::npos)
            << run.out;
        const Raster r = readRaster(at(c.out));
        ASSERT_EQ(r.bands.size(), c.everywhere.size());
        for (std::size_t b = 0; b < r.bands.size(); ++b)
            EXPECT_EQ(r.bands[b], std::vector<double>(600, c.everywhere[b])) << "band " << b;
    }
}

// Behind a pillar of height H on a plain the shadow runs along the light for H / (cell size *
// tan altitude) cells of ground, to within one cell along the light, from any azimuth: the
// shadowed cell farthest from the pillar lies that far from it, in the direction the light
// travels.
TEST_F(SunCommand, APillarCastsItsShadowAlongTheLight) {
    constexpr int side = 71;
    constexpr int px = 35;
    constexpr int py = 35;
    constexpr double pillar = 420; // metres, on 30 m cells
    MapRecipe recipe = MapRecipe().sized(side, side).placed("EPSG:32633", geo::test::utmTransform);
    recipe.heights.assign(side * side, 100.0);
    recipe.heights[py * side + px] = 100.0 + pillar;
    const std::string dem = map("dem.tif", recipe);
    struct Case {
        double azimuth;
        double altitude;
    };
    const Case cases[] = {{120, 30}, {200.5, 45}, {33, 25}, {315, 40}, {289.7, 35}, {3.1, 30}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.azimuth);
        ASSERT_EQ(render({"--azimuth", numberText(c.azimuth), "--altitude", numberText(c.altitude),
                          "--product", "lit", dem, at("lit.tif").string()})
                      .status,
                  0);
        const Raster lit = readRaster(at("lit.tif"));
        const double length = pillar / (30 * std::tan(c.altitude * std::numbers::pi / 180));
        // Where the light goes: away from the azimuth, north being the top row.
        const double tx = -std::sin(c.azimuth * std::numbers::pi / 180);
        const double ty = std::cos(c.azimuth * std::numbers::pi / 180);
        double farthest = 0;
        int shadowed = 0;
        for (int y = 0; y < side; ++y)
            for (int x = 0; x < side; ++x) {
                if (lit.at(0, x, y) != 0)
                    continue;
                ++shadowed;
                const double dx = x - px;
                const double dy = y - py;
                const double along = dx * tx + dy * ty;
                EXPECT_GT(along, 0) << "shadow before the pillar at " << x << ", " << y;
                EXPECT_LE(std::abs(dx * ty - dy * tx), 1.0)
                    << "shadow off the light's line at " << x << ", " << y;
                farthest = std::max(farthest, std::hypot(dx, dy));
            }
        // A cell along the light is a step of the line: up to sqrt(2) cells of ground.
        const double step = std::hypot(1.0, std::min(std::abs(tx), std::abs(ty)) /
                                                std::max(std::abs(tx), std::abs(ty)));
        EXPECT_GE(shadowed, static_cast<int>(length / step) - 1);
        EXPECT_NEAR(farthest / step, length / step, 1.0);
    }
}

// "2026-06-21T10:45:00Z"
std::string isoTime(std::chrono::sys_seconds time) {
    const auto day = std::chrono::floor<std::chrono::days>(time);
    const std::chrono::year_month_day date(day);
    const std::chrono::hh_mm_ss clock(time - day);
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02dZ", int(date.year()),
                  unsigned(date.month()), unsigned(date.day()), int(clock.hours().count()),
                  int(clock.minutes().count()), int(clock.seconds().count()));
    return text;
}

// The hours of a day that sun/ gives: what every cell of a flat map gets.
double dayTotal(const char* date, std::chrono::minutes offset, sun::Place place, int step) {
    double hours = 0;
    for (const sun::DayPosition& p : sun::sunDay(sun::parseDate(date), offset, place, step))
        hours += p.hours;
    return hours;
}

// On a flat map every cell with a height has the day's whole sunshine, from polar night to
// polar day, through both writers; the cell without one is NoData.
TEST_F(SunCommand, AFlatMapHasTheWholeDaysSunshineEverywhere) {
    MapRecipe recipe =
        MapRecipe().sized(40, 300).placed("EPSG:32633", geo::test::utmTransform).withNoData(-9999);
    recipe.heights.assign(40 * 300, 250.0);
    recipe.heights[7 * 40 + 3] = -9999;
    const std::string dem = map("dem.tif", recipe);
    struct Case {
        const char* date;
        double latitude;
        double longitude;
        const char* zone; // empty: the longitude's hour
        int step;
    };
    const Case cases[] = {
        {"2026-06-21", 46, 14, "", 10},         {"2026-12-21", -33.9, 18.4, "+02:00", 7},
        {"2026-03-20", 0.5, -78, "-05:00", 60}, {"2026-06-21", 78.2, 15.6, "", 10},
        {"2026-12-21", 78.2, 15.6, "", 10},     {"2026-09-23", 64.1, -21.9, "+00:00", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.date) + " at " + numberText(c.latitude));
        const std::chrono::minutes offset =
            *c.zone ? sun::parseZone(c.zone)
                    : std::chrono::minutes(60 * std::lround(c.longitude / 15));
        const double hours = dayTotal(c.date, offset, {c.latitude, c.longitude}, c.step);
        std::vector<std::string> args{"--sun-hours", c.date,
                                      "--step",      std::to_string(c.step),
                                      "--lat",       numberText(c.latitude),
                                      "--lon",       numberText(c.longitude)};
        if (*c.zone)
            args.insert(args.end(), {"--tz", c.zone});
        for (const char* out : {"h.tif", "h.png"}) {
            std::vector<std::string> run = args;
            run.insert(run.end(), {dem, at(out).string()});
            const test::ProcessResult result = render(run);
            ASSERT_EQ(result.status, 0) << result.err;
        }
        const Raster tif = readRaster(at("h.tif"));
        const Raster png = readRaster(at("h.png"));
        ASSERT_EQ(tif.bands.size(), 1u);
        ASSERT_EQ(png.bands.size(), 2u); // grey and alpha
        const auto grey = static_cast<double>(std::lround(hours / 24 * 255));
        int wrong = 0;
        for (std::size_t i = 0; i < tif.bands[0].size(); ++i) {
            if (i == 7 * 40 + 3) {
                EXPECT_TRUE(std::isnan(tif.bands[0][i])) << tif.bands[0][i];
                EXPECT_EQ(png.bands[1][i], 0);
                continue;
            }
            wrong += tif.bands[0][i] != static_cast<double>(static_cast<float>(hours));
            wrong += png.bands[0][i] != grey || png.bands[1][i] != 255;
        }
        EXPECT_EQ(wrong, 0) << "hours " << hours << ", first cell " << tif.bands[0][0];
    }
}

// Each cell's hours are the weights of the positions whose --sun lights it: the day on relief
// is the sum of its single positions, however the streams share the totals.
TEST_F(SunCommand, TheDayIsTheSumOfItsPositions) {
    const MapRecipe recipe = metresMap(clitest::ridgedMap(37, 90, 8, 11));
    const std::string dem = map("dem.tif", recipe);
    const sun::Place place{46, 14};
    const std::vector<std::string> here{"--lat", "46", "--lon", "14"};
    std::vector<std::string> args{"--sun-hours", "2026-06-21", "--step", "90", "--threads", "3"};
    args.insert(args.end(), here.begin(), here.end());
    args.insert(args.end(), {dem, at("day.tif").string()});
    const test::ProcessResult day = render(args);
    ASSERT_EQ(day.status, 0) << day.err;
    std::vector<double> expected(recipe.heights.size(), 0);
    const auto positions =
        sun::sunDay(sun::parseDate("2026-06-21"), std::chrono::minutes(60), place, 90);
    ASSERT_GT(positions.size(), 8u);
    for (const sun::DayPosition& p : positions) {
        std::vector<std::string> one{"--sun", isoTime(p.time), "--product", "lit"};
        one.insert(one.end(), here.begin(), here.end());
        one.insert(one.end(), {dem, at("one.tif").string()});
        const test::ProcessResult lit = render(one);
        ASSERT_EQ(lit.status, 0) << lit.err;
        const Raster mask = readRaster(at("one.tif"));
        for (std::size_t i = 0; i < expected.size(); ++i)
            expected[i] += mask.bands[0][i] * p.hours * 60;
    }
    const Raster got = readRaster(at("day.tif"));
    int wrong = 0;
    bool shaded = false;
    for (std::size_t i = 0; i < expected.size(); ++i) {
        wrong += got.bands[0][i] != static_cast<double>(static_cast<float>(expected[i] / 60));
        shaded = shaded || got.bands[0][i] < got.bands[0][0] || got.bands[0][i] > got.bands[0][0];
    }
    EXPECT_EQ(wrong, 0);
    EXPECT_TRUE(shaded) << "relief whose cells all have the same hours shows nothing";
}

// An east-west wall at 46 N in June: the cell north of it loses the sun of the south, from
// mid-morning to mid-afternoon, the cell south of it only the sun of the north, after dawn and
// before dusk; no cell has more than open ground, and ground the low sun never crosses the
// wall toward keeps the whole day.
TEST_F(SunCommand, AWallShadesTheCellsBehindItForPartOfTheDay) {
    MapRecipe recipe = MapRecipe().sized(60, 60).placed("EPSG:32633", geo::test::utmTransform);
    recipe.heights.assign(60 * 60, 0.0);
    for (int x = 20; x < 40; ++x)
        recipe.heights[30 * 60 + x] = 300; // ten cells of height, on 30 m cells
    const std::string dem = map("dem.tif", recipe);
    ASSERT_EQ(render({"--sun-hours", "2026-06-21", "--lat", "46", "--lon", "14", dem,
                      at("h.tif").string()})
                  .status,
              0);
    const Raster h = readRaster(at("h.tif"));
    const double open = dayTotal("2026-06-21", std::chrono::minutes(60), {46, 14}, 10);
    EXPECT_EQ(h.at(0, 5, 5), static_cast<double>(static_cast<float>(open)));
    int moreThanOpen = 0;
    for (const double hours : h.bands[0])
        moreThanOpen += hours > static_cast<double>(static_cast<float>(open));
    EXPECT_EQ(moreThanOpen, 0);
    EXPECT_LT(h.at(0, 30, 29), open - 3) << "just north of the wall";
    EXPECT_GT(h.at(0, 30, 29), 1) << "the morning and evening sun comes round the wall";
    EXPECT_LT(h.at(0, 30, 31), open) << "south of it, the sun of the north-east at dawn";
    EXPECT_GT(h.at(0, 30, 31), h.at(0, 30, 29));
}

struct Refusal {
    const char* name;
    std::vector<std::string> args; // "@NAME" is a file of the folder
    std::vector<std::string> mentions;
};

void PrintTo(const Refusal& c, std::ostream* os) {
    *os << c.name;
}

class SunRefusal : public SunCommand, public testing::WithParamInterface<Refusal> {};

// Exit 2 with one line naming the fault, and the folder as it was.
TEST_P(SunRefusal, SaysWhyAndWritesNothing) {
    const Refusal& c = GetParam();
    map("grey.tif", greyMap(clitest::ridgedMap(16, 6, 8, 1)));
    map("dem.tif", MapRecipe().sized(16, 6).placed("EPSG:32633", geo::test::utmTransform));
    png("map.png", clitest::ridgedMap(8, 4, 8, 1));
    std::ofstream(at("out.tif")) << "earlier";
    const auto before = snapshot(folder());
    std::vector<std::string> args;
    for (const std::string& a : c.args)
        args.push_back(a.starts_with('@') ? at(a.substr(1)).string() : a);
    const test::ProcessResult run = render(args);
    EXPECT_EQ(run.status, 2) << run.err;
    ASSERT_FALSE(run.err.empty());
    EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << run.err;
    for (const std::string& m : c.mentions)
        EXPECT_NE(run.err.find(m), std::string::npos) << run.err << " lacks " << m;
    EXPECT_EQ(snapshot(folder()), before);
}

const std::vector<std::string> here{"--lat", "46", "--lon", "14"};

std::vector<std::string> with(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.begin(), b.begin(), b.end());
    return a;
}

INSTANTIATE_TEST_SUITE_P(
    Sun, SunRefusal,
    testing::Values(
        Refusal{"BadTime",
                with({"--sun", "2026-06-21 10:00", "@grey.tif", "@out.tif"}, here),
                {"--sun 2026-06-21 10:00:", "not a time"}},
        Refusal{"TimeWithoutZone",
                with({"--sun", "2026-06-21T10:00", "@grey.tif", "@out.tif"}, here),
                {"--sun", "no zone"}},
        Refusal{
            "LatitudeOutOfRange",
            {"--sun", "2026-06-21T10:00Z", "--lat", "91", "--lon", "14", "@grey.tif", "@out.tif"},
            {"--lat 91", "latitude"}},
        Refusal{
            "SunAndAzimuth",
            with({"--sun", "2026-06-21T10:00Z", "--azimuth", "90", "@grey.tif", "@out.tif"}, here),
            {"--sun", "--azimuth"}},
        Refusal{
            "SunAndAngle",
            with({"--sun", "2026-06-21T10:00Z", "--angle", "30", "@grey.tif", "@out.tif"}, here),
            {"--sun", "--angle"}},
        Refusal{
            "SunAndAltitude",
            with({"--altitude", "30", "--sun", "2026-06-21T10:00Z", "@grey.tif", "@out.tif"}, here),
            {"--sun", "--altitude"}},
        Refusal{"SunAndSunHours",
                with({"--sun", "2026-06-21T10:00Z", "--sun-hours", "2026-06-21", "@grey.tif",
                      "@out.tif"},
                     here),
                {"--sun", "--sun-hours"}},
        Refusal{"LatWithoutLon",
                {"--sun", "2026-06-21T10:00Z", "--lat", "46", "@grey.tif", "@out.tif"},
                {"--lat needs --lon"}},
        Refusal{"LonWithoutLat",
                {"--sun", "2026-06-21T10:00Z", "--lon", "14", "@grey.tif", "@out.tif"},
                {"--lon needs --lat"}},
        Refusal{"PlaceWithoutSun", with({"@grey.tif", "@out.tif"}, here), {"--lat", "--sun"}},
        Refusal{"PngWithoutPlace",
                {"--sun", "2026-06-21T10:00Z", "@map.png", "@out.tif"},
                {"map.png", "no reference system", "--lat and --lon"}},
        Refusal{"GeoTiffWithoutPlace",
                {"--sun", "2026-06-21T10:00Z", "@grey.tif", "@out.tif"},
                {"grey.tif", "no reference system", "--lat and --lon"}},
        Refusal{"SunTooLowForGreyLevels",
                with({"--sun", "2026-06-21T05:20:00+02:00", "@grey.tif", "@out.tif"}, here),
                {"--sun", "altitude 0.", "grey levels"}},
        Refusal{"AzimuthOutOfRange", {"--azimuth", "361", "@grey.tif", "@out.tif"}, {"0-360"}},
        Refusal{"AzimuthNotANumber",
                {"--azimuth", "west", "@grey.tif", "@out.tif"},
                {"--azimuth", "not a decimal number"}},
        Refusal{"StepWithoutSunHours", {"--step", "5", "@grey.tif", "@out.tif"}, {"--step"}},
        Refusal{"ZoneWithoutSunHours", {"--tz", "+01:00", "@grey.tif", "@out.tif"}, {"--tz"}},
        Refusal{"BadStep",
                with({"--sun-hours", "2026-06-21", "--step", "0", "@dem.tif", "@out.tif"}, here),
                {"--step 0"}},
        Refusal{"BadDate",
                with({"--sun-hours", "2026-02-30", "@dem.tif", "@out.tif"}, here),
                {"--sun-hours 2026-02-30"}},
        Refusal{
            "SunHoursWithProduct",
            with({"--sun-hours", "2026-06-21", "--product", "lit", "@dem.tif", "@out.tif"}, here),
            {"--sun-hours", "--product"}},
        Refusal{"SunHoursOnGreyLevels",
                with({"--sun-hours", "2026-06-21", "@grey.tif", "@out.tif"}, here),
                {"--sun-hours", "metres", "grey.tif", "grey levels"}},
        Refusal{"SunHoursOnAPng",
                with({"--sun-hours", "2026-06-21", "@map.png", "@out.tif"}, here),
                {"--sun-hours", "metres", "map.png"}},
        Refusal{"SunHoursWithStats",
                with({"--sun-hours", "2026-06-21", "--stats", "@dem.tif", "@out.tif"}, here),
                {"--sun-hours", "--stats"}},
        Refusal{
            "SunHoursAndAzimuth",
            with({"--sun-hours", "2026-06-21", "--azimuth", "90", "@dem.tif", "@out.tif"}, here),
            {"--sun-hours", "--azimuth"}},
        Refusal{"SunHoursWithoutPlace",
                {"--sun-hours", "2026-06-21", "@grey.tif", "@out.tif"},
                {"--sun-hours", "no reference system"}},
        Refusal{"BadZone",
                with({"--sun-hours", "2026-06-21", "--tz", "+25:00", "@dem.tif", "@out.tif"}, here),
                {"--tz"}}),
    [](const testing::TestParamInfo<Refusal>& info) { return std::string(info.param.name); });

} // namespace
} // namespace raylight::cli
