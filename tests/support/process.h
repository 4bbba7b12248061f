#pragma once

// Another program run to its end, as the tests start the programs they check.
#include <chrono>
#include <string>
#include <vector>

namespace raylight::test {

struct ProcessResult {
    int status = -1;  // the exit code, or 128 + the signal that ended it
    long peakKiB = 0; // the child's peak resident memory
    std::string out;
    std::string err;
};

// Where the child's standard output goes: captured, a device that is always full, a pipe whose
// reader is gone, nowhere (the child starts with it closed), or appended to a file of the test's
// (ProcessOptions::appendTo), as `>> FILE` does.
enum class StandardOutput { Captured, DevFull, ClosedPipe, Closed, Appended };

struct ProcessOptions {
    StandardOutput out = StandardOutput::Captured;
    std::string appendTo{}; // for StandardOutput::Appended
    // A child still running after this is killed, so that a hung program fails its test
    // instead of stalling the run.
    std::chrono::milliseconds limit = std::chrono::seconds(60);
    // When set, this signal is sent that long after the start (unless the child has ended).
    int signal = 0;
    std::chrono::microseconds signalAfter{0};
};

// Runs command[0] (a path, not looked up in PATH) with the rest as its arguments and the
// standard input empty; the standard error is always captured. Throws std::runtime_error when
// the program cannot be started.
ProcessResult runProcess(const std::vector<std::string>& command, ProcessOptions options = {});

} // namespace raylight::test
