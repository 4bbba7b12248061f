#pragma once

#include "cli/options.h"

#include <iosfwd>
#include <memory>
#include <string>

namespace raylight::cli {

// What the plain PNG path (a PNG map lit into a PNG light picture) does not do: maps that GDAL
// reads, GeoTIFF pictures, the hit counts and the lit mask, NoData and georeferencing. OUT has
// passed render()'s checks; the contract is render()'s. Without GDAL in the build, it refuses.
void renderAnyMap(const Options& options, Options::Format format, bool pngMap,
                  std::ostream& statsOut, int rowsPerBlock);

// The files beside a PNG picture that say where it lies: made for a map that is not
// georeferenced, it removes those an earlier run left, which would misplace the new picture.
class PngGeoreference {
public:
    virtual ~PngGeoreference() = default;
    // Just before the PNG's own commit.
    virtual void commit() = 0;
};
std::unique_ptr<PngGeoreference> noGeoreference(const std::string& png);

// The side files that OUT.png may come with; UsageError when one reaches a standard stream.
void checkSideFiles(const std::string& png);

} // namespace raylight::cli
