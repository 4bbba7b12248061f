#pragma once

#include "imageio/greyimage.h"
#include "imageio/oneline.h"

#include <string>
#include <string_view>

namespace raylight::imageio {

// "<name>: <fault>" on one line.
inline ImageError readError(std::string_view name, std::string_view fault) {
    return ImageError(oneLine(name) + ": " + std::string(fault));
}

} // namespace raylight::imageio
