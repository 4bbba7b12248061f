#pragma once

#include "imageio/imageerror.h"
#include "common/oneline.h"

#include <string>
#include <string_view>

namespace raylight::imageio {

// "<name>: <fault>" on one line.
inline ImageError readError(std::string_view name, std::string_view fault) {
    return ImageError(oneLine(name) + ": " + std::string(fault));
}

// "<name>: the picture is too large to hold in memory (<width> x <height>)".
inline ImageError tooLargeToHold(std::string_view name, int width, int height) {
    return readError(name, "the picture is too large to hold in memory (" + std::to_string(width) +
                               " x " + std::to_string(height) + ")");
}

} // namespace raylight::imageio
