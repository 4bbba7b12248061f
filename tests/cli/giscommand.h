/*
 * Gives a test a scratch folder, writes GeoTIFF maps into it from recipes and runs the renderer on
 * them, handing back its status and output. A test calls map() first and passes the path it
 * returns to render().
 */
#pragma once

#include "tests/geo/gdalmaps.h"
#include "tests/support/files.h"
#include "tests/support/process.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace raylight::cli {

// raylight-render run on GIS maps that the test writes into a scratch folder of its own.
class GisCommandTest : public testing::Test {
protected:
    explicit GisCommandTest(std::string_view folderPrefix) : folder_(folderPrefix) {}

    std::filesystem::path at(const std::string& name) const { return folder_.path() / name; }
    const std::filesystem::path& folder() const { return folder_.path(); }

    test::ProcessResult render(std::vector<std::string> args) const {
        // The program itself goes first, so callers list only its arguments.
        args.insert(args.begin(), RAYLIGHT_RENDER);
        return test::runProcess(args);
    }
    std::string map(const std::string& name, const geo::test::MapRecipe& recipe) const {
        geo::test::writeGeoTiff(at(name).string(), recipe);
        return at(name).string();
    }

private:
    // GoogleTest builds a new fixture object for each test, so tests do not share files.
    test::TemporaryFolder folder_;
};

} // namespace raylight::cli
