#pragma once

#include <string>
#include <string_view>

namespace raylight {

// `text` with its control characters written out (\n, \t, \x1b..., and \u009b for the C1
// controls of UTF-8), so that a file name cannot split a one-line message or steer a terminal.
std::string oneLine(std::string_view text);

} // namespace raylight
