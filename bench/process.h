#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace raylight::bench {

struct ProcessRun {
    double seconds = 0;
    int status = -1;
};

// Runs the program to its end with its output streams on /dev/null (or standard output into
// `stdoutPath`), and measures it from the outside.
ProcessRun runProgram(const std::vector<std::string>& command, const std::string& stdoutPath = "");

// As runProgram, and throws when the program fails.
ProcessRun mustRun(const std::vector<std::string>& command, const std::string& stdoutPath = "");

// The program's peak resident memory in MiB, as /usr/bin/time reports it; `scratch` holds its
// report.
double peakMiB(const std::vector<std::string>& command, const std::filesystem::path& scratch,
               const std::string& stdoutPath = "");

bool onPath(const std::string& program);

// A benchmark that times the command as a whole process, in milliseconds.
void registerProcess(const std::string& name, std::vector<std::string> command);

// The name the library gives such a benchmark's runs, timed by hand.
std::string runName(const std::string& name);

// Takes a flag of our own out of the arguments, before Google Benchmark reads the rest; whether
// it was there.
bool takeFlag(int& argc, char** argv, const std::string& flag);

} // namespace raylight::bench
