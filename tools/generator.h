#pragma once

#include <functional>
#include <string>

namespace raylight::tools {

// The common body of a generator that writes one file, named by its only argument.
// Returns the exit status: 0 when written, 1 when writing failed, 2 for a wrong command line;
// the usage or the error goes to stderr.
int runGenerator(int argc, char** argv, const std::string& fileKind,
                 const std::function<void(const std::string& path)>& write);

} // namespace raylight::tools
