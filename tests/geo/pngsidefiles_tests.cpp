/*
 * Checks the side files that tell GIS programs where a picture lies: the world file with the
 * grid's position and the .aux.xml file with its coordinate system. One test pins the world file's
 * text and path as plain strings. The others write a small PNG into the fixture's temporary folder
 * and build a PngSideFiles on it, which puts temporaries there until commit() gives them their
 * final names. GDAL then opens the picture and must report the reference that went in.
 */
#include "geo/geoerror.h"
#include "geo/pngsidefiles.h"
#include "imageio/pngwrite.h"
#include "tests/geo/gdalmaps.h"
#include "tests/support/files.h"

#include <gdal_priv.h>
#include <gtest/gtest.h>

namespace raylight::geo {
namespace {

using raylight::test::folderEntries;

class PngSideFilesTest : public testing::Test {
protected:
    raylight::test::TemporaryFolder folder{"raylight-pngside"};
    std::string png = (folder.path() / "light.png").string();

    void writePicture() const {
        const std::vector<std::uint8_t> pixels(6 * 4 * 4, 200);
        imageio::writeLightPng(png, ConstLightRasterView(pixels.data(), 6, 4, 6 * 4));
    }
};

// Each centre is the corner plus half a column step and half a row step. In the rotated case x is
// 100 + 3/2 - 4/2 = 99.5 and y is 200 + 4/2 + 3/2 = 203.5.
TEST_F(PngSideFilesTest, TheWorldFileGivesTheFirstCellsCentreInGdalsOrder) {
    // 60 m cells whose first one's corner is at (440720, 3751320): its centre is 30 m in.
    EXPECT_EQ(worldFileText({440720, 60, 0, 3751320, 0, -60}), "60\n0\n0\n-60\n440750\n3751290\n");
    // Rotation terms: D is the column's y step, B the row's x step.
    EXPECT_EQ(worldFileText({100, 3, -4, 200, 4, 3}), "3\n4\n-4\n3\n99.5\n203.5\n");
    EXPECT_EQ(worldFilePath("/maps/light.png"), "/maps/light.pgw");
    // The dot in the folder's name must not be taken for the start of an extension.
    EXPECT_EQ(worldFilePath("/maps.d/light"), "/maps.d/light.pgw");
    // A name that is only a leading dot and letters has no extension to replace, so the new one is
    // appended.
    EXPECT_EQ(worldFilePath("./.png"), "./.png.pgw");
}

// GDAL opens the PNG where the map lies: what a GIS user's program sees.
TEST_F(PngSideFilesTest, GdalPlacesThePictureWhereTheMapLies) {
    struct Case {
        const char* name;
        GeoReference reference;
        std::vector<std::string> files;
    };
    const std::string utm = test::wktOf("EPSG:32633");
    GeoReference systemOnly;
    systemOnly.wkt = utm;
    const Case cases[] = {
        {"UTM", {test::utmTransform, utm}, {"light.pgw", "light.png", "light.png.aux.xml"}},
        {"degrees",
         {test::degreeTransform, test::wktOf("EPSG:4326")},
         {"light.pgw", "light.png", "light.png.aux.xml"}},
        {"rotated",
         {GeoTransform{500000, 3, -4, 5000000, 4, 3}, utm},
         {"light.pgw", "light.png", "light.png.aux.xml"}},
        {"no system", {test::utmTransform, ""}, {"light.pgw", "light.png"}},
        {"no geotransform", systemOnly, {"light.png", "light.png.aux.xml"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // GDAL finds side files by name, so those of the case before would answer for this one.
        for (const std::string& name : folderEntries(folder.path()))
            std::filesystem::remove(folder.path() / name);
        writePicture();
        PngSideFiles side(png, c.reference);
        EXPECT_EQ(folderEntries(folder.path()).size(), c.files.size()); // as temporaries
        side.commit();
        EXPECT_EQ(folderEntries(folder.path()), c.files);

        const test::Dataset back = test::openForTest(png);
        GeoTransform transform{};
        ASSERT_EQ(back->GetGeoTransform(transform.data()) == CE_None,
                  c.reference.transform.has_value());
        // The world file holds the centre as text and GDAL works back to the corner, so the
        // tolerance is relative: 5e-7 for 500000, and 1e-12 for terms up to 1.
        for (std::size_t i = 0; c.reference.transform && i < 6; ++i)
            EXPECT_NEAR(transform[i], (*c.reference.transform)[i],
                        1e-12 * std::max(1.0, std::fabs((*c.reference.transform)[i])))
                << i;
        const OGRSpatialReference* system = back->GetSpatialRef();
        ASSERT_EQ(system != nullptr, !c.reference.wkt.empty());
        // The dataset owns the system, but exportToWkt allocates the text, which CPLFree must
        // release. EPSG:4326 puts latitude first, so there the picture's x belongs to axis 2.
        if (system) {
            char* wkt = nullptr;
            system->exportToWkt(&wkt);
            EXPECT_TRUE(test::sameSystem(wkt, c.reference.wkt));
            CPLFree(wkt);
            // x is easting or longitude in the picture as in the map.
            EXPECT_EQ(system->GetDataAxisToSRSAxisMapping(),
                      (c.name == std::string("degrees") ? std::vector<int>{2, 1}
                                                        : std::vector<int>{1, 2}));
        }
    }
}

TEST_F(PngSideFilesTest, UncommittedOrRefusedSideFilesLeaveTheFolderAsItWas) {
    writePicture();
    // The old content shows whether the world file was touched, which a list of names cannot.
    raylight::test::writeFile(folder.path() / "light.pgw", raylight::test::Bytes{'o', 'l', 'd'});
    const std::vector<std::string> before = folderEntries(folder.path());
    {
        const PngSideFiles side(png, {test::utmTransform, test::wktOf("EPSG:32633")});
        EXPECT_EQ(side.targets(), (std::vector<std::string>{worldFilePath(png), png + ".aux.xml"}));
    }
    EXPECT_EQ(folderEntries(folder.path()), before);
    try {
        PngSideFiles side(png, {test::utmTransform, "PROJCS[nonsense"});
        ADD_FAILURE() << "no error";
    } catch (const GeoError& e) {
        // rfind from position 0 can match only at the start, so the message must begin with the
        // picture's path.
        EXPECT_EQ(std::string(e.what()).rfind(png + ": ", 0), 0u) << e.what();
    }
    EXPECT_EQ(folderEntries(folder.path()), before);
    EXPECT_EQ(raylight::test::readText(folder.path() / "light.pgw"), "old");
}

} // namespace
} // namespace raylight::geo
