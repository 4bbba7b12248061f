#pragma once

// Another program run to its end, as the tests start the programs they check.
#include <chrono>
#include <string>
#include <vector>

namespace raylight::test {

struct ProcessResult {
    int status = -1; // the exit code, or 128 + the signal that ended it
    std::string out;
    std::string err;
};

// Runs command[0] (a path, not looked up in PATH) with the rest as its arguments, the
// standard input empty and both output streams captured. A child still running after
// `limit` is killed, so that a hung program fails its test instead of stalling the run.
// Throws std::runtime_error when the program cannot be started.
ProcessResult runProcess(const std::vector<std::string>& command,
                         std::chrono::milliseconds limit = std::chrono::seconds(60));

} // namespace raylight::test
