/*
 * Runs a program as a child process with its standard output sent where the test wants it, and
 * reports its status, peak memory and captured text. runProcess records the redirections, starts
 * the child and hands its pid to waitFor, which polls until the child ends, sending a signal or
 * killing it when the time comes. Captured output passes through files in a temporary folder,
 * which are read after the child has ended and before the folder is removed.
 */
#include "tests/support/process.h"

#include "tests/support/files.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <optional>
#include <stdexcept>
#include <thread>

// POSIX leaves this declaration to the program; the child is given the same environment.
extern char** environ;

namespace raylight::test {

namespace {

// A pipe whose read end is closed at once: every write to it fails with EPIPE.
class ReaderlessPipe {
public:
    ReaderlessPipe() {
        int ends[2];
        // Close-on-exec keeps this descriptor out of the child. The copy that dup2 makes there
        // does not inherit the flag, so the child's standard output stays open.
        if (::pipe2(ends, O_CLOEXEC) != 0)
            throw std::runtime_error("cannot make a pipe");
        ::close(ends[0]);
        writeEnd_ = ends[1];
    }
    ~ReaderlessPipe() { ::close(writeEnd_); }
    // A copy would close the same descriptor twice.
    ReaderlessPipe(const ReaderlessPipe&) = delete;
    ReaderlessPipe& operator=(const ReaderlessPipe&) = delete;

    int writeEnd() const { return writeEnd_; }

private:
    int writeEnd_ = -1;
};

// posix_spawn's file actions, released however the start ends.
class FileActions {
public:
    FileActions() { posix_spawn_file_actions_init(&actions_); }
    ~FileActions() { posix_spawn_file_actions_destroy(&actions_); }
    FileActions(const FileActions&) = delete;
    FileActions& operator=(const FileActions&) = delete;

    // Only records the step; the file is opened in the child while it starts. The mode matters
    // only with O_CREAT.
    void open(int fd, const std::string& path, int flags) {
        if (posix_spawn_file_actions_addopen(&actions_, fd, path.c_str(), flags, 0644) != 0)
            throw std::runtime_error("cannot redirect to " + path);
    }
    void close(int fd) {
        if (posix_spawn_file_actions_addclose(&actions_, fd) != 0)
            throw std::runtime_error("cannot close a stream");
    }
    void duplicate(int from, int to) {
        if (posix_spawn_file_actions_adddup2(&actions_, from, to) != 0)
            throw std::runtime_error("cannot redirect a stream");
    }
    const posix_spawn_file_actions_t* get() const { return &actions_; }

private:
    posix_spawn_file_actions_t actions_;
};

struct Ended {
    int status;
    // Linux gives ru_maxrss in KiB.
    long peakKiB;
};

// Uses wait4 because it returns the resource usage of this one child along with its status.
Ended waitFor(pid_t pid, const ProcessOptions& options) {
    // The steady clock keeps a change of the system time from moving the deadline.
    const auto start = std::chrono::steady_clock::now();
    const auto deadline = start + options.limit;
    // With no signal to send it counts as sent already, which also selects the plain 5 ms pause
    // below.
    bool signalled = options.signal == 0;
    int status = 0;
    rusage usage{};
    for (;;) {
        // WNOHANG answers 0 while the child runs, leaving the loop free to watch the clock.
        const pid_t done = ::wait4(pid, &status, WNOHANG, &usage);
        if (done == pid)
            break;
        if (done < 0)
            throw std::runtime_error("lost the child process");
        const auto now = std::chrono::steady_clock::now();
        if (!signalled && now >= start + options.signalAfter) {
            ::kill(pid, options.signal);
            signalled = true;
        }
        // SIGKILL cannot be caught, so the blocking wait that follows is short. A child that ended
        // just before keeps its pid until it is waited for, and its own status is what gets
        // reported.
        if (now >= deadline) {
            ::kill(pid, SIGKILL);
            ::wait4(pid, &status, 0, &usage);
            break;
        }
        // Until the signal is sent the pause shrinks to the time left: due at 12 ms with 11 ms
        // gone, it sleeps 1 ms.
        const auto pause = signalled ? std::chrono::microseconds(5000)
                                     : std::min<std::chrono::microseconds>(
                                           std::chrono::microseconds(5000),
                                           std::chrono::duration_cast<std::chrono::microseconds>(
                                               start + options.signalAfter - now));
        std::this_thread::sleep_for(pause);
    }
    // Death by a signal is reported the way shells do it: SIGKILL, 9, gives 137.
    return {WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status), usage.ru_maxrss};
}

} // namespace

// posix_spawn does not search PATH, so the first element must be a path to the program.
ProcessResult runProcess(const std::vector<std::string>& command, ProcessOptions options) {
    if (command.empty())
        throw std::invalid_argument("no program to run");
    // The streams go to files rather than pipes: a child that writes much cannot block.
    const TemporaryFolder capture("raylight-process");
    const std::string out = (capture.path() / "stdout").string();
    const std::string err = (capture.path() / "stderr").string();
    FileActions actions;
    actions.open(0, "/dev/null", O_RDONLY);
    // Lives outside the switch because its write end must still be open when the child is started.
    std::optional<ReaderlessPipe> pipe;
    switch (options.out) {
    case StandardOutput::Captured:
        actions.open(1, out, O_WRONLY | O_CREAT | O_TRUNC);
        break;
    case StandardOutput::DevFull:
        // Writes to /dev/full fail with ENOSPC, as on a full disk.
        actions.open(1, "/dev/full", O_WRONLY);
        break;
    case StandardOutput::ClosedPipe:
        actions.duplicate(pipe.emplace().writeEnd(), 1);
        break;
    case StandardOutput::Closed:
        actions.close(1);
        break;
    case StandardOutput::Appended:
        // Without O_CREAT the file has to exist already.
        actions.open(1, options.appendTo, O_WRONLY | O_APPEND);
        break;
    }
    actions.open(2, err, O_WRONLY | O_CREAT | O_TRUNC);

    // argv needs pointers to writable characters, so they point into this copy, which must stay
    // unchanged until the child is started.
    std::vector<std::string> arguments = command;
    std::vector<char*> argv;
    for (std::string& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    // posix_spawn returns the error number itself, and 0 for success.
    if (posix_spawn(&pid, argv[0], actions.get(), nullptr, argv.data(), environ) != 0)
        throw std::runtime_error("cannot start " + command[0]);

    ProcessResult result;
    // The child has its own copy by now, so the parent's end can go.
    pipe.reset();
    const Ended ended = waitFor(pid, options);
    result.status = ended.status;
    result.peakKiB = ended.peakKiB;
    // For the other choices no such file was made, and reading it would throw; `out` stays empty.
    if (options.out == StandardOutput::Captured)
        result.out = readText(out);
    result.err = readText(err);
    return result;
}

} // namespace raylight::test
