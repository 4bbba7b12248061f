/*
 * Starts child programs, waits for them and turns their wall time, exit status and peak memory
 * into figures for benchmarks. runProgram does the spawning and mustRun adds a throw on failure;
 * the peak measurement and the registered benchmarks go through mustRun, so a failed command
 * yields no figure. The PATH probe calls runProgram directly, because there a nonzero status is an
 * answer and not an error.
 */
#include "bench/process.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <fcntl.h>
#include <fstream>
#include <spawn.h>
#include <stdexcept>
#include <sys/wait.h>

extern char** environ;

namespace raylight::bench {

ProcessRun runProgram(const std::vector<std::string>& command, const std::string& stdoutPath) {
    // posix_spawnp wants pointers to mutable characters, so argv points into this copy, which must
    // stay unchanged until the spawn.
    std::vector<std::string> arguments = command;
    std::vector<char*> argv;
    for (std::string& a : arguments)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1,
                                     stdoutPath.empty() ? "/dev/null" : stdoutPath.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    // The clock starts before the spawn and is read after the wait, so process start-up and exit
    // are counted too.
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        throw std::runtime_error("cannot start " + command[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ProcessRun run;
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // A death by signal becomes a nonzero status, as in a shell: signal 9 gives 137, which mustRun
    // treats as a failure.
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return run;
}

ProcessRun mustRun(const std::vector<std::string>& command, const std::string& stdoutPath) {
    const ProcessRun run = runProgram(command, stdoutPath);
    if (run.status != 0)
        throw std::runtime_error(command[0] + " failed with status " + std::to_string(run.status));
    return run;
}

// A child started straight from this process would carry this process's own peak into its
// ru_maxrss (the high-water mark survives exec), so the peak is taken by /usr/bin/time, whose
// children start small.
double peakMiB(const std::vector<std::string>& command, const std::filesystem::path& scratch,
               const std::string& stdoutPath) {
    const std::filesystem::path report = scratch / "peak.txt";
    // %M is in KiB, so a report of 2048 returns 2.0; -o keeps it out of standard error, which
    // runProgram discards.
    std::vector<std::string> timed{"/usr/bin/time", "-f", "%M", "-o", report.string()};
    timed.insert(timed.end(), command.begin(), command.end());
    mustRun(timed, stdoutPath);
    std::ifstream in(report);
    long kib = 0;
    if (!(in >> kib))
        throw std::runtime_error("/usr/bin/time gave no peak for " + command[0]);
    return static_cast<double>(kib) / 1024;
}

bool onPath(const std::string& program) {
    return runProgram({"sh", "-c", "command -v " + program}).status == 0;
}

void registerProcess(const std::string& name, std::vector<std::string> command) {
    // The lambda owns a copy of the command because it runs long after this call has returned.
    benchmark::RegisterBenchmark(name.c_str(),
                                 [command](benchmark::State& state) {
                                     for (auto _ : state)
                                         state.SetIterationTime(mustRun(command).seconds);
                                 })
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
}

std::string runName(const std::string& name) {
    // Must match UseManualTime in registerProcess, which makes the library add this suffix.
    return name + "/manual_time";
}

bool takeFlag(int& argc, char** argv, const std::string& flag) {
    for (int i = 1; i < argc; ++i)
        if (argv[i] == flag) {
            // Closes the gap by moving later arguments one place down: {prog, flag, a} becomes
            // {prog, a} with argc 2. One occurrence goes per call.
            std::copy(argv + i + 1, argv + argc, argv + i);
            --argc;
            return true;
        }
    return false;
}

} // namespace raylight::bench
