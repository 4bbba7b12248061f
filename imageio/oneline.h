#pragma once

#include <string>
#include <string_view>

namespace raylight::imageio {

// `text` with its control characters written out (\n, \t, \x1b...), so that a file name
// cannot split a one-line message or steer a terminal.
std::string oneLine(std::string_view text);

} // namespace raylight::imageio
