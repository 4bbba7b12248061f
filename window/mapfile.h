#pragma once

#include "window/windowmap.h"

#include <stdexcept>
#include <string>

namespace raylight {

// A map that cannot be opened; the message is one line, "<path>: <fault>".
class MapReadError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The map a user names: a PNG (known by its signature) through our strict reader, as a grey
// map; any other raster through GDAL, band 1, in the height model that the command line
// chooses for it with no Hmax given. Every fault raises MapReadError, also a map whose
// pictures would not fit in memory.
WindowMap readWindowMap(const std::string& path);

// A raster that is not a PNG, with the same faults; where the program is built without GDAL,
// a MapReadError saying so.
WindowMap readGisMap(const std::string& path);

} // namespace raylight
