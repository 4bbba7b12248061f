// Light from any azimuth and from the sun through the whole of raylight-render: the cardinal
// azimuths against the map turned and lit from the west, the sun's line against sun/'s
// position, a sun below the horizon, and every refusal.
#include "common/numbertext.h"
#include "lighting/plan.h"
#include "sun/sunposition.h"
#include "sun/suntexts.h"
#include "tests/cli/maps.h"
#include "tests/geo/gdalmaps.h"
#include "tests/support/files.h"
#include "tests/support/process.h"

#include <gdal_priv.h>
#include <gtest/gtest.h>

#include <cmath>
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
using geo::test::MapSpec;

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
MapSpec greyMap(const imageio::GreyImage& image) {
    MapSpec spec = MapSpec().sized(image.width, image.height).typed(GDT_Byte);
    spec.heights.assign(image.samples.begin(), image.samples.end());
    return spec;
}

// The same relief in metres: Float32 heights up to 1912.5 m on 30 m UTM cells, so that the
// shadows run for tens of cells.
MapSpec metresMap(const imageio::GreyImage& image) {
    MapSpec spec = MapSpec()
                       .sized(image.width, image.height)
                       .typed(GDT_Float32)
                       .placed("EPSG:32633", geo::test::utmTransform);
    for (const std::uint8_t sample : image.samples)
        spec.heights.push_back(sample * 7.5);
    return spec;
}

MapSpec turned(const MapSpec& spec, const Turn& turn) {
    MapSpec out = spec;
    if (turn.swapsSides)
        out.sized(spec.height, spec.width);
    for (int y = 0; y < out.height; ++y)
        for (int x = 0; x < out.width; ++x) {
            const auto [sx, sy] = turn.from(x, y, out.width, out.height);
            out.heights[static_cast<std::size_t>(y * out.width + x)] =
                spec.heights[static_cast<std::size_t>(sy * spec.width + sx)];
        }
    return out;
}

class SunCommand : public testing::Test {
protected:
    fs::path at(const std::string& name) const { return folder_.path() / name; }
    const fs::path& folder() const { return folder_.path(); }
    test::ProcessResult render(std::vector<std::string> args) const {
        args.insert(args.begin(), RAYLIGHT_RENDER);
        return test::runProcess(args);
    }
    std::string map(const std::string& name, const MapSpec& spec) const {
        geo::test::writeGeoTiff(at(name).string(), spec);
        return at(name).string();
    }
    std::string png(const std::string& name, const imageio::GreyImage& image) const {
        test::writeFile(at(name), clitest::greyPngFile(image));
        return at(name).string();
    }

private:
    test::TemporaryFolder folder_{"raylight-sun"};
};

struct CardinalCase {
    const char* name;
    const char* azimuth;
    const char* product;
    const char* out;
    Turn toWest;   // the map turned so that the light comes from its left
    Turn backFrom; // the picture lit from the west turned back
    MapSpec (*mapOf)(const imageio::GreyImage&);
};

void PrintTo(const CardinalCase& c, std::ostream* os) {
    *os << c.name;
}

class Cardinal : public SunCommand, public testing::WithParamInterface<CardinalCase> {};

// From 90, 180 and 0 the picture is the one the map turned toward the west, lit from 270 and
// turned back gives, bit for bit.
TEST_P(Cardinal, IsTheWestLightOfTheTurnedMap) {
    const CardinalCase& c = GetParam();
    const MapSpec spec = c.mapOf(clitest::ridgedMap(23, 530, 8, 7));
    const std::string dem = map("dem.tif", spec);
    const std::string turnedDem = map("turned.tif", turned(spec, c.toWest));
    const std::string out = at(std::string("a.") + c.out).string();
    const std::string west = at(std::string("w.") + c.out).string();
    const test::ProcessResult run =
        render({"--azimuth", c.azimuth, "--product", c.product, dem, out});
    ASSERT_EQ(run.status, 0) << run.err;
    ASSERT_EQ(render({"--product", c.product, turnedDem, west}).status, 0);
    const Raster got = readRaster(out);
    const Raster lit = readRaster(west);
    ASSERT_EQ(got.width, spec.width);
    ASSERT_EQ(got.height, spec.height);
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
    MapSpec spec = MapSpec().sized(image.width, image.height).typed(GDT_UInt16);
    spec.heights.resize(image.samples.size() / 2);
    for (std::size_t i = 0; i < spec.heights.size(); ++i) {
        std::uint16_t sample;
        std::memcpy(&sample, image.samples.data() + 2 * i, 2);
        spec.heights[i] = sample;
    }
    const std::string fromPng = png("dem.png", image);
    const std::string fromTiff = map("dem.tif", spec);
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
    const MapSpec plain = greyMap(clitest::ridgedMap(60, 40, 8, 5));
    const std::string dem = map("dem.tif", plain);
    MapSpec placed = plain;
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
    MapSpec spec = MapSpec().sized(side, side).placed("EPSG:32633", geo::test::utmTransform);
    spec.heights.assign(side * side, 100.0);
    spec.heights[py * side + px] = 100.0 + pillar;
    const std::string dem = map("dem.tif", spec);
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
    map("dem.tif", MapSpec().sized(16, 6).placed("EPSG:32633", geo::test::utmTransform));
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
        Refusal{"SunHoursNotYet",
                with({"--sun-hours", "2026-06-21", "@dem.tif", "@out.tif"}, here),
                {"--sun-hours", "metres"}}),
    [](const testing::TestParamInfo<Refusal>& info) { return std::string(info.param.name); });

} // namespace
} // namespace raylight::cli
