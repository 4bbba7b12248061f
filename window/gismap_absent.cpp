// Built without GDAL: PNG maps only.
#include "window/mapfile.h"

#include "common/oneline.h"

namespace raylight {

WindowMap readGisMap(const std::string& path) {
    throw MapReadError(oneLine(path) +
                       ": not a PNG file, and this build reads no other raster formats");
}

} // namespace raylight
