#pragma once

#include "common/oneline.h"

#include <stdexcept>
#include <string>
#include <string_view>

namespace raylight::geo {

// A GIS raster that cannot be read or written; the message is one line, "FILE: fault".
class GeoError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

inline GeoError geoError(std::string_view file, std::string_view fault) {
    return GeoError(oneLine(file) + ": " + oneLine(fault));
}

} // namespace raylight::geo
