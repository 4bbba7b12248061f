/*
 * Checks how the height model follows from a map's band type, its georeference and whether --hmax
 * was given. mapOf builds the facts about a map in memory, so no file is opened, and the tests
 * compare the model and cell size chosen, or the message of the refusal.
 */
#include "geo/geoerror.h"
#include "geo/heightmodel.h"

#include <gtest/gtest.h>

#include <string>

namespace raylight::geo {
namespace {

MapInfo mapOf(const std::string& type, bool georeferenced) {
    MapInfo info;
    info.width = 4;
    info.height = 3;
    info.dataType = type;
    if (georeferenced)
        info.cellSize = CellSize{-30, 30}; // a west-pointing step still gives its length
    return info;
}

// With --hmax, georeferenced Byte and UInt16 bands change from metres to grey values; without a
// georeference they are grey already, and the other types are metres with a cell of 1.
TEST(HeightModel, FollowsTheGeotransformThenTheBandType) {
    struct Case {
        const char* type;
        bool georeferenced;
        bool hmaxGiven;
        HeightModel model;
        double cellSize; // for Metres
    };
    const Case cases[] = {
        {"Float32", true, false, HeightModel::Metres, 30},
        {"Byte", true, false, HeightModel::Metres, 30},
        {"UInt16", true, false, HeightModel::Metres, 30},
        {"Byte", true, true, HeightModel::Grey8, 0},
        {"UInt16", true, true, HeightModel::Grey16, 0},
        {"Byte", false, false, HeightModel::Grey8, 0},
        {"UInt16", false, false, HeightModel::Grey16, 0},
        {"Int16", false, false, HeightModel::Metres, 1},
        {"Float64", false, false, HeightModel::Metres, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.type) + (c.georeferenced ? " georeferenced" : " plain") +
                     (c.hmaxGiven ? " with --hmax" : ""));
        const ModelChoice choice =
            chooseHeightModel("map.tif", mapOf(c.type, c.georeferenced), c.hmaxGiven, {});
        EXPECT_EQ(choice.model, c.model);
        // The 0 in the grey cases is only a filler and is not compared.
        if (c.model == HeightModel::Metres) {
            EXPECT_EQ(choice.cellSize, c.cellSize);
        }
    }
}

TEST(HeightModel, ScaleSetsThePlainMapsCell) {
    EXPECT_EQ(chooseHeightModel("map.tif", mapOf("Int16", false), false, 2.5).cellSize, 2.5);
}

TEST(HeightModel, HmaxIsRefusedForOtherBands) {
    for (const char* type : {"Int16", "Float32"}) {
        for (bool georeferenced : {false, true}) {
            try {
                chooseHeightModel("dem.tif", mapOf(type, georeferenced), true, {});
                ADD_FAILURE() << type << " took --hmax";
            } catch (const GeoError& e) {
                // Searching backwards from position 0 can match only at the very start, so the
                // message must begin with the file's name.
                EXPECT_EQ(std::string(e.what()).rfind("dem.tif: --hmax applies to Byte", 0), 0u)
                    << e.what();
            }
        }
    }
}

} // namespace
} // namespace raylight::geo
