#pragma once

#include "cli/options.h"

#include <iosfwd>

namespace raylight::cli {

// Streams the map through the engine into OUT, checks the whole map file, prints the statistics
// when asked and only then replaces OUT. Throws UsageError when OUT is the map itself, and
// another exception for any other failure, after which no file exists that did not before.
// rowsPerBlock 0 lets the pipeline choose; tests set it small.
void render(const Options& options, std::ostream& statsOut, int rowsPerBlock = 0);

} // namespace raylight::cli
